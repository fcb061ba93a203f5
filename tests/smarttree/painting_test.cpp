// Tree painting: string trees rendered into images at pixel ratios 1 and 2 in a
// light and a dark palette, pixels sampled (never whole images, which depend on
// the font): selection colours with and without the focus, row bands, check boxes
// in their states, shortened cell texts, the empty-list message, and rows of a
// scrolled tree each in its place. With QX_SAVE_IMAGES set the renders are written
// there as PNGs.
#include "smarttree/contrast.h"
#include "smarttree/core_check_images.h"
#include "smarttree/header.h"
#include "smarttree/painting.h"
#include "smarttree/string_tree.h"

#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// The tree's viewport rendered through its paint handler at a pixel ratio.
class TRender {
public:
    TRender(TBaseVirtualTree& tree, qreal ratio)
        : Ratio(ratio), Image(tree.viewport()->size() * ratio, QImage::Format_ARGB32_Premultiplied)
    {
        Image.setDevicePixelRatio(ratio);
        Image.fill(Qt::magenta);
        tree.viewport()->render(&Image);
    }
    // The colour at a logical pixel (the middle of its device pixels).
    QColor At(int x, int y) const
    {
        const int dx = int(x * Ratio + Ratio / 2);
        const int dy = int(y * Ratio + Ratio / 2);
        return Image.pixelColor(dx, dy);
    }
    // Logical pixels in r whose colour differs from `ground`.
    int Ink(const QRect& r, const QColor& ground) const
    {
        int count = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (At(x, y) != ground)
                    ++count;
        return count;
    }
    // The rightmost logical x in r whose colour differs from `ground` (-1: none).
    int LastInkX(const QRect& r, const QColor& ground) const
    {
        for (int x = r.right(); x >= r.left(); --x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (At(x, y) != ground)
                    return x;
        return -1;
    }
    void Save(const QString& name) const { test::SaveImage(Image, name); }

    qreal Ratio;
    QImage Image;
};

// A list the way the program's windows make them: columns, one text per cell
// from the owner, 25-pixel rows.
struct TListFixture {
    TSmartStringTree Tree;
    std::vector<QStringList> Rows;

    explicit TListFixture(bool dark, int rows = 6)
    {
        Tree.setAttribute(Qt::WA_DontShowOnScreen);
        Tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        Tree.setFont(font);
        Tree.resize(400, 220);
        TVTHeader& header = Tree.Header();
        for (int i = 0; i < 3; ++i) {
            TVirtualTreeColumn* c = header.Columns().Add();
            c->SetText(QStringList{"Application", "Download", "Upload"}[i]);
            c->SetWidth(i == 0 ? 180 : 100);
            if (i > 0)
                c->SetAlignment(taRightJustify);
        }
        for (int i = 0; i < rows; ++i)
            Rows.push_back({QStringLiteral("app%1").arg(i), QStringLiteral("%1 KB").arg(i * 10),
                            QStringLiteral("%1 B").arg(i)});
        Tree.OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                QString& text) {
            const QStringList& row = Rows[node->Index];
            text = column >= 0 && column < row.size() ? row[column] : QString();
        };
        Tree.SetRootNodeCount(quint32(rows));
        Tree.show();
        QCoreApplication::processEvents();
    }
    PVirtualNode Node(int index)
    {
        PVirtualNode run = Tree.GetFirst();
        while (run && index-- > 0)
            run = Tree.GetNextSibling(run);
        return run;
    }
    bool Focus()
    {
        QApplication::setActiveWindow(&Tree);
        Tree.setFocus();
        QCoreApplication::processEvents();
        return Tree.hasFocus();
    }
};

struct TRenderCase {
    bool Dark;
    qreal Ratio;
};

class Painting : public ::testing::TestWithParam<TRenderCase> {
protected:
    static QString Suffix()
    {
        const TRenderCase& c = GetParam();
        return QStringLiteral("%1_x%2").arg(c.Dark ? "dark" : "light").arg(int(c.Ratio));
    }
};

// A selected row fills its full width with the focused selection colour and its
// texts turn to the selection text colour; without the focus the row shows the
// unfocused selection colour and keeps the normal text colour.
TEST_P(Painting, SelectionFocusedAndUnfocused)
{
    TListFixture list(GetParam().Dark);
    TSmartStringTree& tree = list.Tree;
    const QPalette palette = tree.palette();
    tree.AddToSelection(list.Node(1));
    ASSERT_TRUE(list.Focus()) << "the offscreen window took no focus";
    const int rowH = tree.DefaultNodeHeight();

    const TRender focused(tree, GetParam().Ratio);
    focused.Save(QStringLiteral("selection_focused_") + Suffix());
    const QColor highlight = palette.color(QPalette::Highlight);
    // Row 1 spans y 25..49: highlight across the row, past the columns' ends too.
    EXPECT_EQ(focused.At(150, rowH + 2), highlight);
    EXPECT_EQ(focused.At(395, rowH + rowH / 2), highlight);
    EXPECT_EQ(focused.At(150, rowH - 2), palette.color(QPalette::Base));
    // The text "app1" is drawn in white on the highlight: bright ink only.
    const QRect text(8, rowH + 4, 40, rowH - 8);
    int bright = 0, dark = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x) {
            const QColor c = focused.At(x, y);
            if (c == highlight)
                continue;
            (c.lightness() > highlight.lightness() ? bright : dark)++;
        }
    EXPECT_GT(bright, 10);
    EXPECT_EQ(dark, 0);

    tree.clearFocus();
    QCoreApplication::processEvents();
    ASSERT_FALSE(tree.hasFocus());
    const TRender unfocused(tree, GetParam().Ratio);
    unfocused.Save(QStringLiteral("selection_unfocused_") + Suffix());
    const QColor button = palette.color(QPalette::Button);
    EXPECT_EQ(unfocused.At(150, rowH + 2), button);
    EXPECT_EQ(unfocused.At(395, rowH + rowH / 2), button);
    // The text keeps the normal text colour: its darkest (light: darkest; dark:
    // brightest) ink is the text colour itself.
    const QColor textColor = palette.color(QPalette::Text);
    int exact = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            exact += unfocused.At(x, y) == textColor;
    EXPECT_GT(exact, 3);

    // toPopupMode keeps the focused colours without the focus; toHideSelection
    // drops the highlight.
    TStringTreeOptions popup(nullptr);
    popup.Assign(tree.TreeOptions());
    popup.SetPaintOptions(popup.PaintOptions() | toPopupMode);
    tree.SetTreeOptions(popup);
    EXPECT_EQ(TRender(tree, GetParam().Ratio).At(150, rowH + 2), highlight);
    popup.SetPaintOptions((popup.PaintOptions() & ~TVTPaintOptions(toPopupMode)) | toHideSelection);
    tree.SetTreeOptions(popup);
    EXPECT_EQ(TRender(tree, GetParam().Ratio).At(150, rowH + 2), palette.color(QPalette::Base));
}

// Bands follow the top-level rows: the first, third ... top-level row and all its
// children in OddRowColor, the others in the tree's colour. A handler that picks
// a row colour itself takes that row out of the banding.
TEST_P(Painting, RowBandsFollowTopLevelRows)
{
    TListFixture list(GetParam().Dark, 0);
    TSmartStringTree& tree = list.Tree;
    tree.OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& states) {
        if (sender->GetNodeLevel(node) == 0 && node->Index == 0)
            states |= ivsHasChildren | ivsExpanded;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, quint32& count) { count = 2; };
    tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& text) {
        text.clear();
    };
    tree.SetRootNodeCount(4);
    const QColor band(0x30, 0x90, 0x60);
    tree.Colors().SetColor(ciOddRowColor, RGBColor(quint8(band.red()), quint8(band.green()), quint8(band.blue())));
    const QColor marked(0xc0, 0x20, 0x20);
    PVirtualNode lastRoot = tree.GetLastChild(nullptr);
    tree.OnBeforeItemErase = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, const QRect&, QColor& color,
                                 TItemEraseAction&) {
        if (node == lastRoot)
            color = marked;
    };
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("bands_") + Suffix());
    const int h = tree.DefaultNodeHeight();
    const QColor base = tree.palette().color(QPalette::Base);
    // Rows: root 0, its two children, root 1, root 2, root 3 (marked).
    const QColor expected[] = {band, band, band, base, band, marked};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(render.At(300, row * h + h / 2), expected[row]) << "row " << row;
}

// Check boxes in their states: the pixels under each box are the check image
// list's picture of that state (hot, pressed and disabled picked by the table).
TEST_P(Painting, CheckBoxesInTheirStates)
{
    TListFixture list(GetParam().Dark, 5);
    TSmartStringTree& tree = list.Tree;
    TStringTreeOptions options(nullptr);
    options.Assign(tree.TreeOptions());
    options.SetMiscOptions(options.MiscOptions() | toCheckSupport);
    tree.SetTreeOptions(options);
    tree.SetCheckImageKind(GetParam().Dark ? ckDark : ckLight);
    const TCheckState states[] = {csUncheckedNormal, csCheckedNormal, csMixedNormal, csCheckedNormal,
                                  csUncheckedPressed};
    for (int i = 0; i < 5; ++i) {
        PVirtualNode node = list.Node(i);
        tree.SetCheckType(node, i == 2 ? ctTriStateCheckBox : ctCheckBox);
        node->CheckState = states[i];
    }
    tree.SetDisabled(list.Node(3), true);
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("checks_") + Suffix());

    const TCheckImageList* images = GetCheckImageList(tree.CheckImageKind());
    ASSERT_NE(images, nullptr);
    const int size = tree.CheckImageSize();
    const int h = tree.DefaultNodeHeight();
    // Top-level rows with toShowRoot: margin and one indentation level; the box is
    // centred on the row's reference line (12 for 25-pixel rows with expand buttons).
    const int boxLeft = tree.Margin() + tree.Indent();
    const int boxTop = 12 - size / 2;
    const int expectedIndexes[] = {9, 13, 17, 16, 11};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tree.GetCheckImage(list.Node(i)), expectedIndexes[i]) << "row " << i;
        const QImage picture = images->Image(expectedIndexes[i], int(size * render.Ratio));
        int same = 0, total = 0;
        for (int y = 2; y < size - 2; y += 2)
            for (int x = 2; x < size - 2; x += 2) {
                const QColor drawn = render.At(boxLeft + x, i * h + boxTop + y);
                QColor want = picture.pixelColor(int((x + 0.5) * render.Ratio), int((y + 0.5) * render.Ratio));
                if (want.alpha() < 255)
                    continue;  // antialiased edges blend with the row
                ++total;
                same += drawn == want;
            }
        EXPECT_GT(total, 10) << "row " << i;
        EXPECT_EQ(same, total) << "row " << i;
    }
    // The text moves right of the box.
    const QColor base = tree.palette().color(QPalette::Base);
    EXPECT_EQ(render.Ink(QRect(boxLeft + size + 4, 4, 1, h - 8), base), 0);

    // The system kind: the style draws the boxes, checked ones with more ink.
    tree.SetCheckImageKind(ckSystem);
    const TRender system(tree, GetParam().Ratio);
    system.Save(QStringLiteral("checks_system_") + Suffix());
    const QRect box(boxLeft, boxTop, size, size);
    const int unchecked = system.Ink(box, base);
    EXPECT_GT(unchecked, 10);
    EXPECT_GT(system.Ink(box.translated(0, h), base), unchecked);
}

// A text wider than its column is drawn shortened with "..." inside the column:
// left-aligned even in a centred column, right-aligned in a right-justified one.
// An owner that makes the font bold gets the cut measured in the bold font.
TEST_P(Painting, ShortenedTextsKeepToTheirCells)
{
    TListFixture list(GetParam().Dark, 3);
    TSmartStringTree& tree = list.Tree;
    TVirtualTreeColumns& columns = tree.Header().Columns();
    columns[0]->SetWidth(90);
    columns[1]->SetWidth(90);
    columns[1]->SetAlignment(taCenter);
    columns[2]->SetWidth(90);
    const QString longText = QStringLiteral("averyveryverylongprocessname.exe");
    for (QStringList& row : list.Rows)
        row = QStringList{longText, longText, longText};
    list.Rows[2][0] = QStringLiteral("ok");
    // The owner's texts changed: its rows are invalidated (the measured widths go).
    for (int i = 0; i < 3; ++i)
        tree.InvalidateNode(list.Node(i));
    std::map<std::pair<quint32, int>, QString> drawn;
    tree.OnDrawText = [&](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                          const QString& text, const QRect& r, bool&) {
        drawn[{node->Index, column}] = text;
        // What is drawn fits its rectangle in the canvas's font.
        EXPECT_LE(canvas.fontMetrics().horizontalAdvance(text), r.width()) << text.toStdString();
    };
    tree.OnPaintText = [](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex, TVSTTextType) {
        if (node->Index == 1) {
            QFont bold = canvas.font();
            bold.setBold(true);
            canvas.setFont(bold);
        }
    };
    tree.Invalidate();
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("shortened_") + Suffix());
    for (quint32 row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            const QString text = drawn[{row, column}];
            EXPECT_TRUE(text.endsWith(QStringLiteral("..."))) << row << "/" << column << ": " << text.toStdString();
            EXPECT_TRUE(longText.startsWith(text.chopped(3))) << text.toStdString();
        }
    EXPECT_EQ(drawn[std::make_pair(quint32(2), 0)], QStringLiteral("ok"));
    // Bold text is wider per character: fewer characters survive the cut.
    EXPECT_LT(drawn[std::make_pair(quint32(1), 0)].size(), drawn[std::make_pair(quint32(0), 0)].size());

    const QColor base = tree.palette().color(QPalette::Base);
    const int h = tree.DefaultNodeHeight();
    const int margin = tree.Margin() + tree.TextMargin();
    for (int column = 0; column < 3; ++column) {
        const int left = column * 90;
        const QRect cell(left, 4, 90, h - 8);
        // No ink past the text rectangle's right end (cell minus margins).
        EXPECT_LE(render.LastInkX(cell, base), left + 90 - 1 - tree.TextMargin()) << column;
        // The centred column's shortened text starts at the left like the first one
        // (whose top-level rows are indented by one level).
        const QRect leftStrip(left + margin + (column == 0 ? tree.Indent() : 0), 4, 4, h - 8);
        if (column < 2) {
            EXPECT_GT(render.Ink(leftStrip, base), 0) << column;
        }
        // The right-justified one ends near the right.
        if (column == 2) {
            EXPECT_GE(render.LastInkX(cell, base), left + 90 - tree.TextMargin() - 8);
        }
    }
}

// An empty list shows its message centred in grey; a list whose rows are all
// filtered out still has rows and shows none.
TEST_P(Painting, EmptyListMessage)
{
    TListFixture list(GetParam().Dark, 0);
    TSmartStringTree& tree = list.Tree;
    tree.SetEmptyListMessage(QStringLiteral("No connections"));
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("empty_") + Suffix());
    const QColor base = tree.palette().color(QPalette::Base);
    const QColor grey = ReadableGreyText(tree.palette());
    const QSize size = tree.viewport()->size();
    const QRect middle(size.width() / 2 - 60, size.height() / 2 - 8, 120, 16);
    EXPECT_GT(render.Ink(middle, base), 40);
    int greyInk = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
            greyInk += render.At(x, y) == grey;
    EXPECT_GT(greyInk, 3);
    // Nothing but the background above and below the line.
    EXPECT_EQ(render.Ink(QRect(0, 0, size.width(), size.height() / 2 - 14), base), 0);
    EXPECT_EQ(render.Ink(QRect(0, size.height() / 2 + 14, size.width(), size.height() / 2 - 14), base), 0);

    // Rows that are all filtered out: no message.
    list.Rows = {{QStringLiteral("x"), {}, {}}};
    tree.SetRootNodeCount(1);
    tree.ApplyTextFilter(QStringLiteral("nothing matches"));
    ASSERT_EQ(tree.VisibleCount(), 0u);
    EXPECT_EQ(TRender(tree, GetParam().Ratio).Ink(middle, base), 0);
}

// A tree with lines, buttons and grid lines: dotted lines keep one pixel on, one
// off, also across rows; expand buttons sit centred in their indentation level.
TEST_P(Painting, TreeLinesButtonsAndGridLines)
{
    TListFixture list(GetParam().Dark, 0);
    TSmartStringTree& tree = list.Tree;
    tree.OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& states) {
        if (sender->GetNodeLevel(node) < 2 && node->Index == 0)
            states |= ivsHasChildren | ivsExpanded;
        if (sender->GetNodeLevel(node) == 0 && node->Index == 1)
            states |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, quint32& count) { count = 2; };
    tree.OnGetText = [](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType,
                        QString& text) {
        text = column == 0 ? QStringLiteral("level %1 item %2").arg(sender->GetNodeLevel(node)).arg(node->Index)
                           : QStringLiteral("%1").arg(column);
    };
    TStringTreeOptions options(nullptr);
    options.Assign(tree.TreeOptions());
    options.SetPaintOptions(options.PaintOptions() | toShowHorzGridLines | toShowVertGridLines |
                            toShowRootTreeLines);
    tree.SetTreeOptions(options);
    tree.Header().SetOptions(tree.Header().Options() | hoVisible);
    tree.SetRootNodeCount(3);
    tree.AddToSelection(tree.GetFirstChild(tree.GetFirst()));
    QCoreApplication::processEvents();
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("tree_lines_") + Suffix());

    const QColor base = tree.palette().color(QPalette::Base);
    const QColor line = tree.Colors().Resolved(ciTreeLineColor);
    const int h = tree.DefaultNodeHeight();
    const int hh = tree.Header().Height();
    // Rows: root 0, its child 0 (selected), grandchildren 0 and 1, child 1, root 1, root 2.
    // The vertical line of level 1 runs at x = Indent + Indent / 2 through the rows of
    // root 0's children and grandchildren, dotted.
    const int x = tree.Indent() + tree.Indent() / 2;
    for (int row = 2; row <= 3; ++row) {
        const QColor a = render.At(x, hh + row * h + 6);
        const QColor b = render.At(x, hh + row * h + 7);
        EXPECT_TRUE((a == line && b == base) || (a == base && b == line)) << "row " << row;
    }
    // Root 0's expand button: ink in its box, centred in the first level.
    const int buttonLeft = (tree.Indent() - 13) / 2 + 1;
    EXPECT_GT(render.Ink(QRect(buttonLeft, hh + 5, 13, 13), base), 20);
    // Root 1 has a collapsed button; root 2 none (its box holds only line dots).
    EXPECT_GT(render.Ink(QRect(buttonLeft, hh + 5 * h + 5, 13, 13), base), 20);
    EXPECT_LT(render.Ink(QRect(buttonLeft, hh + 6 * h + 5, 13, 13), base), 12);
    // Horizontal grid line on the last pixel row of a plain row (root 2, inside
    // column 1): dotted.
    const QColor grid = tree.Colors().Resolved(ciGridLineColor);
    const int gridY = hh + 7 * h - 1;
    EXPECT_TRUE((render.At(200, gridY) == grid) != (render.At(201, gridY) == grid));
    // Vertical grid line on column 0's last pixel column in the rows; below them
    // only with toFullVertGridLines.
    const int gridX = 179;
    EXPECT_TRUE((render.At(gridX, hh + 6 * h + 4) == grid) != (render.At(gridX, hh + 6 * h + 5) == grid));
    EXPECT_EQ(render.At(gridX, hh + 7 * h + 5), base);
    EXPECT_EQ(render.At(gridX, hh + 7 * h + 6), base);
}

QIcon SolidIcon(const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// State and normal images follow the check box place in the main cell; the
// selected image kind is asked for selected rows; without full-row selection the
// highlight covers only the text; blended selection mixes the colour in.
TEST_P(Painting, ImagesAndTextHighlight)
{
    TListFixture list(GetParam().Dark, 3);
    TSmartStringTree& tree = list.Tree;
    TVTImageList images(QSize(16, 16));
    images.Add(SolidIcon(QColor(0xd0, 0x10, 0x10)));
    images.Add(SolidIcon(QColor(0x10, 0xc0, 0x10)));
    TVTImageList states(QSize(16, 16));
    states.Add(SolidIcon(QColor(0x10, 0x10, 0xd0)));
    tree.SetImages(&images);
    tree.SetStateImages(&states);
    tree.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind kind, TColumnIndex column, bool&,
                              int& index) {
        if (column == 0 && kind != ikOverlay)
            index = kind == ikSelected ? 1 : 0;
    };
    TStringTreeOptions options(nullptr);
    options.Assign(tree.TreeOptions());
    options.SetSelectionOptions(options.SelectionOptions() & ~TVTSelectionOptions(toFullRowSelect));
    options.SetPaintOptions(options.PaintOptions() | toPopupMode);
    tree.SetTreeOptions(options);
    tree.AddToSelection(list.Node(1));
    const TRender render(tree, GetParam().Ratio);
    render.Save(QStringLiteral("images_") + Suffix());

    const int h = tree.DefaultNodeHeight();
    const int stateLeft = tree.Margin() + tree.Indent();
    const int imageLeft = stateLeft + 16 + 2;
    const int textLeft = imageLeft + 16 + 2;
    EXPECT_EQ(render.At(stateLeft + 8, 12), QColor(0x10, 0x10, 0xd0));
    EXPECT_EQ(render.At(imageLeft + 8, 12), QColor(0xd0, 0x10, 0x10));
    EXPECT_EQ(render.At(imageLeft + 8, h + 12), QColor(0x10, 0xc0, 0x10));
    const QColor highlight = tree.palette().color(QPalette::Highlight);
    const QColor base = tree.palette().color(QPalette::Base);
    const int nodeWidth = QFontMetrics(tree.font()).horizontalAdvance(QStringLiteral("app1")) + 2 * tree.TextMargin();
    EXPECT_EQ(render.At(textLeft + 1, h + 2), highlight);
    EXPECT_EQ(render.At(textLeft + nodeWidth - 2, h + 2), highlight);
    EXPECT_EQ(render.At(textLeft + nodeWidth + 3, h + 2), base);
    EXPECT_EQ(render.At(250, h + 2), base);

    // Blended, full-row: the row keeps its background and the cells get the
    // selection colour mixed in at SelectionBlendFactor.
    options.SetSelectionOptions(options.SelectionOptions() | toFullRowSelect);
    options.SetPaintOptions(options.PaintOptions() | toUseBlendedSelection);
    tree.SetTreeOptions(options);
    const QColor blended = TRender(tree, GetParam().Ratio).At(250, h + 2);
    const double a = tree.SelectionBlendFactor() / 255.0;
    EXPECT_NEAR(blended.red(), base.red() * (1 - a) + highlight.red() * a, 2);
    EXPECT_NEAR(blended.green(), base.green() * (1 - a) + highlight.green() * a, 2);
    EXPECT_NEAR(blended.blue(), base.blue() * (1 - a) + highlight.blue() * a, 2);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, Painting,
                         ::testing::Values(TRenderCase{false, 1.0}, TRenderCase{false, 2.0}, TRenderCase{true, 1.0},
                                           TRenderCase{true, 2.0}),
                         [](const auto& info) {
                             return std::string(info.param.Dark ? "Dark" : "Light") + "Ratio" +
                                    std::to_string(int(info.param.Ratio));
                         });

// The mended fault: a scrolled tree (and one under a header) paints each row where
// it is on the target, not at its tree position.
TEST(PaintingPositions, ScrolledRowsPaintWhereTheyAre)
{
    TListFixture list(false, 100);
    TSmartStringTree& tree = list.Tree;
    const QColor band(0x30, 0x90, 0x60);
    tree.Colors().SetColor(ciOddRowColor, RGBColor(quint8(band.red()), quint8(band.green()), quint8(band.blue())));
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible);
    QCoreApplication::processEvents();
    const int h = tree.DefaultNodeHeight();
    const int hh = header.Height();
    // 37 rows and 10 pixels up: row 37 shows its lower 15 pixels at the top.
    tree.SetOffsetY(-(37 * h + 10));
    ASSERT_EQ(tree.OffsetY(), -(37 * h + 10));
    const TRender render(tree, 1.0);
    render.Save(QStringLiteral("scrolled"));
    const QColor base = tree.palette().color(QPalette::Base);
    // Row 37 (odd index: no band) covers y hh .. hh + 14, row 38 (band) from hh + 15.
    EXPECT_EQ(render.At(300, hh + 1), base);
    EXPECT_EQ(render.At(300, hh + 14), base);
    EXPECT_EQ(render.At(300, hh + 15), band);
    EXPECT_EQ(render.At(300, hh + 15 + h - 1), band);
    EXPECT_EQ(render.At(300, hh + 15 + h), base);
    // The header keeps its own face above the rows.
    EXPECT_EQ(render.At(300, hh / 2), tree.palette().color(QPalette::Button));

    // PaintRows on its own: tree rows 10 to 13 onto an image at y 50.
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    {
        QPainter painter(&image);
        tree.PaintRows(painter, QRect(0, 10 * h + 5, 400, 3 * h), QPoint(0, 50), AllRowPaintOptions);
    }
    EXPECT_EQ(image.pixelColor(300, 49), QColor(Qt::magenta));
    EXPECT_EQ(image.pixelColor(300, 50), band);      // row 10, from its 6th line
    EXPECT_EQ(image.pixelColor(300, 50 + 19), band);
    EXPECT_EQ(image.pixelColor(300, 50 + 20), base);  // row 11
    EXPECT_EQ(image.pixelColor(300, 50 + 3 * h - 1), base);
    EXPECT_EQ(image.pixelColor(300, 50 + 3 * h), QColor(Qt::magenta));
}

// The row painter's order of events for one row and cell, and what an owner that
// draws a row itself gets and keeps.
TEST(PaintingEvents, OrderAndCustomDraw)
{
    TListFixture list(false, 2);
    TSmartStringTree& tree = list.Tree;
    QStringList log;
    tree.OnBeforePaint = [&](TBaseVirtualTree*, QPainter&) { log << QStringLiteral("BeforePaint"); };
    tree.OnAfterPaint = [&](TBaseVirtualTree*, QPainter&) { log << QStringLiteral("AfterPaint"); };
    tree.OnBeforeItemPaint = [&](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, const QRect& r, bool& custom) {
        log << QStringLiteral("BeforeItemPaint %1").arg(node->Index);
        if (node->Index == 1) {
            canvas.fillRect(r, QColor(0x11, 0x22, 0x33));
            custom = true;
        }
    };
    tree.OnBeforeItemErase = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, const QRect&, QColor&,
                                 TItemEraseAction&) { log << QStringLiteral("BeforeItemErase %1").arg(node->Index); };
    tree.OnAfterItemErase = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, const QRect&) {
        log << QStringLiteral("AfterItemErase %1").arg(node->Index);
    };
    tree.OnBeforeCellPaint = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, TColumnIndex column,
                                 TVTCellPaintMode, const QRect& cell, QRect&) {
        log << QStringLiteral("BeforeCellPaint %1/%2 %3").arg(node->Index).arg(column).arg(cell.top());
    };
    tree.OnAfterCellPaint = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, TColumnIndex column, const QRect&) {
        log << QStringLiteral("AfterCellPaint %1/%2").arg(node->Index).arg(column);
    };
    tree.OnAfterItemPaint = [&](TBaseVirtualTree*, QPainter&, PVirtualNode node, const QRect&) {
        log << QStringLiteral("AfterItemPaint %1").arg(node->Index);
    };
    tree.OnPaintBackground = [&](TBaseVirtualTree*, QPainter&, const QRect& r, bool&) {
        log << QStringLiteral("PaintBackground %1").arg(r.height());
    };
    const TRender render(tree, 1.0);
    const int h = tree.DefaultNodeHeight();
    const QStringList expected = {
        "BeforePaint",           "BeforeItemPaint 0",    "BeforeItemErase 0",
        "AfterItemErase 0",      "BeforeCellPaint 0/0 0", "AfterCellPaint 0/0",
        "BeforeCellPaint 0/1 0", "AfterCellPaint 0/1",   "BeforeCellPaint 0/2 0",
        "AfterCellPaint 0/2",    "AfterItemPaint 0",     "BeforeItemPaint 1",
        "AfterItemPaint 1",      QStringLiteral("PaintBackground %1").arg(tree.viewport()->height() - 2 * h),
        "AfterPaint"};
    EXPECT_EQ(log, expected);
    // The row drawn by its owner keeps the owner's colour and no text of the tree.
    const QColor own(0x11, 0x22, 0x33);
    EXPECT_EQ(render.At(10, h + h / 2), own);
    EXPECT_EQ(render.Ink(QRect(0, h + 1, tree.viewport()->width(), h - 2), own), 0);
}

// An OnBeforeCellPaint handler that keeps room in a cell for itself makes column
// auto-fit that much wider.
TEST(PaintingEvents, ContentMarginWidensAutoFit)
{
    TListFixture list(false, 4);
    TSmartStringTree& tree = list.Tree;
    const int plain = tree.GetMaxColumnWidth(1);
    EXPECT_EQ(tree.GetCellContentMargin(list.Node(0), 1, 0), QSize(0, 0));
    tree.OnBeforeCellPaint = [](TBaseVirtualTree*, QPainter&, PVirtualNode, TColumnIndex column, TVTCellPaintMode,
                                const QRect&, QRect& content) {
        if (column == 1)
            content.setLeft(content.left() + 30);
    };
    EXPECT_EQ(tree.GetCellContentMargin(list.Node(0), 1, 0), QSize(30, 0));
    EXPECT_EQ(tree.GetCellContentMargin(list.Node(0), 1, 1), QSize(30, 0));
    EXPECT_EQ(tree.GetCellContentMargin(list.Node(0), 1, 2), QSize(0, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree.GetCellContentMargin(list.Node(i), 1, 0), QSize(30, 0)) << i;
    EXPECT_EQ(tree.GetMaxColumnWidth(1), plain + 30);
    tree.OnBeforeCellPaint = nullptr;
    EXPECT_EQ(tree.GetMaxColumnWidth(1), plain);
}

// Fixed columns stay where they are while the others scroll horizontally, in the
// rows and below them.
TEST(PaintingPositions, FixedColumnsStayWhileTheRestScrolls)
{
    TListFixture list(false, 3);
    TSmartStringTree& tree = list.Tree;
    tree.resize(260, 150);
    QCoreApplication::processEvents();
    TVirtualTreeColumns& columns = tree.Header().Columns();
    const QColor colors[] = {QColor(0xc0, 0x40, 0x40), QColor(0x40, 0xc0, 0x40), QColor(0x40, 0x40, 0xc0)};
    for (int i = 0; i < 3; ++i) {
        columns[i]->SetWidth(150);
        columns[i]->SetColor(RGBColor(quint8(colors[i].red()), quint8(colors[i].green()), quint8(colors[i].blue())));
    }
    columns[0]->SetWidth(100);
    columns[0]->SetFixed(true);
    list.Rows = {{QString(), QString(), QString()}, {QString(), QString(), QString()}, {QString(), QString(), QString()}};
    tree.UpdateScrollBars(true);
    tree.SetOffsetX(-60);
    ASSERT_EQ(tree.OffsetX(), -60);
    const TRender render(tree, 1.0);
    render.Save(QStringLiteral("fixed_columns"));
    const int h = tree.DefaultNodeHeight();
    for (int y : {h / 2, 4 * h}) {
        EXPECT_EQ(render.At(50, y), colors[0]) << y;   // fixed: tree x 50
        EXPECT_EQ(render.At(120, y), colors[1]) << y;  // tree x 180: column 1 (100..249)
        EXPECT_EQ(render.At(200, y), colors[2]) << y;  // tree x 260: column 2 (250..399)
    }
}

}  // namespace
}  // namespace quellix
