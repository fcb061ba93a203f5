// The private copies of the usage database: the full check's and the one the copy of
// a damaged file's rows reads, beside the file or among the temporary files. A copy
// is held (an exclusive lock on it) for as long as it is in use, from just after it
// is made, and a start removes the copies no running copy of the program holds: what
// a run killed while it used them left. What goes into a copy, and how it is read,
// is the check's and the salvage's.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QTemporaryFile;

namespace quellix {

class TPrivateCopyHold {
public:
    // Holds the file open as fd (which the hold duplicates: fd may be closed).
    explicit TPrivateCopyHold(int fd);
    ~TPrivateCopyHold();
    TPrivateCopyHold(const TPrivateCopyHold&) = delete;
    TPrivateCopyHold& operator=(const TPrivateCopyHold&) = delete;

    // Whether the lock was had, and path still names the file held: a start's
    // RemoveLeftCopies may take a copy between its making and its lock.
    bool Holds(const QString& path) const;

private:
    int m_fd;
    bool m_locked = false;
};

// A new private copy made from a QTemporaryFile pattern, open and held; another is
// made when a start removed the first before it was held. Empty (File null) when
// none could be made, with why in error.
struct THeldCopy {
    std::unique_ptr<QTemporaryFile> File;
    std::unique_ptr<TPrivateCopyHold> Hold;
};
THeldCopy MakeHeldCopy(const QString& pattern, QString& error);
// Tests: runs between a copy's making and its hold, with its path.
void SetCopyMadeHook(std::function<void(const QString& path)> hook);

// Removes the private copies (and their journals) in folder that no running copy of
// the program holds: what a run killed while it used them left. Only the user's own.
void RemoveLeftCopies(const QString& folder);

}  // namespace quellix
