// Starting Quellix with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/Quellix.desktop) that runs the program with "/auto".
// Per user, like the rest of the program's data on Linux; needs no elevation.
#pragma once

#include <QString>

namespace quellix {

class TAutoStart {
public:
    // Empty arguments mean the running program and the user's autostart folder,
    // both looked up when needed.
    explicit TAutoStart(const QString& programPath = QString(), const QString& autostartFolder = QString());

    // True when the entry file exists (its content is not examined).
    bool Enabled() const;
    // Writes or removes the entry; nothing happens when the state is already the
    // wanted one. Raises EOSError when the file cannot be written or removed.
    void SetEnabled(bool value);

    QString EntryPath() const;
    // The entry's text for the given program.
    static QString DesktopEntry(const QString& programPath);
    // One argument of an Exec line, quoted and escaped as the desktop-entry
    // format requires (backslash, quote, dollar, backquote and '%' included).
    static QString QuoteExecArgument(const QString& argument);

private:
    QString ProgramPath() const;

    QString m_programPath;
    QString m_folder;
};

// The program's autostart object, created on first use.
TAutoStart& AutoStart();
void FreeAutoStart();

}  // namespace quellix
