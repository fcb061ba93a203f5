// The three small objects a tree owns and publishes: its option sets, its colour
// set and its scroll-bar settings. Each keeps a reference to its tree and tells it
// when a change needs a repaint, a recount or new scroll bars. Colours are stored
// as colour values (system colours as 0x80000000 + index) and resolved through the
// tree's QPalette when drawn.
#pragma once

#include "core/colors.h"
#include "smarttree/core_types.h"

#include <QColor>
#include <array>

class QPalette;

namespace quellix {

class TCustomVirtualTreeOptions {
public:
    explicit TCustomVirtualTreeOptions(TBaseVirtualTree* tree);
    virtual ~TCustomVirtualTreeOptions();
    TCustomVirtualTreeOptions(const TCustomVirtualTreeOptions&) = delete;
    TCustomVirtualTreeOptions& operator=(const TCustomVirtualTreeOptions&) = delete;

    TBaseVirtualTree* Owner() const { return m_owner; }

    TVTPaintOptions PaintOptions() const { return m_paintOptions; }
    void SetPaintOptions(TVTPaintOptions value);
    TVTAnimationOptions AnimationOptions() const { return m_animationOptions; }
    void SetAnimationOptions(TVTAnimationOptions value) { m_animationOptions = value; }
    TVTAutoOptions AutoOptions() const { return m_autoOptions; }
    void SetAutoOptions(TVTAutoOptions value);
    TVTSelectionOptions SelectionOptions() const { return m_selectionOptions; }
    void SetSelectionOptions(TVTSelectionOptions value);
    TVTMiscOptions MiscOptions() const { return m_miscOptions; }
    void SetMiscOptions(TVTMiscOptions value);

    // Copies the five sets through their setters, in declaration order.
    virtual void Assign(const TCustomVirtualTreeOptions& source);

private:
    friend class TBaseVirtualTree;
    TBaseVirtualTree* m_owner;
    TVTPaintOptions m_paintOptions = DefaultPaintOptions;
    TVTAnimationOptions m_animationOptions = DefaultAnimationOptions;
    TVTAutoOptions m_autoOptions = DefaultAutoOptions;
    TVTSelectionOptions m_selectionOptions = DefaultSelectionOptions;
    TVTMiscOptions m_miscOptions = DefaultMiscOptions;
};

// Colour slot indexes of TVTColors.
enum TVTColorIndex {
    ciDisabledColor = 0,
    ciDropMarkColor,
    ciDropTargetColor,
    ciFocusedSelectionColor,
    ciGridLineColor,
    ciTreeLineColor,
    ciUnfocusedSelectionColor,
    ciBorderColor,
    ciHotColor,
    ciFocusedSelectionBorderColor,
    ciUnfocusedSelectionBorderColor,
    ciDropTargetBorderColor,
    ciSelectionRectangleBlendColor,
    ciSelectionRectangleBorderColor,
    ciHeaderHotColor,
    ciSelectionTextColor,
    ciUnfocusedColor,
    ciOddRowColor,
    ciEvenRowColor,
    ciColorCount
};

// A stored colour as the palette shows it now: system colours map to palette roles
// (window -> Base, window text -> Text, highlight -> Highlight, button face ->
// Button, grey text -> disabled Text made readable on Base, ReadableGreyText, ...).
// clNone gives an invalid QColor.
QColor ResolveTreeColor(TColor color, const QPalette& palette);

class TVTColors {
public:
    explicit TVTColors(TBaseVirtualTree* tree);

    TColor GetColor(int index) const;
    void SetColor(int index, TColor value);
    // Copies the 19 slots as a block.
    void Assign(const TVTColors& source);
    // The slot resolved through the tree's palette.
    QColor Resolved(int index) const;

    TColor DisabledColor() const { return GetColor(ciDisabledColor); }
    TColor DropMarkColor() const { return GetColor(ciDropMarkColor); }
    TColor DropTargetColor() const { return GetColor(ciDropTargetColor); }
    TColor FocusedSelectionColor() const { return GetColor(ciFocusedSelectionColor); }
    TColor GridLineColor() const { return GetColor(ciGridLineColor); }
    TColor TreeLineColor() const { return GetColor(ciTreeLineColor); }
    TColor UnfocusedSelectionColor() const { return GetColor(ciUnfocusedSelectionColor); }
    TColor BorderColor() const { return GetColor(ciBorderColor); }
    TColor HotColor() const { return GetColor(ciHotColor); }
    TColor FocusedSelectionBorderColor() const { return GetColor(ciFocusedSelectionBorderColor); }
    TColor UnfocusedSelectionBorderColor() const { return GetColor(ciUnfocusedSelectionBorderColor); }
    TColor DropTargetBorderColor() const { return GetColor(ciDropTargetBorderColor); }
    TColor SelectionRectangleBlendColor() const { return GetColor(ciSelectionRectangleBlendColor); }
    TColor SelectionRectangleBorderColor() const { return GetColor(ciSelectionRectangleBorderColor); }
    TColor HeaderHotColor() const { return GetColor(ciHeaderHotColor); }
    TColor SelectionTextColor() const { return GetColor(ciSelectionTextColor); }
    TColor UnfocusedColor() const { return GetColor(ciUnfocusedColor); }
    TColor OddRowColor() const { return GetColor(ciOddRowColor); }
    TColor EvenRowColor() const { return GetColor(ciEvenRowColor); }

    // Colours that live on the tree and its header, read through here.
    QColor TreeBackgroundColor() const;
    QColor HeaderTextColor() const;
    QColor NodeTextColor() const;

private:
    TBaseVirtualTree* m_owner;
    std::array<TColor, ciColorCount> m_colors;
};

class TScrollBarOptions {
public:
    explicit TScrollBarOptions(TBaseVirtualTree* tree);

    bool AlwaysVisible() const { return m_alwaysVisible; }
    void SetAlwaysVisible(bool value);
    int HorizontalIncrement() const { return m_horizontalIncrement; }
    void SetHorizontalIncrement(int value);
    TScrollStyle ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(TScrollStyle value);
    TVTScrollBarStyle ScrollBarStyle() const { return m_scrollBarStyle; }
    void SetScrollBarStyle(TVTScrollBarStyle value) { m_scrollBarStyle = value; }
    int VerticalIncrement() const { return m_verticalIncrement; }
    void SetVerticalIncrement(int value);

    void Assign(const TScrollBarOptions& source);

private:
    TBaseVirtualTree* m_owner;
    bool m_alwaysVisible = false;
    int m_horizontalIncrement = 20;
    TScrollStyle m_scrollBars = ssBoth;
    TVTScrollBarStyle m_scrollBarStyle = sbmRegular;
    int m_verticalIncrement = 20;
};

}  // namespace quellix
