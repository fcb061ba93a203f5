// The program-wide translation of windows and the one-window-per-class rule.
// Every window is translated through the language table once, before it is first
// shown; a window's texts are set in English by its own code and never translated
// there. ShowFormOfClass opens the windows of the tray menu: at most one per class.
#pragma once

#include "gui/form_placement.h"
#include "gui/pass_prompt.h"

#include <QObject>
#include <QWidget>
#include <functional>
#include <utility>

namespace quellix {

// Dynamic property holding a window's translation mark: absent or 0 when created,
// 1 to be translated again at its next showing, 2 once translated.
inline constexpr const char* kTranslationMark = "quellixTranslationMark";
// Dynamic property, true on objects whose texts are data (language names), never
// passed through the table.
inline constexpr const char* kNoTranslate = "quellixNoTranslate";

int TranslationMark(const QObject* form);
void SetTranslationMark(QObject* form, int mark);

// The texts of one object, by kind: action text; group title; edit hint; every
// combo item (selection kept); every tab caption; every header caption of a tree;
// then any widget's own text or window title.
void TranslateControl(QObject* component);
// The object and, depth first in ownership order, everything it owns.
// Translation goes by key: each text slot remembers the key it was first set from
// (a window's English literal), so switching back and forth never depends on
// mapping a shown text back to its key.
void TranslateControls(QObject* component);
// After a language switch: every window already translated once (shown or hidden)
// but `except` is translated again, then receives QEvent::LanguageChange to renew
// the texts it composes itself.
void TranslateOpenForms(const QWidget* except = nullptr);

// The handler of windows being shown: translates each one whose mark is below 2
// before it becomes visible, and tells the owner of windows appearing and going.
// Popups, tooltips and the taskbar mini window are left alone.
class TFormTranslator : public QObject {
    Q_OBJECT
public:
    explicit TFormTranslator(QObject* parent = nullptr);
    ~TFormTranslator() override;

    // A window is about to be shown for the first time (after its translation).
    std::function<void(QWidget*)> OnFormAdded;
    // A window that was shown is being destroyed.
    std::function<void(QWidget*)> OnFormRemoved;

    // Runs the translation step as the Show handler does; tests and windows that
    // switch language call it directly.
    static void TranslateForm(QWidget* form);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Brings the open window of class T to the front, or, after the application
// password when askPassword is set, creates one (freed when closed) and shows it.
// Null when the password was refused.
template <class T, class... Args>
T* ShowFormOfClass(bool askPassword, Args&&... args)
{
    if (T* open = FindForm<T>()) {
        BringToFront(open);
        return open;
    }
    if (askPassword && !TfmPassPrompt::CheckPassword())
        return nullptr;
    auto* form = new T(std::forward<Args>(args)...);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

}  // namespace quellix
