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
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>

namespace quellix {

namespace {

QString T(const QString& text)
{
    return text.isEmpty() ? text : Lang().Translate(text);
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
        action->setText(T(action->text()));
        if (!tip.isEmpty() && tip != plain)
            action->setToolTip(T(tip));
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(component))
        group->setTitle(T(group->title()));
    else if (auto* edit = qobject_cast<QLineEdit*>(component))
        edit->setPlaceholderText(T(edit->placeholderText()));
    else if (auto* combo = qobject_cast<QComboBox*>(component)) {
        const QSignalBlocker block(combo);
        const int index = combo->currentIndex();
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, T(combo->itemText(i)));
        combo->setCurrentIndex(index);
    } else if (auto* tree = dynamic_cast<TSmartStringTree*>(component)) {
        // One relayout of the header for all its captions.
        TVirtualTreeColumns& columns = tree->Header().Columns();
        columns.BeginUpdate();
        for (int i = 0; i < columns.Count(); ++i)
            columns[i]->SetText(T(columns[i]->Text()));
        columns.EndUpdate();
    }
    // Then any widget's own text.
    if (auto* label = qobject_cast<QLabel*>(component))
        label->setText(T(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(component))
        button->setText(T(button->text()));
    if (auto* widget = qobject_cast<QWidget*>(component); widget && widget->isWindow()
                                                          && !qobject_cast<QMenu*>(widget))
        widget->setWindowTitle(T(widget->windowTitle()));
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

}  // namespace quellix
