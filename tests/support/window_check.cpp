// Checks of a window's picture: text contrast measured per control, controls
// inside the window and their clipping parents, no overlaps, text that fits
// (see window_check.h).
#include "support/window_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace quellix::test {

namespace {

// Undoes the sRGB curve per channel before weighting, because contrast is defined on linear light.
// Grey 128 gives s = 0.502 and a luminance of about 0.216, not one half. The weights add up to 1,
// so black gives 0 and white 1.
double Luminance(const QColor& c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Builds the name that problem lines carry, such as QPushButton okButton "OK". The object name and
// the text are left out when empty, so a nameless control is still told apart by its class.
QString Describe(const QWidget* w)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    else if (const auto* box = qobject_cast<const QGroupBox*>(w))
        text = box->title();
    // 37 characters plus three dots bring a shortened text to exactly 40.
    if (text.size() > 40)
        text = text.left(37) + QStringLiteral("...");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char(' ') + w->objectName();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text + QLatin1Char('"');
    return name;
}

QString Format(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// mapTo needs window to be an ancestor of w. The result is not clipped, so CheckWindow can see a
// control that reaches past an edge.
QRect InWindow(const QWidget* w, const QWidget& window)
{
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// Inside a scroll area's viewport (a list's items, a scrolled page) or a part of a
// composite control (a combo box's or spin box's editor, a list's scroll bars).
bool Inner(const QWidget* w, const QWidget& window)
{
    // The walk starts at the parent, so a combo box itself is no inner part but its line edit is.
    // It stops at the window, so whatever the window itself sits in does not count.
    for (const QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QComboBox*>(p)
            || qobject_cast<const QAbstractSpinBox*>(p))
            return true;
    return false;
}

bool IsControl(const QWidget* w)
{
    // A scroll bar is also a QAbstractSlider and would pass the list below, so it has to be turned
    // away first.
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w)
           || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)
           || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w)
           || qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QGroupBox*>(w)
           || qobject_cast<const QProgressBar*>(w) || qobject_cast<const QTabBar*>(w);
}

// Removes markup only where the label would render it: for AutoText the same guess Qt makes
// decides, so a plain text holding a lone "<" is normally kept as it is.
QString PlainText(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument doc;
        doc.setHtml(text);
        return doc.toPlainText();
    }
    return text;
}

// The text's area inside the label, and whether the text fits the label.
QRect LabelTextRect(const QLabel& label, bool& fits)
{
    // QLabel insets its text by its margin on top of the contents rectangle, so both are taken off
    // before anything is measured.
    const QRect contents = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                                         -label.margin());
    // Where a wrapped text breaks is not worked out here. The whole contents area stands for it,
    // and it fits when the height needed at the present width is no more than the label's height.
    if (label.wordWrap()) {
        fits = !label.hasHeightForWidth() || label.heightForWidth(label.width()) <= label.height();
        return contents;
    }
    const QString text = PlainText(label.text(), label.textFormat());
    // TextShowMnemonic keeps the "&" of a mnemonic out of the measured width. One pixel of
    // rounding is allowed below: in 100 pixels of room a text of 101 still fits, one of 102 does
    // not.
    const QSize size = label.fontMetrics().size(Qt::TextShowMnemonic, text);
    fits = size.width() <= contents.width() + 1 && size.height() <= contents.height() + 1;
    return QStyle::alignedRect(label.layoutDirection(), label.alignment(), size, contents).intersected(contents);
}

// Doubled ampersands are parked as a control character while the single ones are removed,
// otherwise they would vanish too. "Save && &Quit" becomes "Save & Quit".
QString WithoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

}  // namespace

// Taking the larger luminance first makes the order of the arguments irrelevant and the result at
// least 1. White and grey 128 give 1.05 / 0.266, about 3.95, which misses the default 4.5 for
// enabled text.
double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Counts every pixel and keeps the leader as it goes, so in a tie the colour that reached the top
// count first wins. An area outside the image yields black.
QColor DominantColour(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect.intersected(image.rect());
    QRgb best = 0;
    int bestCount = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // Alpha is forced to opaque so that pixels differing only in alpha count as one
            // colour.
            const QRgb c = image.pixel(x, y) | 0xff000000u;
            const int n = ++counts[c];
            if (n > bestCount) {
                best = c;
                bestCount = n;
            }
        }
    return QColor::fromRgb(best);
}

// Returns the best ratio of any compared pair, so a single strong edge decides the result. The
// area must therefore hold no frame, cursor or icon that could outdo a faint text; ControlTexts
// insets its rectangles for that reason.
double InkContrast(const QImage& image, const QRect& rect)
{
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty())
        return 1;
    // A stroke's full colour stands at most two pixels from the background beside it
    // (one smoothed pixel between); selected text counts against its highlight.
    std::vector<double> lum(size_t(r.width()) * size_t(r.height()));
    // Each luminance is computed once up front, since the loops below compare a pixel with as many
    // as eight neighbours and the power function is slow.
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            lum[size_t(y) * r.width() + x] = Luminance(QColor::fromRgb(image.pixel(r.left() + x, r.top() + y)));
    const auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
    double best = 1;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const double l = lum[size_t(y) * r.width() + x];
            // Looking only right and down is enough, because the ratio is symmetric and the pixel
            // to the left or above has already made the same comparison. In a row of white, grey
            // 128 and black, step 1 finds at most about 5.3, and step 2 finds the full 21.
            for (int d = 1; d <= 2; ++d) {
                if (x + d < r.width())
                    best = std::max(best, ratio(l, lum[size_t(y) * r.width() + x + d]));
                if (y + d < r.height())
                    best = std::max(best, ratio(l, lum[size_t(y + d) * r.width() + x]));
            }
        }
    return best;
}

QString DescribeControl(const QWidget* w)
{
    return Describe(w);
}

bool IsWindowControl(const QWidget* w, const QWidget& window)
{
    // isVisibleTo asks whether the control would show if the window were shown, so the window need
    // not be on screen.
    return w->isVisibleTo(&window) && w->width() > 0 && w->height() > 0 && IsControl(w) && !Inner(w, window);
}

// Picks the branch by class and asks the widget's style where the text goes, so the rectangle
// follows what is painted. The order of the casts matters: check and radio boxes are also
// QAbstractButtons and must be caught before the general button branch. A control without text
// yields an empty list.
QList<TControlText> ControlTexts(QWidget& w)
{
    QList<TControlText> texts;
    const auto add = [&](const QRect& area, const QString& text, QPalette::ColorRole role, const QString& what = {},
                         bool fits = true, const char* misfit = "text does not fit") {
        TControlText t;
        t.Area = area;
        // Room starts equal to Area; only the line edit branch replaces it afterwards.
        t.Room = area;
        t.Text = text;
        t.Role = role;
        t.What = what;
        if (!fits)
            t.Misfit = QString::fromLatin1(misfit);
        texts << t;
    };
    if (auto* label = qobject_cast<QLabel*>(&w)) {
        // A label showing a pixmap paints no text, so there is nothing to measure.
        if (label->text().trimmed().isEmpty() || !label->pixmap().isNull())
            return texts;
        bool fits = true;
        const QRect area = LabelTextRect(*label, fits);
        add(area, PlainText(label->text(), label->textFormat()), w.foregroundRole(), {}, fits);
    } else if (auto* box = qobject_cast<QCheckBox*>(&w); box || qobject_cast<QRadioButton*>(&w)) {
        auto* button = static_cast<QAbstractButton*>(&w);
        if (button->text().isEmpty())
            return texts;
        // The style works from this option alone. initFrom fills in the rectangle, state and font
        // metrics, but text and icon size have to be added by hand.
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        opt.iconSize = button->iconSize();
        const QRect contents =
            w.style()->subElementRect(box ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, &w);
        const QString text = WithoutMnemonic(button->text());
        add(contents, text, w.foregroundRole(), {}, contents.width() + 1 >= w.fontMetrics().horizontalAdvance(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
        const auto* tool = qobject_cast<QToolButton*>(&w);
        if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
            return texts;
        const QString text = WithoutMnemonic(button->text());
        // Text and icon widths are added up and 4 pixels of slack demanded: a text of 60 with an
        // icon of 16 needs a button at least 80 wide. The area is inset by 4 on each side to keep
        // the frame's edge out of the contrast.
        int needed = w.fontMetrics().horizontalAdvance(text);
        if (!button->icon().isNull())
            needed += button->iconSize().width();
        add(w.rect().adjusted(4, 4, -4, -4), text, w.foregroundRole(), {}, w.width() >= needed + 4);
    } else if (auto* group = qobject_cast<QGroupBox*>(&w)) {
        if (group->title().isEmpty())
            return texts;
        // The title's place depends on alignment, flatness and the check box, so the option has to
        // mirror the group's own settings or the rectangle would miss the drawn title.
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = group->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (group->isFlat())
            opt.features |= QStyleOptionFrame::Flat;
        if (group->isCheckable())
            opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        const QRect title = w.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &w);
        const QString text = WithoutMnemonic(group->title());
        // The program's style writes the title in the window's text colour.
        add(title, text, QPalette::WindowText, QStringLiteral(" title"),
            title.width() + 1 >= w.fontMetrics().horizontalAdvance(text), "title does not fit");
    } else if (auto* combo = qobject_cast<QComboBox*>(&w)) {
        if (combo->currentText().trimmed().isEmpty())
            return texts;
        // Only the edit field is taken, which leaves out the arrow. No fit is passed to add, so a
        // long entry is never reported as a misfit.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        opt.currentText = combo->currentText();
        const QRect field = w.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &w);
        // An editable box shows its text in its line edit.
        add(field, combo->currentText(), combo->isEditable() ? QPalette::Text : w.foregroundRole());
    } else if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
        if (edit->text().trimmed().isEmpty())
            return texts;
        // In the other echo modes the text differs from what is on screen, so the displayed
        // characters are used.
        QString shown = edit->echoMode() == QLineEdit::Normal ? edit->text() : edit->displayText();
        QRect area = w.rect().adjusted(3, 3, -3, -3);
        if (edit->hasSelectedText()) {
            // Selected text stands in its own colours on the highlight: only that part.
            const QRect anchor = edit->inputMethodQuery(Qt::ImAnchorRectangle).toRect();
            const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            // The selection may have been made in either direction, so the smaller centre is the
            // left end. Anchor 10 and cursor 50 give an area from 11 to 48, clear of the cursor
            // stroke at either end.
            area.setLeft(std::max(area.left(), std::min(anchor.center().x(), cursor.center().x()) + 1));
            area.setRight(std::min(area.right(), std::max(anchor.center().x(), cursor.center().x()) - 2));
            // The highlight is a line high (the cursor's height); the edit's base
            // above and below it is the ink's colour.
            area.setTop(std::max(area.top(), cursor.top() + 1));
            area.setBottom(std::min(area.bottom(), cursor.bottom() - 1));
            // Mask characters are all alike, so the first ones, as many as are selected, stand for
            // the selected part.
            shown = edit->echoMode() == QLineEdit::Normal ? edit->selectedText() : shown.left(edit->selectedText().size());
        } else if (edit->hasFocus()) {
            // A focused edit's cursor is a stroke in the text's colour, but no text:
            // left out where it stands at either end. (The edit answers a rectangle
            // some pixels wider than the stroke, centred on it.)
            const int cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            if (edit->cursorPosition() >= edit->text().size())
                area.setRight(std::min(area.right(), cursor - 2));
            else if (edit->cursorPosition() == 0)
                area.setLeft(std::max(area.left(), cursor + 2));
        }
        add(area, shown, edit->hasSelectedText() ? QPalette::HighlightedText : QPalette::Text);
        // add copied the narrowed Area into Room, so Room is widened again here. This must
        // directly follow add, as it changes the last entry.
        texts.back().Room = w.rect().adjusted(3, 3, -3, -3);
    } else if (auto* tabs = qobject_cast<QTabBar*>(&w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // A hidden tab keeps its index, so it is skipped rather than ending the loop.
            if (!tabs->isTabVisible(i) || tabs->tabText(i).isEmpty())
                continue;
            const QRect tab = tabs->tabRect(i);
            const QString text = WithoutMnemonic(tabs->tabText(i));
            add(tab.adjusted(4, 3, -4, -3), text, w.foregroundRole(), QStringLiteral(" tab \"%1\"").arg(tabs->tabText(i)),
                tab.width() >= w.fontMetrics().horizontalAdvance(text) + 4, "too narrow");
        }
    }
    return texts;
}

// Collects the window's controls, checks each one's place and texts, then compares them in pairs.
// Problems are gathered rather than stopping at the first. The counters in check are not reset, so
// one object can sum up several windows.
QStringList CheckWindow(QWidget& window, const QImage& image, TWindowCheck& check)
{
    QStringList problems;
    // Widget coordinates are used directly as pixel positions, so the sizes must agree. A mismatch
    // is reported and the checks go on, with areas clipped to the picture.
    if (image.size() != window.size())
        problems << QStringLiteral("picture %1x%2, window %3x%4")
                        .arg(image.width()).arg(image.height()).arg(window.width()).arg(window.height());
    QList<QWidget*> controls;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (IsWindowControl(w, window))
            controls << w;

    // Maps a rectangle from the control's coordinates to the picture's and judges the ink there.
    // An area under two pixels wide or high is reported and does not count in Texts or
    // LowestContrast.
    const auto measure = [&](const QWidget* w, const QRect& local, const QString& what) {
        const QRect area = QRect(w->mapTo(&window, local.topLeft()), local.size()).intersected(image.rect());
        if (area.width() < 2 || area.height() < 2) {
            problems << QStringLiteral("%1%2: no room for its text").arg(Describe(w), what);
            return;
        }
        const double contrast = InkContrast(image, area);
        // The list of user-coloured widgets is asked first, so its limit holds even for a disabled
        // one.
        const double needed = check.UserColoured.contains(w) ? check.MinUserColouredContrast
                              : w->isEnabled()                ? check.MinTextContrast
                                                              : check.MinDisabledContrast;
        ++check.Texts;
        check.LowestContrast = std::min(check.LowestContrast, contrast);
        if (contrast < needed)
            problems << QStringLiteral("%1%2: text contrast %3, needs %4 (at %5)")
                            .arg(Describe(w), what)
                            .arg(contrast, 0, 'f', 2)
                            .arg(needed, 0, 'f', 1)
                            .arg(Format(area));
    };

    for (QWidget* w : controls) {
        const QRect r = InWindow(w, window);
        // Inside the window and inside every parent, which would cut it off.
        if (!window.rect().contains(r))
            problems << QStringLiteral("%1 at %2 reaches out of the window").arg(Describe(w), Format(r));
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            if (!InWindow(p, window).contains(r)) {
                // The walk goes outwards, so the innermost parent that clips is named, and the
                // break keeps it to one line per control.
                problems << QStringLiteral("%1 at %2 is cut off by %3").arg(Describe(w), Format(r), Describe(p));
                break;
            }

        // The text: where it is drawn, whether it fits, and its contrast.
        for (const TControlText& text : ControlTexts(*w)) {
            // A misfit does not skip the contrast check: one text can produce both problems.
            if (!text.Misfit.isEmpty())
                problems << QStringLiteral("%1%2: %3 %4").arg(Describe(w), text.What, text.Misfit, Format(r));
            measure(w, text.Room, text.What);
        }
    }

    // No two controls on top of each other (a control inside another is no overlap).
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            // Controls that merely touch do not overlap: one at x 0 with width 10 ends at pixel 9,
            // and its neighbour may start at 10.
            const QRect overlap = InWindow(a, window).intersected(InWindow(b, window));
            if (!overlap.isEmpty())
                problems << QStringLiteral("%1 and %2 overlap at %3").arg(Describe(a), Describe(b), Format(overlap));
        }
    return problems;
}

}  // namespace quellix::test
