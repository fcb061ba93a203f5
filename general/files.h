// Small file-system helpers the modules share: the file name part of a recorded
// path, and the private folders the program keeps its data in, synced when made.
// Nothing here reads or writes file contents.
#pragma once

#include <QString>

namespace quellix {

// Everything after the last backslash, slash or colon, so that a path recorded on
// any system keeps its file name ("C:\\Apps\\x.exe" and "/usr/bin/x" alike).
QString FileBase(const QString& path);

// Creates the folder and every missing folder above it, each with mode 0700 (as the
// XDG base directories ask); folders that exist keep their mode. Throws
// std::system_error, with the errno and the folder named, when a level cannot be
// made or the path exists but is no folder. Each level it makes is synced to the
// disk together with its parent's entry for it, once, when it is made.
void MakePrivateFolder(const QString& folder);

// Syncs the folder's entries to the disk (a file created, renamed or removed in it
// survives a power cut only after this). Throws std::system_error when the folder
// cannot be opened or synced; a file system that cannot sync folders counts as done.
void SyncFolder(const QString& folder);

}  // namespace quellix
