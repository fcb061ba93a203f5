// The string tree classes: TCustomVirtualStringTree, whose cells show texts the
// owner supplies on demand (OnGetText), drawn into the content rectangles the row
// painter prepares, shortened with "..." when a column is too narrow, optionally
// followed by a static text; and TSmartStringTree, the published control every
// list of the program is built on, with the text filter of the find boxes. The
// string tree keeps the measured width of each node's main text in the node.
// Restoring the selection by texts (toRestoreSelection) and editing are not built:
// no list of the program uses them.
#pragma once

#include "smarttree/core.h"

#include <QImage>
#include <QPainter>
#include <memory>

namespace quellix {

// The kind of text OnGetText is asked for: the cell's main text, the static text
// after it, and the two kinds copying and exporting ask for (the displayed text,
// and machine values: plain numbers without units, dates "yyyy-mm-dd").
enum TVSTTextType : quint8 { ttNormal = 0, ttStatic = 1, ttExportDisplay = 2, ttExportRaw = 3 };

class TCustomStringTreeOptions : public TCustomVirtualTreeOptions {
public:
    explicit TCustomStringTreeOptions(TBaseVirtualTree* tree);

    TVTStringOptions StringOptions() const { return m_stringOptions; }
    void SetStringOptions(TVTStringOptions value);
    // Copies the string options, then the inherited sets.
    void Assign(const TCustomVirtualTreeOptions& source) override;

private:
    TVTStringOptions m_stringOptions = DefaultStringOptions;
};

class TStringTreeOptions : public TCustomStringTreeOptions {
public:
    using TCustomStringTreeOptions::TCustomStringTreeOptions;
};

class TCustomVirtualStringTree : public TBaseVirtualTree {
public:
    explicit TCustomVirtualStringTree(QWidget* parent = nullptr);
    ~TCustomVirtualStringTree() override;

    // ---- events ----
    // cellText starts as DefaultText when painting and measuring, empty for the
    // static text and the filter; every handler sets the text of every cell.
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType textType,
                       QString& cellText)>
        OnGetText;
    // The owner styles the cell's font and pen on the canvas.
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       TVSTTextType textType)>
        OnPaintText;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       const QString& cellText, const QRect& cellRect, bool& defaultDraw)>
        OnDrawText;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       const QString& s, int textSpace, QString& result, bool& done)>
        OnShortenString;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       const QString& cellText, int& extent)>
        OnMeasureTextWidth;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       const QString& cellText, int& extent)>
        OnMeasureTextHeight;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, const QString& newText)>
        OnNewText;

    QString DefaultText() const { return m_defaultText; }
    void SetDefaultText(const QString& value);

    // The cell's text as painted: DefaultText, then OnGetText with ttNormal (the
    // node is initialised first when it has not been).
    QString Text(PVirtualNode node, TColumnIndex column);
    // Sets a cell's text through the owner (OnNewText).
    void SetText(PVirtualNode node, TColumnIndex column, const QString& value);
    // The static text: empty, then OnGetText with ttStatic.
    QString StaticText(PVirtualNode node, TColumnIndex column);
    // The cached width of the node's main text (0: not measured).
    int CachedTextWidth(PVirtualNode node) const;
    int EllipsisWidth() const { return m_ellipsisWidth; }
    int TextHeight() const { return m_textHeight; }

    // Text, rectangle and styled font for showing a cell in a hint.
    void GetTextInfo(PVirtualNode node, TColumnIndex column, QFont& font, QRect& r, QString& text) override;
    QRect InvalidateNode(PVirtualNode node) override;
    void ReinitNode(PVirtualNode node, bool recursive) override;
    void ResetNode(PVirtualNode node) override;

    // ---- dispatchers (a subclass may override them instead of handling the events) ----
    // Raises OnGetText; without a handler `text` keeps what the caller put there.
    virtual void DoGetText(PVirtualNode node, TColumnIndex column, TVSTTextType textType, QString& text);

protected:
    virtual void DoNewText(PVirtualNode node, TColumnIndex column, const QString& text);
    virtual void DoPaintText(PVirtualNode node, QPainter& canvas, TColumnIndex column, TVSTTextType textType);
    virtual QString DoShortenString(QPainter& canvas, PVirtualNode node, TColumnIndex column, const QString& text,
                                    int width, int ellipsisWidth);
    // OnDrawText, then (unless the handler drew) the text with the Qt text flags.
    virtual void DoTextDrawing(TVTCellPaintInfo& info, const QString& text, const QRect& r, int flags);
    virtual int DoTextMeasuring(QPainter& canvas, PVirtualNode node, TColumnIndex column, const QString& text);
    // Height of the text wrapped into `width` pixels.
    virtual int ComputeMultilineHeight(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                       const QString& text, int width);

    virtual void PaintNormalText(TVTCellPaintInfo& info, const QString& text);
    virtual void PaintStaticText(TVTCellPaintInfo& info, const QString& text);
    virtual int GetStaticTextWidth(QPainter& canvas, PVirtualNode node, TColumnIndex column, const QString& text);
    virtual int GetTextWidth(QPainter& canvas, PVirtualNode node, TColumnIndex column, const QString& text);

    int GetNodeWidth(PVirtualNode node, TColumnIndex column) override;
    void PaintCellContent(TVTCellPaintInfo& info) override;
    bool DoGetCellIsEmpty(PVirtualNode node, TColumnIndex column) override;
    TColumnIndex GetNextPaintColumn(TVTCellPaintInfo& info) override;
    void changeEvent(QEvent* event) override;

    // Offset of the per-node cached width of the main column's text (0 = not measured).
    quint32 TextWidthOffset() const { return m_textWidthOffset; }
    // A painter for measuring outside painting (on a scratch image, tree font).
    QPainter& MeasureCanvas();

private:
    void MeasureFont();
    void ClearWidthCache(PVirtualNode node);
    void ClearAllWidthCaches();
    // Font and pen of a cell's main text before the owner styles it.
    void PrepareCanvas(TVTCellPaintInfo& info);

    quint32 m_textWidthOffset = 0;
    QString m_defaultText;
    int m_ellipsisWidth = 0;
    int m_textHeight = 0;
    TColumnIndex m_cachedMainColumn = NoColumn;
    std::unique_ptr<QImage> m_measureImage;
    std::unique_ptr<QPainter> m_measurePainter;
};

class TSmartStringTree : public TCustomVirtualStringTree {
public:
    explicit TSmartStringTree(QWidget* parent = nullptr);

    TStringTreeOptions& TreeOptions() const;
    void SetTreeOptions(const TStringTreeOptions& value);

    // Hides every node none of whose cells contains `filter` (case-insensitive),
    // keeping the ancestors of the nodes that do; an empty filter shows all nodes.
    // One update block: the tree is laid out and repainted once.
    void ApplyTextFilter(const QString& filter);
};

}  // namespace quellix
