// A power cut under SQLite: a VFS over the platform's default that passes every
// call through and, while recording one folder, keeps the trace of what reached
// the page cache and what a sync made durable: writes, truncations and syncs per
// file, and the folder's own entries (a file created or removed there is durable
// only once the folder is synced, as SQLite's journal removal shows). From the
// trace it builds the states a disk may be left in by a power cut at any sync:
// unsynced writes dropped, kept, kept as a prefix or a subset, or kept per 4 KiB
// block or per 512-byte sector, and the folder's pending changes kept as a prefix.
// It models one folder and no memory-mapped or shared-memory files.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

namespace quellix::test {

// One state a power cut may leave: the folder's files with their bytes.
struct TCrashState {
    // The sync the power was cut before (the trace's count of syncs before it);
    // one past the last sync for a cut after the whole trace.
    int Point = 0;
    // How the unsynced changes were kept ("dropped", "kept", "prefix", ...).
    QString Kind;
    // The marks (see Mark) made before the cut: the work that had returned.
    std::vector<int> Marks;
    std::map<QString, QByteArray> Files;  // file name in the folder -> bytes
};

class TFaultVfs {
public:
    // Registers the VFS as SQLite's default, once per process. Call it before the
    // first connection opens: the program's clock VFS wraps whatever is the default
    // then.
    static TFaultVfs& Install();
    // True when a file of the recorded folder was opened through this VFS since
    // StartRecording (proof that the connection under test goes through it).
    bool SawOpen() const;

    // Starts a trace of the folder; its files' present bytes count as durable.
    void StartRecording(const QString& folder);
    void StopRecording();
    // Puts a mark into the trace (e.g. "save 3 returned").
    void Mark(int value);
    // Syncs recorded so far (file syncs and folder syncs).
    int SyncCount() const;

    // From now on every read of a file whose path contains namePart fails as a disk's
    // would (SQLITE_IOERR_READ); an empty part ends that. Any thread.
    static void FailReads(const QString& namePart);

    // Crash states at every sync boundary of the trace and after its end, each
    // kind once, the random ones (prefix, subset, block, sector) `samples` times
    // each with their own draw from `seed`.
    std::vector<TCrashState> CrashStates(int samples, uint32_t seed) const;

    TFaultVfs(const TFaultVfs&) = delete;
    TFaultVfs& operator=(const TFaultVfs&) = delete;

private:
    TFaultVfs() = default;
};

// Writes a crash state's files into an empty folder; false when one cannot be
// written.
bool WriteCrashState(const TCrashState& state, const QString& folder);

}  // namespace quellix::test
