// The program's message boxes (caption "Quellix") and its open/save file dialog.
// Callers pass texts already translated. The windows themselves come from the
// display services the GUI installs; headless runs log the text and answer
// false (cancel, no, not accepted).
#pragma once

#include <QString>

class QObject;

namespace quellix {

void ShowErrorMessage(const QString& text);
void ShowInfoMessage(const QString& text);
// True when OK was chosen.
bool ConfirmOkCancel(const QString& text);
// True when Yes was chosen.
bool ConfirmYesNo(const QString& text);
// True when Yes was chosen; No is the default, for a question whose Yes loses data.
bool ConfirmNoYes(const QString& text);
// The same boxes belonging to owner, the window that asks (a widget of it will do),
// centred on it; a null owner leaves the choice to the display, as above.
void ShowErrorMessageFor(QObject* owner, const QString& text);
void ShowInfoMessageFor(QObject* owner, const QString& text);
bool ConfirmNoYesFor(QObject* owner, const QString& text);

// An open dialog (the file must exist) or a save dialog (asks before overwriting).
// filter: description and pattern pairs separated by '|', e.g. "DB3|*.DB3";
// defaultExt with or without its leading dot; empty title or initialDir keep the
// defaults. On acceptance fileName becomes the chosen path; otherwise it is unchanged.
bool ExecuteFileDialog(QString& fileName, const QString& filter, const QString& defaultExt, const QString& title,
                       const QString& initialDir, bool save);

}  // namespace quellix
