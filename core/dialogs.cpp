/*
 * Forwards each message, question and file prompt to the display services installed at the moment
 * of the call. Nothing is cached here, so a replaced implementation takes effect with the next
 * box.
 */
#include "core/dialogs.h"

#include "core/display_services.h"

namespace quellix {

void ShowErrorMessage(const QString& text)
{
    DisplayServices().MessageBox(mkError, text);
}

void ShowInfoMessage(const QString& text)
{
    DisplayServices().MessageBox(mkInfo, text);
}

bool ConfirmOkCancel(const QString& text)
{
    return DisplayServices().MessageBox(mkOkCancel, text);
}

bool ConfirmYesNo(const QString& text)
{
    return DisplayServices().MessageBox(mkYesNo, text);
}

bool ConfirmNoYes(const QString& text)
{
    return DisplayServices().MessageBox(mkNoYes, text);
}

void ShowErrorMessageFor(QObject* owner, const QString& text)
{
    DisplayServices().OwnedMessageBox(owner, mkError, text);
}

void ShowInfoMessageFor(QObject* owner, const QString& text)
{
    DisplayServices().OwnedMessageBox(owner, mkInfo, text);
}

bool ConfirmNoYesFor(QObject* owner, const QString& text)
{
    return DisplayServices().OwnedMessageBox(owner, mkNoYes, text);
}

bool ExecuteFileDialog(QString& fileName, const QString& filter, const QString& defaultExt, const QString& title,
                       const QString& initialDir, bool save)
{
    // The services get the extension bare: ".csv" becomes "csv", and "csv" passes unchanged.
    QString ext = defaultExt;
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    // The dialog works on a copy, because an implementation may write to its argument and still
    // return false; the caller's path changes only on acceptance.
    QString chosen = fileName;
    if (!DisplayServices().FileDialog(chosen, filter, ext, title, initialDir, save))
        return false;
    fileName = chosen;
    return true;
}

}  // namespace quellix
