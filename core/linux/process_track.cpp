// The Linux collector over the flow helper: where the helper lives, how it is
// started (empty environment, its own pipes, nothing else inherited), the records it
// writes turned into table connections, and its restart with back-off when it dies.
// The helper's own work (sock_diag, capture, /proc) is in flowhelper/.
#include "core/linux/process_track.h"

#include "general/date_time.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/log.h"
#include "wire/flow_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <endian.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/netlink.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <cstring>
#include <stdexcept>

namespace quellix {

namespace {

bool HexBytes(std::string_view hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The blank-separated fields of one record line.
class TFields {
public:
    explicit TFields(const std::string& line) : m_p(line.data()), m_end(line.data() + line.size()) {}

    bool Word(std::string_view& word)
    {
        while (m_p < m_end && *m_p == ' ')
            ++m_p;
        const char* start = m_p;
        while (m_p < m_end && *m_p != ' ')
            ++m_p;
        word = std::string_view(start, static_cast<size_t>(m_p - start));
        return !word.empty();
    }
    template <typename T>
    bool Number(T& value)
    {
        std::string_view word;
        if (!Word(word))
            return false;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        return ec == std::errc() && end == word.data() + word.size();
    }

private:
    const char* m_p;
    const char* m_end;
};

bool AddrFromHex(std::string_view hex, TIPAddr& addr)
{
    std::string bytes;
    if (!HexBytes(hex, bytes) || (bytes.size() != 4 && bytes.size() != 16))
        return false;
    addr = TIPAddr();
    addr.AddrType = bytes.size() == 4 ? atIPv4 : atIPv6;
    memcpy(addr.V6.Bytes, bytes.data(), bytes.size());
    return true;
}

}  // namespace

// --- where the helper is ------------------------------------------------------------

QString FlowHelperPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QString::fromLatin1(flow::kHelperName);
    for (const QString& candidate : {dir + QLatin1Char('/') + name, dir + QStringLiteral("/../libexec/") + name}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return {};
}

// --- the counting rule --------------------------------------------------------------

bool IsCountedConnection(const TIPAddr& local, const TIPAddr& remote)
{
    TCustomRanges& ranges = UserRanges();
    if (ranges.HasRanges.load(std::memory_order_acquire))
        return !(ranges.Contains(local) && ranges.Contains(remote));
    if (local.AddrType == atIPv6 && remote.AddrType == atIPv6
        && memcmp(local.V6.Bytes, remote.V6.Bytes, 8) == 0)
        return false;
    return IsPublicAddr(local) || IsPublicAddr(remote);
}

// --- records into the table ---------------------------------------------------------

void TFlowBook::HelperRestarted()
{
    // A new helper announces every owner again; the table's own entries keep their
    // image paths.
    m_owners.clear();
    for (auto& [cookie, socket] : m_sockets)
        socket.Restarted = true;
    m_sweepPending = !m_sockets.empty();
}

void TFlowBook::Book(uint64_t cookie, TSocket& socket, uint64_t in, uint64_t out, TProcessDict& dict)
{
    const bool grew = in > socket.LastIn || out > socket.LastOut;
    if (!socket.Counted || !grew) {
        // A total that went down is the new base, as in the table itself.
        socket.LastIn = in;
        socket.LastOut = out;
        return;
    }
    // The program's own connections go to its own process, where booked traffic goes.
    TProcessItem* process = socket.Own ? OwnProcessItem(dict) : dict.Find(socket.Owner);
    if (!process) {
        const auto owner = m_owners.find(socket.Owner);
        if (owner == m_owners.end() || owner->second.Path.isEmpty())
            return;  // no image: the event is lost, as an owner the system will not name
        auto item = std::make_unique<TProcessItem>();
        item->PID = socket.Owner.PID;
        item->StartTime = socket.Owner.StartTime;
        item->ImagePath = owner->second.Path;
        item->Description = FileBase(owner->second.Path);
        process = dict.Add(std::move(item));
    }
    auto& connection = process->Connections[cookie];
    if (!connection) {
        // New to the table, or dropped by it after a silent minute while the socket
        // lived on: counting goes on from the totals booked last.
        connection = std::make_unique<TConnectionItem>(nullptr, socket.Endpoints, TConnectionStart::csExisting);
        connection->Update(socket.LastIn, socket.LastOut);
    }
    // The book's base is the one that counts (a restarted capture begins at zero).
    connection->LastIn = socket.LastIn;
    connection->LastOut = socket.LastOut;
    connection->Update(in, out);
    socket.LastIn = in;
    socket.LastOut = out;
}

bool TFlowBook::ReadEnd(const std::string& line, TStats& stats)
{
    TFields in(line);
    std::string_view kind;
    if (!in.Word(kind) || kind != "E")
        return false;
    in.Number(stats.Unattributed);
    in.Number(stats.Dropped);
    // A helper older than this total leaves it out.
    in.Number(stats.BirthsMissed);
    in.Number(stats.NewAsked);
    in.Number(stats.NewPassed);
    in.Number(stats.Searches);
    in.Number(stats.SearchMs);
    in.Number(stats.CloseLosses);
    in.Number(stats.LostConnections);
    in.Number(stats.LostBytes);
    stats.Held = 0;
    in.Number(stats.Held);
    return true;
}

void TFlowBook::Apply(const std::vector<std::string>& lines, TProcessDict& dict)
{
    for (const std::string& line : lines) {
        TFields in(line);
        std::string_view kind;
        if (!in.Word(kind))
            continue;
        if (kind == "P") {
            uint32_t pid = 0;
            uint64_t start = 0;
            std::string_view hex;
            std::string path;
            if (in.Number(pid) && in.Number(start) && in.Word(hex) && HexBytes(hex, path))
                m_owners[TProcessKey(pid, start)].Path = QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
        } else if (kind == "F") {
            uint32_t pid = 0;
            uint64_t start = 0;
            if (in.Number(pid) && in.Number(start))
                m_owners.erase(TProcessKey(pid, start));
        } else if (kind == "O") {
            uint64_t cookie = 0;
            unsigned proto = 0;
            uint32_t pid = 0;
            uint64_t start = 0;
            std::string_view local;
            std::string_view remote;
            unsigned localPort = 0;
            unsigned remotePort = 0;
            int existing = 0;
            uint64_t totalIn = 0;
            uint64_t totalOut = 0;
            if (!(in.Number(cookie) && in.Number(proto) && in.Number(pid) && in.Number(start) && in.Word(local)
                  && in.Number(localPort) && in.Word(remote) && in.Number(remotePort) && in.Number(existing)
                  && in.Number(totalIn) && in.Number(totalOut))
                || (proto != 6 && proto != 17))
                continue;
            TConnectionEndpoints ends;
            if (!AddrFromHex(local, ends.LocalAddr) || !AddrFromHex(remote, ends.RemoteAddr))
                continue;
            ends.LocalPort = static_cast<uint16_t>(localPort);
            ends.Protocol = static_cast<uint8_t>(proto);
            if (proto == 6) {
                ends.RemotePort = static_cast<uint16_t>(remotePort);
            } else {
                // A UDP connection has no remote end.
                ends.RemoteAddr = TIPAddr();
            }
            auto it = m_sockets.find(cookie);
            if (it != m_sockets.end() && it->second.Restarted) {
                // Seen by the helper before it was restarted: TCP totals go on from
                // where they were; the capture's UDP totals begin again at zero.
                it->second.Restarted = false;
                if (proto == 17) {
                    it->second.LastIn = 0;
                    it->second.LastOut = 0;
                }
                Book(cookie, it->second, totalIn, totalOut, dict);
                continue;
            }
            // A second open for a socket the book holds changes nothing: taking it
            // would replace the owner and the base and book the totals again.
            if (it != m_sockets.end())
                continue;
            TSocket socket;
            socket.Owner = TProcessKey(pid, start);
            socket.Own = pid == static_cast<uint32_t>(QCoreApplication::applicationPid());
            socket.Endpoints = ends;
            socket.Counted = proto == 17 || IsCountedConnection(ends.LocalAddr, ends.RemoteAddr);
            // Open before counting began: what it carried until now is not ours to book.
            if (existing) {
                socket.LastIn = totalIn;
                socket.LastOut = totalOut;
            }
            it = m_sockets.emplace(cookie, socket).first;
            Book(cookie, it->second, totalIn, totalOut, dict);
        } else if (kind == "U" || kind == "C") {
            uint64_t cookie = 0;
            uint64_t totalIn = 0;
            uint64_t totalOut = 0;
            if (!(in.Number(cookie) && in.Number(totalIn) && in.Number(totalOut)))
                continue;
            const auto it = m_sockets.find(cookie);
            if (it == m_sockets.end())
                continue;
            Book(cookie, it->second, totalIn, totalOut, dict);
            // The table keeps the connection until its purge; the book forgets it.
            if (kind == "C")
                m_sockets.erase(it);
        }
    }
    if (m_sweepPending) {
        m_sweepPending = false;
        // What a restarted helper did not list is gone (or has no owner to see).
        for (auto it = m_sockets.begin(); it != m_sockets.end();)
            it = it->second.Restarted ? m_sockets.erase(it) : std::next(it);
    }
}

// --- the helper process -------------------------------------------------------------

class TPlatformProcessCollector::THelperProcess {
public:
    // stopEvent: readable once the collector is told to stop; every wait ends then.
    explicit THelperProcess(int stopEvent) : m_stopEvent(stopEvent) {}
    ~THelperProcess() { Stop(); }

    // What the helper's ready line says.
    struct THello {
        bool Capture = false;
        bool AtBirth = false;
        std::string Why;  // why owners are searched in /proc
        std::string AcceptedWay;  // the tracing program for accepted sockets, or empty
        std::string AcceptedWhy;  // why accepted sockets' owners are searched in /proc
    };

    // Starts the program with an empty environment, standard input and output on
    // pipes and standard error shared, and returns without waiting for it, with
    // these arguments.
    bool Spawn(const QString& path, const std::vector<const char*>& arguments)
    {
        // Its input is a socket, not a pipe: a request written after the helper died
        // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the program.
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0)
            return false;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The helper starts with default signal handling and nothing blocked.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const QByteArray file = QFile::encodeName(path);
        std::vector<char*> argv{const_cast<char*>(file.constData())};
        for (const char* argument : arguments)
            argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, file.constData(), &actions, &attr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        if (rc != 0) {
            m_pid = 0;
            Stop();
            return false;
        }
        m_pid = pid;
        return true;
    }

    // Waits for its ready line while it says it is at work, up to silenceMs of
    // silence; false (the helper ended) when it ended, hung, said something else or
    // a stop came.
    bool ReadHello(int silenceMs, THello& hello)
    {
        std::string line;
        if (!ReadLine(line, silenceMs)) {
            Stop();
            return false;
        }
        TFields fields(line);
        std::string_view kind;
        int version = 0;
        int canCapture = 0;
        int atBirth = 0;
        std::string_view why;
        if (!(fields.Word(kind) && kind == "Q" && fields.Number(version) && version == flow::kProtocolVersion
              && fields.Number(canCapture) && fields.Number(atBirth) && fields.Word(why))) {
            Stop();
            return false;
        }
        hello.Capture = canCapture == 1;
        hello.AtBirth = atBirth == 1;
        if (why == "-" || !HexBytes(why, hello.Why))
            hello.Why.clear();
        // A helper that leaves these out searches for accepted sockets' owners.
        std::string_view acceptedWay;
        std::string_view acceptedWhy;
        if (fields.Word(acceptedWay) && acceptedWay != "-")
            hello.AcceptedWay = std::string(acceptedWay);
        if (fields.Word(acceptedWhy) && acceptedWhy != "-" && !HexBytes(acceptedWhy, hello.AcceptedWhy))
            hello.AcceptedWhy.clear();
        return true;
    }

    // Asks for one poll and collects its records up to the end line, whose totals go
    // to `stats`, however long that takes while the helper says it is at work; false
    // after silenceMs of silence, or at once when the helper ended or a stop came.
    bool Ask(std::vector<std::string>& records, TFlowBook::TStats& stats, int silenceMs)
    {
        static const char request = 'p';
        if (send(m_in, &request, 1, MSG_NOSIGNAL) != 1)
            return false;
        ++m_unanswered;
        std::string line;
        while (ReadLine(line, silenceMs)) {
            if (TFlowBook::ReadEnd(line, stats)) {
                --m_unanswered;
                records.insert(records.end(), std::make_move_iterator(m_partial.begin()),
                               std::make_move_iterator(m_partial.end()));
                m_partial.clear();
                return true;
            }
            m_partial.push_back(line);
        }
        // A stop came, or the helper ended or fell silent: what it said of this answer
        // so far is kept for the stop, which reads the rest.
        return false;
    }

    // Closing its input ends the helper, which answers once more first: with `last`
    // and `stats`, the records of every answer it still owes (one that a stop
    // interrupted, then its last, which books what it held for owners not known yet
    // as unattributed) go to `last`, and the totals of the last end line read to
    // `stats`. The whole stop has one bound, stopMs, however much the helper writes
    // meanwhile: on a busy machine its last answer comes seconds late (it is not
    // run, or it is at a step of its search), and a hung one says nothing at all. It
    // is killed only once its last answer is read, or when the bound is through.
    // Without `last`, it is given a second to end. True when every answer owed was
    // read.
    bool Stop(std::vector<std::string>* last = nullptr, TFlowBook::TStats* stats = nullptr, int stopMs = 0)
    {
        const bool answers = last && stats && m_pid > 0 && m_out >= 0;
        const uint64_t until = GetTickCount64() + static_cast<uint64_t>(answers ? stopMs : 1000);
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
        int owed = m_unanswered + 1;
        if (answers) {
            last->insert(last->end(), std::make_move_iterator(m_partial.begin()),
                         std::make_move_iterator(m_partial.end()));
            std::string line;
            while (owed > 0 && ReadLineBy(line, until)) {
                if (TFlowBook::ReadEnd(line, *stats))
                    --owed;
                else
                    last->push_back(line);
            }
        }
        m_partial.clear();
        m_unanswered = 0;
        if (m_pid > 0) {
            int status = 0;
            bool ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            while (!ended && GetTickCount64() < until) {
                usleep(10000);
                ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            }
            if (!ended) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        m_pid = 0;
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
        m_buffer.clear();
        return answers && owed == 0;
    }

    int Pid() const { return m_pid; }

private:
    // The helper's next line, progress lines skipped; false when it ended, sent
    // nothing at all for silenceMs (any byte is progress) or a stop came.
    bool ReadLine(std::string& line, int silenceMs)
    {
        while (ReadAnyLine(line, silenceMs, 0))
            if (line != "K")
                return true;
        return false;
    }

    // The same by `until` (GetTickCount64) at the latest, however much the helper
    // writes meanwhile, also after a stop: its last answer is read then.
    bool ReadLineBy(std::string& line, uint64_t until)
    {
        while (ReadAnyLine(line, 0, until))
            if (line != "K")
                return true;
        return false;
    }

    // until 0: silenceMs of silence from the last byte read, and a stop, end the wait.
    bool ReadAnyLine(std::string& line, int silenceMs, uint64_t until)
    {
        const bool stopEnds = until == 0;
        uint64_t deadline = stopEnds ? GetTickCount64() + static_cast<uint64_t>(silenceMs) : until;
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line.assign(m_buffer, 0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            const uint64_t now = GetTickCount64();
            if (now >= deadline)
                return false;
            pollfd fds[2] = {{m_out, POLLIN, 0}, {stopEnds ? m_stopEvent : -1, POLLIN, 0}};
            const int ready = poll(fds, 2, static_cast<int>(deadline - now));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || fds[1].revents != 0)
                return false;
            char chunk[65536];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
            if (stopEnds)
                deadline = GetTickCount64() + static_cast<uint64_t>(silenceMs);
        }
    }

    int m_stopEvent;
    // Requests sent whose end line was not read yet, and the records read of it.
    int m_unanswered = 0;
    std::vector<std::string> m_partial;
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// --- whether the helper would count ------------------------------------------------

namespace {

// Those it needs: the capture's, and reading other users' /proc/PID/fd.
constexpr uint64_t kNeededCapabilities =
    (uint64_t{1} << CAP_NET_RAW) | (uint64_t{1} << CAP_DAC_READ_SEARCH) | (uint64_t{1} << CAP_SYS_PTRACE);

// The permitted set of a file's security.capability (any revision), 0 without one.
uint64_t FileCapabilities(const QByteArray& file)
{
    uint32_t words[6] = {};  // revision 3 is the longest: magic, 2 x (permitted, inheritable), root id
    const ssize_t n = getxattr(file.constData(), "security.capability", words, sizeof words);
    if (n < static_cast<ssize_t>(XATTR_CAPS_SZ_1))
        return 0;
    const uint32_t revision = le32toh(words[0]) & VFS_CAP_REVISION_MASK;
    uint64_t permitted = le32toh(words[1]);
    if ((revision == VFS_CAP_REVISION_2 && n >= static_cast<ssize_t>(XATTR_CAPS_SZ_2))
        || (revision == VFS_CAP_REVISION_3 && n >= static_cast<ssize_t>(XATTR_CAPS_SZ_3)))
        permitted |= static_cast<uint64_t>(le32toh(words[3])) << 32;
    else if (revision != VFS_CAP_REVISION_1)
        return 0;
    return permitted;
}

}  // namespace

THelperRights HelperRights(const QString& path)
{
    THelperRights rights;
    const QByteArray file = QFile::encodeName(path);
    rights.Root = (getuid() == 0 || geteuid() == 0) && !(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) & SECBIT_NOROOT);
    rights.FileCapabilities = FileCapabilities(file);
    struct statvfs fs {};
    rights.FileCapabilitiesIgnored = statvfs(file.constData(), &fs) == 0 && (fs.f_flag & ST_NOSUID);
    for (int cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1)
            rights.Bounding |= uint64_t{1} << cap;
    rights.NoNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0)
        rights.OwnPermitted = data[0].permitted | (static_cast<uint64_t>(data[1].permitted) << 32);
    return rights;
}

bool HelperGetsItsCapabilities(const THelperRights& rights)
{
    // As the kernel hands them out at exec: root's child gets the bounding set, anyone
    // else's the file's permitted set within it (none from a nosuid file system); with
    // no_new_privs nothing beyond what this program holds.
    uint64_t gets = rights.Root ? rights.Bounding
                                : (rights.FileCapabilitiesIgnored ? 0 : rights.FileCapabilities & rights.Bounding);
    if (rights.NoNewPrivileges)
        gets &= rights.OwnPermitted;
    return (gets & kNeededCapabilities) == kNeededCapabilities;
}

bool FlowHelperAvailable(const QString& path)
{
    // This program's helper, in a file this user may run.
    if (path.isEmpty() || QFileInfo(path).fileName() != QLatin1String(flow::kHelperName))
        return false;
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || access(file.constData(), X_OK) != 0)
        return false;
    // Without its capabilities it would see this user's TCP and nothing else.
    if (!HelperGetsItsCapabilities(HelperRights(path)))
        return false;
    // The kernel's socket tables, which it cannot count without.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// --- the collector ------------------------------------------------------------------

TPlatformProcessCollector::TPlatformProcessCollector() : TPlatformProcessCollector(TOptions()) {}

TPlatformProcessCollector::TPlatformProcessCollector(TOptions options) : m_options(std::move(options))
{
    if (m_options.HelperPath.isEmpty())
        m_options.HelperPath = FlowHelperPath();
    // What the user is told is the shell's to decide; without it the log says it.
    if (!m_options.OnNoPrivileges) {
        m_options.OnNoPrivileges = [] {
            if (const auto& alert = CollectorAlerts().NoPrivileges)
                alert();
            else
                qCWarning(lcNet) << "per-application traffic cannot be counted: the helper lacks its privileges";
        };
    }
    if (!m_options.OnStopped) {
        m_options.OnStopped = [] {
            if (const auto& alert = CollectorAlerts().Stopped)
                alert();
            else
                qCWarning(lcNet) << "per-application counting stopped: its helper program ended";
        };
    }
    m_restartDelay = m_options.FirstRestartDelayMs;
    ProcessTrack().Clear();
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopEvent < 0)
        throw std::runtime_error("The per-application helper could not be started");
    // Its ready line takes seconds beside many sockets: Attach waits for it, on the
    // thread that polls.
    m_starting = SpawnHelper();
    if (!m_starting) {
        close(m_stopEvent);
        throw std::runtime_error("The per-application helper could not be started");
    }
}

TPlatformProcessCollector::~TPlatformProcessCollector()
{
    Guard(lcNet, "ending the per-application helper", [this] {
        End();
        m_starting.reset();
        ProcessTrack().Clear();
    });
    close(m_stopEvent);
}

void TPlatformProcessCollector::End()
{
    // No helper is started again after it.
    Stop();
    if (m_helper)
        EndHelper();
    m_helper.reset();
}

void TPlatformProcessCollector::EndHelper()
{
    // What the helper held for owners not known yet comes in its last answer,
    // counted as unattributed.
    std::vector<std::string> last;
    TFlowBook::TStats stats = m_book.Stats;
    const uint64_t begun = GetTickCount64();
    const bool answered = m_helper->Stop(&last, &stats, m_options.StopTimeoutMs);
    if (!last.empty()) {
        TProcessTrackLock lock(ProcessTrack());
        m_book.Apply(last, lock.Dict());
    }
    if (!answered) {
        // Said with its bytes, never dropped in silence: what it held unanswered at
        // the last answer read is counted as unattributed (it moved, and no owner
        // will be told); what moved since that answer the helper alone knew.
        qCWarning(lcNet).noquote()
            << QStringLiteral("per-application helper: its last answer did not come (it had ended, or gave none in "
                              "%1 ms: it hung, or the machine did not run it): the %2 bytes it held unanswered at the "
                              "answer before are counted as unattributed; what moved since that answer is not counted")
                   .arg(GetTickCount64() - begun)
                   .arg(stats.Held);
        stats.Unattributed += stats.Held;
        stats.Held = 0;
    }
    m_book.Stats = stats;
    LogLastUnattributed();
}

void TPlatformProcessCollector::Stop()
{
    m_stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // Stays readable: no wait after this one begins either.
    [[maybe_unused]] const ssize_t written = write(m_stopEvent, &one, sizeof one);
}

void TPlatformProcessCollector::Attach()
{
    if (!m_starting) {
        if (m_startFailed && !Stopping())
            throw std::runtime_error("The per-application helper could not be started");
        return;
    }
    if (AdoptHelper(std::move(m_starting)) || Stopping())
        return;
    m_startFailed = true;
    throw std::runtime_error("The per-application helper could not be started");
}

std::unique_ptr<TPlatformProcessCollector::THelperProcess> TPlatformProcessCollector::SpawnHelper()
{
    auto helper = std::make_unique<THelperProcess>(m_stopEvent);
    std::vector<const char*> arguments;
    if (m_options.SearchOwners)
        arguments.push_back("--search-owners");
    else if (m_options.SearchAccepted)
        arguments.push_back("--search-accepted");
    if (m_options.SlowAnswers)
        arguments.push_back("--slow-answers");
    if (m_options.SmallAnswers)
        arguments.push_back("--small-answers");
    if (m_options.HelperPath.isEmpty() || !helper->Spawn(m_options.HelperPath, arguments))
        return nullptr;
    return helper;
}

bool TPlatformProcessCollector::AdoptHelper(std::unique_ptr<THelperProcess> helper)
{
    THelperProcess::THello hello;
    if (!helper || !helper->ReadHello(m_options.StartTimeoutMs, hello))
        return false;
    if (!hello.Capture) {
        // Without its capabilities it would see this user's TCP and nothing else: a
        // total that looks right and is not. Not counting at all is the honest answer.
        qCWarning(lcNet) << "the per-application helper lacks its capabilities (run the program with -install as root)";
        if (!m_toldNoPrivileges) {
            m_toldNoPrivileges = true;
            m_options.OnNoPrivileges();
        }
        return false;
    }
    m_helper = std::move(helper);
    m_ownersAtBirth = hello.AtBirth;
    m_acceptedWay = QString::fromStdString(hello.AcceptedWay);
    // How owners are found, said once: a restarted helper finds them the same way.
    if (!m_toldOwners) {
        m_toldOwners = true;
        if (hello.AtBirth)
            qCInfo(lcNet) << "per-application owners: read at each socket's birth (eBPF)";
        else
            qCInfo(lcNet).noquote() << "per-application owners: searched in /proc, not read at socket birth:"
                                    << QString::fromStdString(hello.Why);
        // An accepted socket never passes through socket(), and the listener's owner
        // is often not the process that serves it (a launcher, a shared port).
        if (!hello.AcceptedWay.empty())
            qCInfo(lcNet).noquote() << "per-application owners of accepted connections: booked to the process that"
                                       " accepted them, read by a socket program ("
                                           + m_acceptedWay + ")"
                                           + (hello.AcceptedWhy.empty()
                                                  ? QString()
                                                  : "; refused before it: "
                                                        + QString::fromStdString(hello.AcceptedWhy));
        else
            qCInfo(lcNet).noquote()
                << "per-application owners of accepted connections: booked to the process that holds them,"
                   " searched in /proc (the listening socket's owner for one that closed before it was found):"
                << QString::fromStdString(hello.AcceptedWhy.empty() ? std::string("no tracing program was tried")
                                                                   : hello.AcceptedWhy);
    }
    m_book.HelperRestarted();
    // A new helper counts from zero.
    m_book.Stats = TFlowBook::TStats();
    m_unattributedLog.Logged = 0;
    m_droppedLog.Logged = 0;
    m_birthsMissedLog.Logged = 0;
    m_closesLostLog.Logged = 0;
    m_lostConnectionsLogged = 0;
    m_lostBytesLogged = 0;
    return true;
}

void TPlatformProcessCollector::HelperFailed(const char* why)
{
    qCWarning(lcNet) << "per-application helper:" << why;
    // One that fell silent is asked for its last answer as at a stop, and what it
    // said of the answer under way is booked: what it held is booked, counted as
    // unattributed or said with its bytes, never dropped with it.
    EndHelper();
    m_helper.reset();
    m_nextStart = GetTickCount64() + static_cast<uint64_t>(m_restartDelay);
    if (!m_toldStopped) {
        m_toldStopped = true;
        if (m_options.OnStopped)
            m_options.OnStopped();
    }
}

void TPlatformProcessCollector::Poll()
{
    if (m_starting)
        Attach();
    if (m_startFailed || Stopping())
        return;
    if (!m_helper) {
        if (GetTickCount64() < m_nextStart)
            return;
        if (!AdoptHelper(SpawnHelper())) {
            if (Stopping())
                return;
            m_restartDelay = std::min(m_restartDelay * 2, 60000);
            m_nextStart = GetTickCount64() + static_cast<uint64_t>(m_restartDelay);
            return;
        }
        qCInfo(lcNet) << "per-application helper restarted";
        m_restartDelay = m_options.FirstRestartDelayMs;
    }
    std::vector<std::string> records;
    TFlowBook::TStats stats = m_book.Stats;
    if (!m_helper->Ask(records, stats, m_options.ReplyTimeoutMs)) {
        // The program is leaving: the helper is ended with the collector, unsaid.
        if (Stopping())
            return;
        HelperFailed("it ended or stopped answering");
        return;
    }
    {
        TProcessTrackLock lock(ProcessTrack());
        m_book.Apply(records, lock.Dict());
    }
    m_book.Stats = stats;
    // Sockets that closed before their owner was found, or whose program cannot be
    // named: counted by the helper, booked to no application.
    uint64_t grown = 0;
    if (m_unattributedLog.Due(m_book.Stats.Unattributed, GetTickCount64(), grown))
        qCInfo(lcNet) << "per-application traffic:" << grown << "bytes more without a known owner,"
                      << m_book.Stats.Unattributed << "since the helper started";
    LogDropped(false);
    LogBirthsMissed(false);
    LogClosesLost(false);
}

namespace {

// A count the helper reports (a total since it started) into the log: what grew
// since the last line, at most once a minute, and at the helper's end (last).
// text: %1 the words for the end, %2 what grew, %3 the total.
void LogCount(TPlatformProcessCollector::TUnattributedLog& log, uint64_t total, bool last, const QString& text)
{
    uint64_t grown = 0;
    if (last ? log.Final(total, grown) : log.Due(total, GetTickCount64(), grown))
        qCInfo(lcNet).noquote()
            << text.arg(last ? QStringLiteral(" at the helper's end") : QString()).arg(grown).arg(total);
}

}  // namespace

void TPlatformProcessCollector::LogBirthsMissed(bool last)
{
    LogCount(m_birthsMissedLog, m_book.Stats.BirthsMissed, last,
             QStringLiteral("per-application owners%1: %2 socket births more came faster than the helper read "
                            "them, %3 since it started (their owners are read from the kernel's map of births, "
                            "whose oldest entries make room for new ones: sockets whose entry went first are "
                            "booked to no application)"));
}

void TPlatformProcessCollector::LogDropped(bool last)
{
    LogCount(m_droppedLog, m_book.Stats.Dropped, last,
             QStringLiteral("per-application capture%1: %2 packets more lost, %3 since the helper started "
                            "(datagrams lost are not counted; connections they may have touched are booked only "
                            "what their counters prove)"));
}

void TPlatformProcessCollector::LogClosesLost(bool last)
{
    const TFlowBook::TStats& stats = m_book.Stats;
    uint64_t grown = 0;
    if (!(last ? m_closesLostLog.Final(stats.CloseLosses, grown)
               : m_closesLostLog.Due(stats.CloseLosses, GetTickCount64(), grown)))
        return;
    qCInfo(lcNet).noquote()
        << QStringLiteral("per-application close notifications%1: lost %2 times more, %3 since the helper started; "
                          "%4 connections more known only from the capture's SYNs and FINs, %5 bytes, counted as "
                          "unattributed (%6 connections and %7 bytes since it started); what connections cut without "
                          "a FIN moved is not known")
               .arg(last ? QStringLiteral(" at the helper's end") : QString())
               .arg(grown)
               .arg(stats.CloseLosses)
               .arg(stats.LostConnections - std::min(stats.LostConnections, m_lostConnectionsLogged))
               .arg(stats.LostBytes - std::min(stats.LostBytes, m_lostBytesLogged))
               .arg(stats.LostConnections)
               .arg(stats.LostBytes);
    m_lostConnectionsLogged = stats.LostConnections;
    m_lostBytesLogged = stats.LostBytes;
}

void TPlatformProcessCollector::LogLastUnattributed()
{
    LogDropped(true);
    LogBirthsMissed(true);
    LogClosesLost(true);
    uint64_t grown = 0;
    if (m_unattributedLog.Final(m_book.Stats.Unattributed, grown))
        qCInfo(lcNet) << "per-application traffic at the helper's end:" << grown
                      << "bytes more without a known owner," << m_book.Stats.Unattributed << "since the helper started";
}

bool TPlatformProcessCollector::TUnattributedLog::Final(uint64_t total, uint64_t& grown)
{
    if (total < Logged)
        Logged = 0;
    if (total == Logged)
        return false;
    grown = total - Logged;
    Logged = total;
    return true;
}

bool TPlatformProcessCollector::TUnattributedLog::Due(uint64_t total, uint64_t now, uint64_t& grown)
{
    if (total < Logged)
        Logged = 0;  // a restarted helper counts from zero
    if (total == Logged || (Ever && now - At < 60000))
        return false;
    grown = total - Logged;
    Logged = total;
    At = now;
    Ever = true;
    return true;
}

int TPlatformProcessCollector::HelperPid() const
{
    if (m_helper)
        return m_helper->Pid();
    return m_starting ? m_starting->Pid() : 0;
}

// --- the platform's answers ---------------------------------------------------------

bool PlatformProcessCollectorAvailable()
{
    return FlowHelperAvailable(FlowHelperPath());
}

std::unique_ptr<TProcessCollector> CreatePlatformProcessCollector()
{
    return std::make_unique<TPlatformProcessCollector>();
}

}  // namespace quellix
