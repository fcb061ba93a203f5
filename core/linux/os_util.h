// The Linux TPlatformOSUtil. Stand-ins for the Windows services: the freedesktop
// settings portal for the theme, XDG folders, xdg-open, a sound player found on
// PATH, exec for the restart. No operation goes through a shell.
#pragma once

#include "core/os_util.h"

#include <optional>

class QDBusConnection;

namespace quellix {

class TPlatformOSUtil : public TOSUtil {
public:
    // How long the theme query waits for the portal; a portal that never answers
    // would otherwise block the caller for D-Bus's default 25 s.
    static constexpr int kPortalTimeoutMs = 500;

    bool IsDarkTheme() override;
    bool IsAdmin() override;
    QString GetUserName() override;
    QString GetComputerName() override;
    QString GetUserDataFolder() override;
    QString GetCommonDataFolder() override;
    QSize GetSmallIconSize() override;
    int GetFirstDayOfWeek() override;
    bool GetDiskFree(const QString& path, quint64& free, quint64& total) override;
    bool IsFolderWritable(const QString& folder) override;
    QString ExpandEnvironment(const QString& text) override;
    bool GetFileTimes(const QString& fileName, TDateTime& created, TDateTime& modified, qint64& size) override;
    bool GetMemoryStatus(quint64& available, quint64& total) override;
    bool OpenDocument(const QString& fileName) override;
    bool PlaySoundFile(const QString& fileName) override;
    void RestartApplication() override;

    // The portal's "color-scheme" (0 no preference, 1 dark, 2 light) on `bus`;
    // nothing when there is no bus, no portal or no answer within timeoutMs.
    static std::optional<uint> ReadPortalColorScheme(const QDBusConnection& bus, int timeoutMs);
    // The players PlaySoundFile tries, first found on PATH wins.
    static QStringList SoundPlayers();
};

}  // namespace quellix
