// The power-cut VFS; see fault_vfs.h. The trace is replayed up to a cut over a
// model of one folder: inodes with their durable bytes and pending changes, and
// the folder's durable and pending entries.
#include "support/fault_vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace quellix::test {

namespace {

// Records the order in which SQLite changes and syncs files, then works out from that order alone
// what a cut could leave. Calls enter through the functions listed in g_vfs and g_methods and go
// on to g_base; those that change or sync a file of the recorded folder also append a TOp to the
// one shared TRecorder, under its mutex. CrashStates later has Replay turn the trace into a TModel
// for each cut, and Build turn that into files. Install must run before connections open, and
// StartRecording before the work under test, since it empties the trace.
enum class TOpKind { Write, Truncate, FileSync, Create, Unlink, FolderSync, Mark };

// An operation names its file by inode, so writes stay with the file they went to even when its
// name is removed and created anew.
struct TOp {
    TOpKind Kind;
    int Inode = 0;        // Write, Truncate, FileSync, Create
    QString Name{};       // Create, Unlink
    int64_t Offset = 0;   // Write; the size for Truncate
    QByteArray Data{};    // Write
    int Value = 0;        // Mark
};

// Replay and SyncCount both number syncs by this test, so a cut point means the same place to
// both.
bool IsSync(const TOp& op)
{
    return op.Kind == TOpKind::FileSync || op.Kind == TOpKind::FolderSync;
}

// What the recorder knows while the trace runs.
struct TRecorder {
    // Guards the fields below. It is not recursive: RecordedName and InodeOf expect the caller to
    // hold it.
    std::mutex Mutex;
    bool Recording = false;
    bool SawOpen = false;
    QString Folder;
    // Counts on across recordings; it starts at 1 because 0 in TFile::Inode means untracked.
    int NextInode = 1;
    std::map<QString, int> Entries;            // the folder as the running system sees it
    std::map<int, QByteArray> Initial;         // inode -> bytes at the start (durable)
    std::map<QString, int> InitialEntries;
    std::vector<TOp> Trace;
};

TRecorder& Recorder()
{
    static TRecorder recorder;
    return recorder;
}

// Set in Install before g_vfs is registered, so the callbacks use it without a check.
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs{};

// Our file: the header SQLite sees, then the base VFS's own file.
struct TFile {
    // Must stay the first member: SQLite passes sqlite3_file pointers, and the callbacks cast them
    // back to TFile.
    sqlite3_file Base;
    char Name[512];
    int Inode;          // 0: not in the recorded folder
    bool SyncFolder;    // a new journal: its first sync syncs the folder too (unix VFS)
    // The base file lies directly behind this struct, in the room that szOsFile in Install makes
    // SQLite allocate.
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// The name within the recorded folder, or empty when the path lies elsewhere.
QString RecordedName(const TRecorder& r, const char* path)
{
    // Not recording counts as lying elsewhere, which is how Open and Delete stop tracing after
    // StopRecording.
    if (!path || !r.Recording)
        return {};
    const QFileInfo info(QString::fromUtf8(path));
    // Only direct children match: for the folder /a, /a/x.db gives x.db, while /a/b/x.db lies in
    // /a/b and gives nothing.
    if (QDir::cleanPath(info.absolutePath()) != r.Folder)
        return {};
    return info.fileName();
}

// Gives the inode to trace an operation under, or 0 for none. A late find is stored in the file,
// so the look-up is not repeated.
int InodeOf(TRecorder& r, TFile* f)
{
    if (!r.Recording)
        return 0;
    if (f->Inode == 0) {
        // Opened before the trace began: the file its name holds now.
        const QString name = RecordedName(r, f->Name);
        const auto at = r.Entries.find(name);
        if (!name.isEmpty() && at != r.Entries.end())
            f->Inode = at->second;
    }
    return f->Inode;
}

int Close(sqlite3_file* file)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xClose(f->Real());
}

// The part of a path whose files' reads fail (FailReads); empty: none.
std::mutex g_failReadsLock;
QByteArray g_failReads;

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    {
        std::lock_guard lock(g_failReadsLock);
        // The test for empty is needed because strstr finds an empty part in every name.
        if (!g_failReads.isEmpty() && std::strstr(f->Name, g_failReads.constData()))
            return SQLITE_IOERR_READ;
    }
    return f->Real()->pMethods->xRead(f->Real(), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    // The real write comes first and only a success is traced, so the trace holds no bytes that
    // the base VFS refused.
    const int rc = f->Real()->pMethods->xWrite(f->Real(), buffer, amount, offset);
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    if (rc == SQLITE_OK && InodeOf(r, f) != 0) {
        TOp op{TOpKind::Write};
        op.Inode = f->Inode;
        op.Offset = offset;
        // A deep copy, because the buffer is SQLite's and the trace is replayed long after this
        // call.
        op.Data = QByteArray(static_cast<const char*>(buffer), amount);
        r.Trace.push_back(std::move(op));
    }
    return rc;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    const int rc = f->Real()->pMethods->xTruncate(f->Real(), size);
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    if (rc == SQLITE_OK && InodeOf(r, f) != 0) {
        TOp op{TOpKind::Truncate};
        op.Inode = f->Inode;
        op.Offset = size;
        r.Trace.push_back(std::move(op));
    }
    return rc;
}

int Sync(sqlite3_file* file, int flags)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    {
        // Recorded before the call: a cut "at" the sync is a cut before it returns.
        TRecorder& r = Recorder();
        std::lock_guard lock(r.Mutex);
        if (InodeOf(r, f) != 0) {
            TOp op{TOpKind::FileSync};
            op.Inode = f->Inode;
            r.Trace.push_back(op);
            // Two entries, so a cut can also fall between them: the journal's bytes are durable
            // then, but its name in the folder may not be.
            if (f->SyncFolder)
                r.Trace.push_back(TOp{TOpKind::FolderSync});
        }
        // Cleared whether or not the file is traced, since only a journal's first sync brings the
        // folder along.
        f->SyncFolder = false;
    }
    return f->Real()->pMethods->xSync(f->Real(), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xFileSize(f->Real(), size);
}

int Lock(sqlite3_file* file, int level)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xLock(f->Real(), level);
}

int Unlock(sqlite3_file* file, int level)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xUnlock(f->Real(), level);
}

int CheckReservedLock(sqlite3_file* file, int* result)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xCheckReservedLock(f->Real(), result);
}

int FileControl(sqlite3_file* file, int op, void* arg)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xFileControl(f->Real(), op, arg);
}

int SectorSize(sqlite3_file* file)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xSectorSize(f->Real());
}

// SQLite may leave out syncs or journal work depending on these flags, so passing on the base's
// answer keeps the traced sequence true to the platform.
int DeviceCharacteristics(sqlite3_file* file)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xDeviceCharacteristics(f->Real());
}

int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xShmMap(f->Real(), page, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xShmLock(f->Real(), offset, n, flags);
}

void ShmBarrier(sqlite3_file* file)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    f->Real()->pMethods->xShmBarrier(f->Real());
}

int ShmUnmap(sqlite3_file* file, int deleteFlag)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    return f->Real()->pMethods->xShmUnmap(f->Real(), deleteFlag);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    // No memory-mapped pages: every read goes through xRead.
    (void)file;
    (void)offset;
    (void)amount;
    *out = nullptr;
    // Success with a null page is how a mapping is declined; an error code would count as a failed
    // read.
    return SQLITE_OK;
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    (void)file;
    (void)offset;
    (void)page;
    return SQLITE_OK;
}

// The initialiser is positional and must follow sqlite3_io_methods; version 3 is what makes SQLite
// look at the last two entries.
const sqlite3_io_methods g_methods = {
    3,         Close,    Read,    Write,     Truncate,   Sync,      FileSize, Lock,  Unlock,
    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap,
    Fetch,     Unfetch,
};

// Opens the base file behind ours, then ties ours to an inode: a new one if this call created the
// file, otherwise the one its name holds.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    TFile* f = reinterpret_cast<TFile*>(file);
    std::memset(f, 0, sizeof(TFile));
    if (name)
        std::strncpy(f->Name, name, sizeof(f->Name) - 1);
    TRecorder& r = Recorder();
    bool existed = true;
    if (name) {
        int exists = 0;
        // Has to be asked before xOpen, which may create the file and so hide that it was new.
        g_base->xAccess(g_base, name, SQLITE_ACCESS_EXISTS, &exists);
        existed = exists != 0;
    }
    const int rc = g_base->xOpen(g_base, name, f->Real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;  // pMethods stays null: SQLite calls no close
    f->Base.pMethods = &g_methods;
    std::lock_guard lock(r.Mutex);
    const QString recorded = RecordedName(r, name);
    if (recorded.isEmpty())
        return rc;
    r.SawOpen = true;
    // The unix VFS syncs the folder at the first sync of a journal opened to be
    // created (whether or not a file of that name was there).
    f->SyncFolder = (flags & SQLITE_OPEN_CREATE)
                    && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL)) != 0;
    if (!existed && (flags & SQLITE_OPEN_CREATE)) {
        TOp op{TOpKind::Create};
        op.Inode = r.NextInode++;
        op.Name = recorded;
        // A name that was unlinked earlier gets a fresh inode here, so the old file's bytes do not
        // turn up in the new one.
        r.Entries[recorded] = op.Inode;
        r.Trace.push_back(op);
        f->Inode = op.Inode;
    } else {
        const auto at = r.Entries.find(recorded);
        // 0 when the entries lack the name, as for a file StartRecording could not read; its
        // operations then stay out of the trace.
        f->Inode = at == r.Entries.end() ? 0 : at->second;
    }
    return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir)
{
    const int rc = g_base->xDelete(g_base, name, syncDir);
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    const QString recorded = RecordedName(r, name);
    if (rc == SQLITE_OK && !recorded.isEmpty()) {
        TOp op{TOpKind::Unlink};
        op.Name = recorded;
        // Only the name goes. The inode's operations stay in the trace, because a cut before the
        // folder sync may bring the old entry back.
        r.Entries.erase(recorded);
        r.Trace.push_back(op);
        // The folder sync is an entry of its own, so a cut just before it can still leave the file
        // in place.
        if (syncDir)
            r.Trace.push_back(TOp{TOpKind::FolderSync});
    }
    return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* result)
{
    return g_base->xAccess(g_base, name, flags, result);
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_base->xFullPathname(g_base, name, size, out);
}

void* DlOpen(sqlite3_vfs*, const char* name)
{
    return g_base->xDlOpen(g_base, name);
}

void DlError(sqlite3_vfs*, int size, char* message)
{
    g_base->xDlError(g_base, size, message);
}

void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void)
{
    return g_base->xDlSym(g_base, library, symbol);
}

void DlClose(sqlite3_vfs*, void* library)
{
    g_base->xDlClose(g_base, library);
}

int Randomness(sqlite3_vfs*, int size, char* out)
{
    return g_base->xRandomness(g_base, size, out);
}

int Sleep(sqlite3_vfs*, int microseconds)
{
    return g_base->xSleep(g_base, microseconds);
}

int CurrentTime(sqlite3_vfs*, double* out)
{
    return g_base->xCurrentTime(g_base, out);
}

int GetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_base->xGetLastError ? g_base->xGetLastError(g_base, size, out) : 0;
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_base->xCurrentTimeInt64(g_base, out);
}

// --- the replay --------------------------------------------------------------------

void Apply(QByteArray& bytes, const TOp& op)
{
    if (op.Kind == TOpKind::Truncate) {
        // Works both ways: a smaller size cuts the bytes off, a larger one fills up with zeros.
        bytes.resize(op.Offset, '\0');
        return;
    }
    const int64_t end = op.Offset + op.Data.size();
    // A write past the end leaves a gap of zeros: 2 bytes at offset 5 of a 3-byte file give 7
    // bytes, with bytes 3 and 4 zero.
    if (bytes.size() < end)
        bytes.resize(end, '\0');
    std::memcpy(bytes.data() + op.Offset, op.Data.constData(), op.Data.size());
}

// Pending points into the recorder's trace, so a model holds only while the trace is unchanged;
// CrashStates keeps the mutex for that long.
struct TInode {
    QByteArray Durable;
    std::vector<const TOp*> Pending;
};

// The model just before the trace's sync number `point` takes effect.
struct TModel {
    std::map<int, TInode> Inodes;
    std::map<QString, int> Durable;  // the folder's durable entries
    std::vector<const TOp*> PendingEntries;
    std::vector<int> Marks;
};

// Runs the trace up to the cut and sorts changes into durable and pending. Writes wait for their
// own file's sync and names for the folder's; neither sync settles the other's changes.
TModel Replay(const TRecorder& r, int point)
{
    TModel m;
    for (const auto& [inode, bytes] : r.Initial)
        m.Inodes[inode].Durable = bytes;
    m.Durable = r.InitialEntries;
    int syncs = 0;
    for (const TOp& op : r.Trace) {
        // The count rises only at syncs, and the loop stops before the chosen one applies. For
        // Write, FileSync, Write, FileSync and point 1, the first write is durable and the second
        // pending; point 2 meets no sync and runs to the end.
        if (IsSync(op) && syncs++ == point)
            break;
        switch (op.Kind) {
        case TOpKind::Write:
        case TOpKind::Truncate:
            m.Inodes[op.Inode].Pending.push_back(&op);
            break;
        case TOpKind::FileSync: {
            TInode& inode = m.Inodes[op.Inode];
            // In trace order, since a later write may cover an earlier one.
            for (const TOp* pending : inode.Pending)
                Apply(inode.Durable, *pending);
            inode.Pending.clear();
            break;
        }
        case TOpKind::Create:
        case TOpKind::Unlink:
            m.PendingEntries.push_back(&op);
            break;
        case TOpKind::FolderSync:
            for (const TOp* entry : m.PendingEntries) {
                if (entry->Kind == TOpKind::Create)
                    m.Durable[entry->Name] = entry->Inode;
                else
                    m.Durable.erase(entry->Name);
            }
            m.PendingEntries.clear();
            break;
        case TOpKind::Mark:
            m.Marks.push_back(op.Value);
            break;
        }
    }
    return m;
}

enum class TKeep { Dropped, Kept, Prefix, Subset, Block, Sector };

const char* KeepName(TKeep keep)
{
    switch (keep) {
    case TKeep::Dropped: return "dropped";
    case TKeep::Kept: return "kept";
    case TKeep::Prefix: return "prefix";
    case TKeep::Subset: return "subset";
    case TKeep::Block: return "4k-blocks";
    case TKeep::Sector: return "512-sectors";
    }
    return "?";
}

// Gives one possible content of a file after the cut. It works on a copy of the durable bytes, so
// the same model serves further draws.
QByteArray Content(const TInode& inode, TKeep keep, std::mt19937& random)
{
    QByteArray bytes = inode.Durable;
    const auto& pending = inode.Pending;
    switch (keep) {
    case TKeep::Dropped:
        return bytes;
    case TKeep::Kept:
        for (const TOp* op : pending)
            Apply(bytes, *op);
        return bytes;
    case TKeep::Prefix: {
        // Both ends are included, so a draw may equal the dropped or the kept state.
        const size_t n = std::uniform_int_distribution<size_t>(0, pending.size())(random);
        for (size_t i = 0; i < n; ++i)
            Apply(bytes, *pending[i]);
        return bytes;
    }
    case TKeep::Subset:
        // One coin per change, so a later write may survive where an earlier one is lost.
        for (const TOp* op : pending)
            if (random() & 1)
                Apply(bytes, *op);
        return bytes;
    case TKeep::Block:
    case TKeep::Sector: {
        const int unit = keep == TKeep::Block ? 4096 : 512;
        QByteArray after = bytes;
        for (const TOp* op : pending)
            Apply(after, *op);
        // The size is the old one or the new one; each unit the old or the new bytes.
        QByteArray result = (random() & 1) ? after : bytes;
        // Here the coins fall per unit, so a single large write can be torn. With 512-byte units,
        // 1024 durable bytes, 1536 after, and the longer size drawn, the units start at 0, 512 and
        // 1024.
        for (int64_t at = 0; at < result.size(); at += unit) {
            const QByteArray& from = (random() & 1) ? after : bytes;
            const int64_t n = std::min<int64_t>(unit, result.size() - at);
            QByteArray piece = from.mid(at, n);
            // mid returns fewer than n bytes where its source is shorter; in that example the
            // third unit, drawn from the durable bytes, comes back empty and becomes 512 zeros.
            piece.resize(n, '\0');
            std::memcpy(result.data() + at, piece.constData(), n);
        }
        return result;
    }
    }
    return bytes;
}

// Settles first which names the folder holds, then the bytes behind each name.
TCrashState Build(const TModel& m, int point, TKeep keep, std::mt19937& random)
{
    TCrashState state;
    state.Point = point;
    state.Kind = QString::fromLatin1(KeepName(keep));
    state.Marks = m.Marks;
    // The folder's pending changes as a journaling file system orders them: none,
    // all, or the first few.
    size_t entries = 0;
    if (keep == TKeep::Kept)
        entries = m.PendingEntries.size();
    else if (keep != TKeep::Dropped)
        entries = std::uniform_int_distribution<size_t>(0, m.PendingEntries.size())(random);
    std::map<QString, int> folder = m.Durable;
    for (size_t i = 0; i < entries; ++i) {
        const TOp* entry = m.PendingEntries[i];
        if (entry->Kind == TOpKind::Create)
            folder[entry->Name] = entry->Inode;
        else
            folder.erase(entry->Name);
    }
    // The map's order by name fixes the order of the random draws, so a run with the same trace
    // and seed repeats them.
    for (const auto& [name, inode] : folder) {
        const auto at = m.Inodes.find(inode);
        // A file created but never written, truncated or synced has no TInode and counts as empty.
        state.Files[name] = at == m.Inodes.end() ? QByteArray() : Content(at->second, keep, random);
    }
    return state;
}

}  // namespace

TFaultVfs& TFaultVfs::Install()
{
    // A function static is initialised once even when several threads call, so the VFS is not
    // registered twice.
    static TFaultVfs* vfs = [] {
        // Has to come before the registration below, after which the default would be g_vfs itself
        // and its calls would recurse.
        g_base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& v = g_vfs;
        v.iVersion = 2;
        v.szOsFile = static_cast<int>(sizeof(TFile)) + g_base->szOsFile;
        v.mxPathname = g_base->mxPathname;
        v.zName = "quellix-test-power-cut";
        v.xOpen = Open;
        v.xDelete = Delete;
        v.xAccess = Access;
        v.xFullPathname = FullPathname;
        v.xDlOpen = DlOpen;
        v.xDlError = DlError;
        v.xDlSym = DlSym;
        v.xDlClose = DlClose;
        v.xRandomness = Randomness;
        v.xSleep = Sleep;
        v.xCurrentTime = CurrentTime;
        v.xGetLastError = GetLastError;
        v.xCurrentTimeInt64 = CurrentTimeInt64;
        sqlite3_vfs_register(&g_vfs, /*makeDflt=*/1);
        return new TFaultVfs;
    }();
    return *vfs;
}

void TFaultVfs::FailReads(const QString& namePart)
{
    std::lock_guard lock(g_failReadsLock);
    g_failReads = namePart.toUtf8();
}

bool TFaultVfs::SawOpen() const
{
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    return r.SawOpen;
}

void TFaultVfs::StartRecording(const QString& folder)
{
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    r.Folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    r.Trace.clear();
    r.Entries.clear();
    r.Initial.clear();
    r.SawOpen = false;
    const QDir dir(r.Folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        // A file that cannot be read gets no inode.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const int inode = r.NextInode++;
        r.Initial[inode] = file.readAll();
        r.Entries[name] = inode;
    }
    // A copy, because Entries changes as the trace runs while Replay needs the folder as it began.
    r.InitialEntries = r.Entries;
    r.Recording = true;
}

// Leaves the trace and the initial bytes in place, so SyncCount and CrashStates still work
// afterwards.
void TFaultVfs::StopRecording()
{
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    r.Recording = false;
}

void TFaultVfs::Mark(int value)
{
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    TOp op{TOpKind::Mark};
    op.Value = value;
    r.Trace.push_back(op);
}

int TFaultVfs::SyncCount() const
{
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    return static_cast<int>(std::count_if(r.Trace.begin(), r.Trace.end(), IsSync));
}

std::vector<TCrashState> TFaultVfs::CrashStates(int samples, uint32_t seed) const
{
    // Called before the lock is taken, because SyncCount locks the same mutex.
    const int points = SyncCount();
    TRecorder& r = Recorder();
    std::lock_guard lock(r.Mutex);
    std::mt19937 random(seed);
    std::vector<TCrashState> states;
    // The last point is the end of the trace. With 3 syncs and 5 samples this gives 4 * (2 + 5 *
    // 4) = 88 states.
    for (int point = 0; point <= points; ++point) {
        const TModel model = Replay(r, point);
        // Neither kind draws from random, so one of each per point is enough.
        for (TKeep keep : {TKeep::Dropped, TKeep::Kept})
            states.push_back(Build(model, point, keep, random));
        for (int i = 0; i < samples; ++i)
            for (TKeep keep : {TKeep::Prefix, TKeep::Subset, TKeep::Block, TKeep::Sector})
                states.push_back(Build(model, point, keep, random));
    }
    return states;
}

bool WriteCrashState(const TCrashState& state, const QString& folder)
{
    // Files in the folder that the state does not name are left alone; a failure returns with the
    // earlier files already written.
    for (const auto& [name, bytes] : state.Files) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

}  // namespace quellix::test
