// The application password: the prompt that guards Exit, the settings and the usage
// data's backup, reset and restore, and the two-step entry that sets it. The password
// itself lives in the settings as a salted hash (TSettings::CheckUserPassword).
#pragma once

#include "gui/base_dialog.h"

namespace quellix {

class TLabeledEdit;
class TSvgPaintBox;

class TfmPassPrompt : public TfmBaseDialog {
    Q_OBJECT
public:
    explicit TfmPassPrompt(QWidget* owner = nullptr);

    TLabeledEdit* lePassword() const { return m_lePassword; }

    // Shows the prompt modally with caption as the field's label; true with the text
    // typed when the user confirmed with OK.
    static bool Prompt(const QString& caption, QString& password);
    // True when no password is set or the right one was given. Cancel answers false
    // without a message; a wrong entry shows "The password is incorrect" first.
    // A false answer means the calling action stops.
    static bool CheckPassword();
    // Asks for a new password twice and stores it (an empty pair removes it). A
    // settings save failure passes to the caller.
    static void SetPassword();

private:
    TSvgPaintBox* m_pbPassword;
    TLabeledEdit* m_lePassword;
};

}  // namespace quellix
