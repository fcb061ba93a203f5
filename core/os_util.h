// Everything the portable code asks of the operating system, behind TOSUtil
// (the platform object comes from GetOSUtil), and the way to a global hotkey
// grabber (core/hotkey_grabber.h). The grabbing itself needs the display, so the
// GUI layer supplies it through the display services; this module only hands out
// what those services make.
#pragma once

#include "core/hotkey_grabber.h"
#include "general/date_time.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace quellix {

// An operating-system call failed where the caller must hear of it.
class EOSError : public std::runtime_error {
public:
    EOSError(const QString& message, int code = 0);
    int Code() const { return m_code; }

private:
    int m_code;
};

class TOSUtil {
public:
    TOSUtil() = default;
    virtual ~TOSUtil();
    TOSUtil(const TOSUtil&) = delete;
    TOSUtil& operator=(const TOSUtil&) = delete;

    virtual bool IsDarkTheme() = 0;
    // Perceived brightness of the window colour below one half.
    virtual bool IsDarkWindowColor();
    virtual bool IsAdmin() = 0;
    virtual QString GetUserName() = 0;
    virtual QString GetComputerName() = 0;
    // Both folders are created when missing; no trailing separator; empty on failure.
    virtual QString GetUserDataFolder() = 0;
    virtual QString GetCommonDataFolder() = 0;
    virtual QSize GetSmallIconSize() = 0;
    // 1 Monday .. 7 Sunday.
    virtual int GetFirstDayOfWeek() = 0;
    // Free bytes for this user and total bytes of the volume holding path; the outs
    // stay as they were on failure.
    virtual bool GetDiskFree(const QString& path, quint64& free, quint64& total) = 0;
    // Creates and deletes a uniquely named file in folder; a failed delete raises EOSError.
    virtual bool IsFolderWritable(const QString& folder) = 0;
    // Expands environment references; undefined names stay as written.
    virtual QString ExpandEnvironment(const QString& text) = 0;
    virtual bool GetFileTimes(const QString& fileName, TDateTime& created, TDateTime& modified,
                              qint64& size) = 0;
    // On failure both outs are 0.
    virtual bool GetMemoryStatus(quint64& available, quint64& total) = 0;
    // A document, folder, URL or program, opened as the desktop would; does not wait.
    virtual bool OpenDocument(const QString& fileName) = 0;
    // Starts playing and returns at once.
    virtual bool PlaySoundFile(const QString& fileName) = 0;
    // Starts the program again with "/restart" first and this process's other
    // parameters; does not return on success, raises EOSError otherwise.
    virtual void RestartApplication() = 0;

    // GetCommonDataFolder, then "/" + sub1 and "/" + sub2 where not empty. Creates nothing.
    QString GetDataFolder(const QString& sub1, const QString& sub2);
};

// The process-wide platform object, created on first call. Call it once on the
// main thread before any worker starts.
TOSUtil& GetOSUtil();
// Replaces the object (tests); null frees it, so the next GetOSUtil makes a new one.
void SetOSUtil(std::unique_ptr<TOSUtil> util);
void FreeOSUtil();
// Made by the platform half (core/linux, core/windows): the TPlatformOSUtil.
std::unique_ptr<TOSUtil> CreatePlatformOSUtil();

// The parameters RestartApplication starts the program with: "/restart", then
// each of `current` (without the program itself) except any "/restart" in any case.
QStringList RestartArguments(const QStringList& current);

// A new grabber from the installed display services; never null.
std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber();
// False without a display that can grab keys; callers then skip all hotkey work.
bool HotKeysSupported();

}  // namespace quellix
