// Form translation; see form_translation.h.
#include "gui/form_translation.h"

#include "general/lang.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/string_tree.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QTabWidget>
#include <algorithm>

namespace quellix {

namespace {

// What a header caption needs beside its text: the sort glyph drawn at its right.
constexpr int kSortGlyphRoom = 16;

// Dynamic properties of each translated text slot ("text", "title", "tab3", ...):
// the language key it shows and the very text last written for it.
QByteArray KeyProperty(const QByteArray& slot)
{
    return QByteArrayLiteral("quellixKey.") + slot;
}

QByteArray ShownProperty(const QByteArray& slot)
{
    return QByteArrayLiteral("quellixShown.") + slot;
}

// The key of a text met for the first time, or set anew by the window's code since
// the last translation: the text itself when it is an English key (the windows'
// own literals), else the key the reverse table gives (a text the code translated).
QString KeyOfNewText(const QString& text)
{
    QString key = text;
    QString suffix;
    // The table's keys carry no trailing ellipsis (see TLanguage::Translate).
    if (key.endsWith(QLatin1String("..."))) {
        key.chop(3);
        suffix = QStringLiteral("...");
    }
    return Lang().KeyOf(key) + suffix;
}

// The slot's text in the current language. A text this function wrote and nobody
// changed since keeps the key it was written for, so a translation that two keys
// share can never turn into the other key on the next switch.
QString T(QObject* owner, const QByteArray& slot, const QString& shown)
{
    if (shown.isEmpty())
        return shown;
    const QVariant known = owner->property(ShownProperty(slot).constData());
    const QString key = known.isValid() && known.toString() == shown
        ? owner->property(KeyProperty(slot).constData()).toString()
        : KeyOfNewText(shown);
    // By key: the base class's look-up, without the reverse table.
    const QString text = Lang().TLanguage::Translate(key);
    owner->setProperty(KeyProperty(slot).constData(), key);
    owner->setProperty(ShownProperty(slot).constData(), text);
    return text;
}

QByteArray IndexedSlot(const char* kind, int index)
{
    return QByteArray(kind) + QByteArray::number(index);
}

// Windows of these kinds are translated; popups, tooltips and the like are not.
bool IsTranslatedWindow(const QWidget* w)
{
    if (!w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return !w->inherits("quellix::TfmTaskbar");
    default:
        return false;
    }
}

}  // namespace

int TranslationMark(const QObject* form)
{
    return form->property(kTranslationMark).toInt();
}

void SetTranslationMark(QObject* form, int mark)
{
    form->setProperty(kTranslationMark, mark);
}

void TranslateControl(QObject* component)
{
    if (component->property(kNoTranslate).toBool())
        return;
    if (auto* action = qobject_cast<QAction*>(component)) {
        if (action->isSeparator())
            return;
        // An explicit hint differs from the text Qt derives it from.
        QString plain = action->text();
        plain.remove(QLatin1Char('&'));
        const QString tip = action->toolTip();
        action->setText(T(action, "text", action->text()));
        if (!tip.isEmpty() && tip != plain)
            action->setToolTip(T(action, "tip", tip));
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(component))
        group->setTitle(T(group, "title", group->title()));
    else if (auto* edit = qobject_cast<QLineEdit*>(component))
        edit->setPlaceholderText(T(edit, "placeholder", edit->placeholderText()));
    else if (auto* combo = qobject_cast<QComboBox*>(component)) {
        const QSignalBlocker block(combo);
        const int index = combo->currentIndex();
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, T(combo, IndexedSlot("item", i), combo->itemText(i)));
        combo->setCurrentIndex(index);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(component)) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, T(tabs, IndexedSlot("tab", i), tabs->tabText(i)));
    } else if (auto* tree = dynamic_cast<TSmartStringTree*>(component)) {
        // One relayout of the header for all its captions. A caption longer in this
        // language than its column is wide widens the column (room for the sort
        // glyph included); a column is never made narrower.
        TVirtualTreeColumns& columns = tree->Header().Columns();
        const QFontMetrics metrics(tree->Header().Font());
        columns.BeginUpdate();
        for (int i = 0; i < columns.Count(); ++i) {
            TVirtualTreeColumn* column = columns[i];
            column->SetText(T(tree, IndexedSlot("column", i), column->Text()));
            const int needed = metrics.horizontalAdvance(column->Text()) + 2 * column->Margin() +
                               column->Spacing() + kSortGlyphRoom;
            if (column->Width() < needed)
                column->SetWidth(std::min(needed, column->MaxWidth()));
        }
        columns.EndUpdate();
    }
    // Then any widget's own text.
    if (auto* label = qobject_cast<QLabel*>(component))
        label->setText(T(label, "text", label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(component))
        button->setText(T(button, "text", button->text()));
    if (auto* widget = qobject_cast<QWidget*>(component); widget && widget->isWindow()
                                                          && !qobject_cast<QMenu*>(widget))
        widget->setWindowTitle(T(widget, "windowTitle", widget->windowTitle()));
}

void TranslateControls(QObject* component)
{
    TranslateControl(component);
    // A copy: translating never adds or removes children, but be safe anyway.
    const QObjectList children = component->children();
    for (QObject* child : children)
        TranslateControls(child);
}

// --- the Show handler -------------------------------------------------------------------

TFormTranslator::TFormTranslator(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

TFormTranslator::~TFormTranslator()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void TFormTranslator::TranslateForm(QWidget* form)
{
    if (TranslationMark(form) < 2) {
        TranslateControls(form);
        SetTranslationMark(form, 2);
    }
}

bool TFormTranslator::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!IsTranslatedWindow(widget))
        return false;
    const bool first = !widget->property("quellixFormSeen").toBool();
    TranslateForm(widget);
    if (first) {
        widget->setProperty("quellixFormSeen", true);
        if (OnFormAdded)
            OnFormAdded(widget);
        if (OnFormRemoved)
            connect(widget, &QObject::destroyed, this, [this, widget] {
                if (OnFormRemoved)
                    OnFormRemoved(widget);
            });
    }
    return false;
}

void TranslateOpenForms(const QWidget* except)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* form : windows) {
        // Windows never shown yet get the new language at their first showing.
        if (form == except || !IsTranslatedWindow(form) || TranslationMark(form) == 0)
            continue;
        TranslateControls(form);
        SetTranslationMark(form, 2);
        // Texts a window builds itself (captions with figures, formatted lines) are
        // no keys: the window sets them again on this event.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(form, &change);
    }
}

}  // namespace quellix
