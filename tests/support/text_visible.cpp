// Whether each text shows where it is painted (see text_visible.h): the texts of a
// window's controls found from their own geometry, ink measured along the line from
// the background to the text's colour.
#include "support/text_visible.h"

#include "smarttree/columns.h"
#include "smarttree/core.h"
#include "smarttree/header.h"
#include "smarttree/string_tree.h"
#include "support/window_check.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quellix::test {

namespace {

// Where ink and background differ by less than this (in RGB units), no text in that
// ink can be seen on that background.
constexpr double kLeastInkDistance = 40;

// Disabled is tested first: a disabled control in the active window is still painted with the
// Disabled colours.
QPalette::ColorGroup GroupOf(const QWidget& w)
{
    if (!w.isEnabled())
        return QPalette::Disabled;
    return w.isActiveWindow() ? QPalette::Active : QPalette::Inactive;
}

QRect InWindow(const QWidget& w, const QRect& local, const QWidget& window)
{
    // Only the corner is mapped, the size stays as it is. The window must be w itself or one of
    // its ancestors, as mapTo requires.
    return QRect(w.mapTo(&window, local.topLeft()), local.size());
}

// The cells of a list or table that show in its viewport (top level only: the
// program's own views hold no trees).
void ItemTexts(QAbstractItemView& view, QWidget& window, QList<TPaintedText>& texts)
{
    const QAbstractItemModel* model = view.model();
    if (!model)
        return;
    QWidget* viewport = view.viewport();
    const QString name = DescribeControl(&view);
    for (int row = 0; row < model->rowCount(view.rootIndex()); ++row)
        for (int column = 0; column < model->columnCount(view.rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view.rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            // Clipping to the viewport leaves an empty rectangle for a cell scrolled out of view,
            // and the size test below then drops it together with slivers too small to show text.
            QRect cell = view.visualRect(index).intersected(viewport->rect());
            if (text.trimmed().isEmpty() || cell.width() < 4 || cell.height() < 4)
                continue;
            // The icon's width and a gap of 4 are cut off at the left, so that the icon's pixels
            // are not taken for the text's ink.
            if (!index.data(Qt::DecorationRole).isNull())
                cell.setLeft(cell.left() + view.iconSize().width() + 4);
            // An open editor covers the cell and paints the same text.
            texts << TPaintedText{QStringLiteral("%1 cell %2,%3 \"%4\"").arg(name).arg(row).arg(column).arg(text),
                                  InWindow(*viewport, cell.adjusted(2, 1, -2, -1), window), QColor(), GlyphCount(text)};
        }
    // The captions of a table's or tree's headers that show.
    for (QHeaderView* header : view.findChildren<QHeaderView*>(Qt::FindDirectChildrenOnly)) {
        if (!header->isVisibleTo(&window) || header == &view)
            continue;
        for (int section = 0; section < header->count(); ++section) {
            const QString caption = model->headerData(section, header->orientation(), Qt::DisplayRole).toString();
            if (header->isSectionHidden(section) || caption.trimmed().isEmpty())
                continue;
            // The position already takes scrolling into account, so a section partly scrolled away
            // is cut down to its shown part by the intersection below.
            const int at = header->sectionViewportPosition(section);
            const QRect cell = (header->orientation() == Qt::Horizontal
                                    ? QRect(at, 0, header->sectionSize(section), header->height())
                                    : QRect(0, at, header->width(), header->sectionSize(section)))
                                   .intersected(header->viewport()->rect());
            if (cell.width() < 8 || cell.height() < 8)
                continue;
            // The inset of 3 and 2 pixels keeps lines at the section's edges from counting as
            // text. The ink is left invalid, so TextShows judges by contrast.
            texts << TPaintedText{QStringLiteral("%1 caption \"%2\"").arg(name, caption),
                                  InWindow(*header->viewport(), cell.adjusted(3, 2, -3, -2), window), QColor(),
                                  GlyphCount(caption)};
        }
    }
}

// The rows and column captions of one of the program's tree lists that show.
void TreeTexts(TCustomVirtualStringTree& tree, QWidget& window, QList<TPaintedText>& texts)
{
    QWidget* viewport = tree.viewport();
    const QString name = DescribeControl(&tree);
    TVTHeader& header = tree.Header();
    std::vector<TColumnIndex> columns;
    // Without columns the tree has one text per node, asked for below with NoColumn as the index.
    if (header.UseColumns()) {
        for (const TVirtualTreeColumn* column : header.Columns().GetVisibleColumns())
            columns.push_back(column->Index());
    } else {
        columns.push_back(NoColumn);
    }
    const QRect strip = header.HeaderRect();
    if (!strip.isEmpty())
        for (const TColumnIndex c : columns) {
            const QString caption = header.Columns()[c]->Text();
            int left = 0, right = 0;
            header.Columns().GetShownEdges(c, left, right);
            // QRect takes its corner points as inclusive while right lies one past the column:
            // edges 0 and 50 give pixels 0 to 49, a width of 50.
            const QRect cell = QRect(QPoint(left, strip.top()), QPoint(right - 1, strip.bottom())).intersected(strip);
            if (caption.trimmed().isEmpty() || cell.width() < 8)
                continue;
            texts << TPaintedText{QStringLiteral("%1 caption \"%2\"").arg(name, caption),
                                  InWindow(*viewport, cell.adjusted(3, 2, -3, -2), window), QColor(), GlyphCount(caption)};
        }
    // The header is painted in the same viewport as the rows, so the rows' area starts just below
    // it: a strip from 0 to 19 makes it start at 20. Rows that reach under the header are clipped
    // there.
    const QRect rows = viewport->rect().adjusted(0, strip.isEmpty() ? 0 : strip.bottom() + 1, 0, 0);
    for (PVirtualNode node = tree.GetFirstVisible(); node; node = tree.GetNextVisible(node))
        for (const TColumnIndex c : columns) {
            const QString text = tree.Text(node, c);
            const QRect cell = tree.GetDisplayRect(node, c, true).intersected(rows);
            if (text.trimmed().isEmpty() || cell.width() < 4 || cell.height() < 4)
                continue;
            texts << TPaintedText{QStringLiteral("%1 row \"%2\"").arg(name, text), InWindow(*viewport, cell, window),
                                  QColor(), GlyphCount(text)};
        }
}

}  // namespace

// Counts UTF-16 units, not drawn shapes: "a b" gives 2, and a character outside the basic plane
// gives 2 on its own.
int GlyphCount(const QString& text)
{
    int n = 0;
    for (const QChar c : text)
        n += !c.isSpace();
    return n;
}

int InkPixels(const QImage& image, const QRect& area, const QColor& ink, const QColor& background)
{
    const double dr = ink.red() - background.red(), dg = ink.green() - background.green(),
                 db = ink.blue() - background.blue();
    // Squared length of the step from background to ink in RGB space. It is compared with the
    // squared limit of 1600: (20,20,20) on black gives 1200 and counts nothing, (30,30,30) gives
    // 2700 and goes on. The early return also keeps the divisions below from dividing by zero.
    const double length2 = dr * dr + dg * dg + db * db;
    if (length2 < kLeastInkDistance * kLeastInkDistance)
        return 0;
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The pixel as an offset from the background, projected below on the step to the ink:
            // 0 is the background, 1 the full ink. With black ink on white, grey 100 lies at
            // 155/255, about 0.61, and counts; grey 200 lies at about 0.22 and does not.
            const double pr = c.red() - background.red(), pg = c.green() - background.green(),
                         pb = c.blue() - background.blue();
            // How far along the line from background to ink, and how far off it.
            const double along = (pr * dr + pg * dg + pb * db) / length2;
            // What remains after the projection is the part of the colour that is off the line.
            // Its square is divided by length2, which makes it a share of the ink distance, hence
            // the limit 0.3 * 0.3. Pure red with black ink on white lies 0.67 along, but its off2
            // is about 0.22, above 0.09, so it is not counted.
            const double er = pr - along * dr, eg = pg - along * dg, eb = pb - along * db;
            const double off2 = (er * er + eg * eg + eb * eb) / length2;
            // Solid strokes of a much stronger colour (past 1.2) are not this ink.
            if (along >= 0.5 && along <= 1.2 && off2 <= 0.3 * 0.3)
                ++count;
        }
    return count;
}

// Decides for one text in two ways: with a known ink, by pixels near that colour; with an invalid
// one, by pixels of any colour that contrast with the background. An area wholly outside the image
// counts as not showing.
bool TextShows(const QImage& image, const TPaintedText& text)
{
    const QRect area = text.Area.intersected(image.rect());
    if (area.isEmpty())
        return false;
    const QColor background = DominantColour(image, area);
    // The floor of three keeps one or two stray pixels from passing for a short text: "OK" needs 3
    // pixels, a text of ten characters needs 10.
    const int needed = std::max(3, text.Glyphs);
    if (text.Ink.isValid())
        return InkPixels(image, area, text.Ink, background) >= needed;
    int strong = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            strong += ContrastRatio(image.pixelColor(x, y), background) >= 3;
    return strong >= needed;
}

QStringList UnseenTexts(const QImage& image, const QList<TPaintedText>& texts)
{
    QStringList unseen;
    for (const TPaintedText& text : texts)
        if (!TextShows(image, text))
            unseen << QStringLiteral("%1 does not show at %2,%3 %4x%5")
                          .arg(text.What)
                          .arg(text.Area.x())
                          .arg(text.Area.y())
                          .arg(text.Area.width())
                          .arg(text.Area.height());
    return unseen;
}

// Gathers the texts from the controls' own geometry and palettes, not from a picture. The ink
// colours are those of the moment of the call, so a later palette change does not reach the list.
QList<TPaintedText> PaintedTexts(QWidget& window)
{
    QList<TPaintedText> texts;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!IsWindowControl(w, window))
            continue;
        for (const TControlText& t : ControlTexts(*w)) {
            const QRect area = InWindow(*w, t.Area, window);
            // The palette group must match the control's state, or a disabled label would be
            // searched for in the colour of an enabled one.
            texts << TPaintedText{DescribeControl(w) + t.What, area, w->palette().color(GroupOf(*w), t.Role),
                                  GlyphCount(t.Text)};
        }
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w); spin && !spin->text().trimmed().isEmpty()) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.frame = spin->hasFrame();
            opt.subControls = QStyle::SC_SpinBoxEditField;
            // The style gives the rectangle of the edit field alone, which leaves out the step
            // buttons, whose arrows could otherwise count as ink.
            const QRect field = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin);
            texts << TPaintedText{DescribeControl(w), InWindow(*w, field, window),
                                  w->palette().color(GroupOf(*w), QPalette::Text), GlyphCount(spin->text())};
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            ItemTexts(*view, window, texts);
        } else if (auto* tree = dynamic_cast<TCustomVirtualStringTree*>(w)) {
            TreeTexts(*tree, window, texts);
        }
    }
    return texts;
}

// One widget's state before the change. The QPointer turns null if the widget is destroyed within
// the scope, so the destructor can skip it.
struct ScopedTextsInBackground::TSaved {
    QPointer<QWidget> Widget;
    bool Set = false;  // the widget had a palette of its own
    QPalette Palette;
};

ScopedTextsInBackground::ScopedTextsInBackground(QWidget& window)
{
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // findChildren does not return the window itself, so it is added, in front so that the
    // backward loop of the destructor restores it last.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        // The attribute is read before setPalette below, which sets it. It tells a palette given
        // to this widget from an inherited one, and the two are restored differently.
        m_saved << new TSaved{w, w->testAttribute(Qt::WA_SetPalette), w->palette()};
        QPalette p = w->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const struct {
                QPalette::ColorRole text, background;
            } pairs[] = {
                {QPalette::WindowText, QPalette::Window},    {QPalette::ButtonText, QPalette::Button},
                {QPalette::Text, QPalette::Base},            {QPalette::HighlightedText, QPalette::Highlight},
                {QPalette::PlaceholderText, QPalette::Base}, {QPalette::ToolTipText, QPalette::ToolTipBase},
                {QPalette::BrightText, QPalette::Base},
            };
            // Only text roles are written and only background roles are read, and no role is in
            // both groups, so the order of the pairs does not matter.
            for (const auto& pair : pairs)
                p.setColor(group, pair.text, p.color(group, pair.background));
        }
        w->setPalette(p);
    }
}

ScopedTextsInBackground::~ScopedTextsInBackground()
{
    // Children first; a palette of no roles of its own inherits its parent's again.
    for (qsizetype i = m_saved.size() - 1; i >= 0; --i) {
        TSaved* saved = m_saved[i];
        // A widget that had no palette of its own gets an empty one. Putting back the saved
        // colours instead would pin them and cut it off from later changes in its parent.
        if (saved->Widget)
            saved->Widget->setPalette(saved->Set ? saved->Palette : QPalette());
        delete saved;
    }
}

// The areas serve as pixel positions in the image, so the image must show the window from its top
// left corner at one pixel per window unit.
TTextsCheck CheckTextsShow(QWidget& window, const QImage& image)
{
    TTextsCheck check;
    // The list must be taken before the palettes change. Taken afterwards, each known ink would
    // equal its background, InkPixels would return 0, and the second search could not find a text
    // that is still painted.
    const QList<TPaintedText> texts = PaintedTexts(window);
    check.Texts = int(texts.size());
    check.Unseen = UnseenTexts(image, texts);
    // Stays in force until the function returns, so the grab below is painted with the changed
    // palettes; the destructor then puts them back.
    const ScopedTextsInBackground hidden(window);
    const QImage blank = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Searches for the same texts with their real inks in the second picture. A hit means that
    // something other than the text satisfies the check there, or that the control ignores its
    // palette.
    for (const TPaintedText& text : texts)
        if (TextShows(blank, text))
            check.SeenWhenHidden << text.What;
    return check;
}

}  // namespace quellix::test
