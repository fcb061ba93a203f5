// Test helper: moves a known number of payload bytes, for the per-application tests.
//   qx_flow_mover tcp-serve ADDRESS PORT REPLY [DELAY [FIN [SHARED]]]  accepts connections; reads one
//                                                   request, waits DELAY ms (a peer's
//                                                   round trip and work), answers REPLY
//                                                   bytes and closes once the client has;
//                                                   with FIN 1 it closes at once, its FIN
//                                                   on the answer's last segment; with
//                                                   SHARED 1 (after FIN) the port may be
//                                                   shared (SO_REUSEPORT)
//   qx_flow_mover udp-serve ADDRESS PORT REPLY [DELAY]  answers every datagram with REPLY
//                                                   bytes, DELAY ms later
//   qx_flow_mover tcp-send ADDRESS PORT BYTES COUNT [PAUSE [FIN]]  COUNT connections,
//                                                   each sending a request of BYTES and
//                                                   reading the answer, PAUSE ms apart; the
//                                                   last stays open until the sender ends;
//                                                   with FIN 1 each request's last segment
//                                                   carries the FIN (shutdown after it)
//   qx_flow_mover tcp-two ADDRESS PORT FIRST SECOND  one connection: FIRST bytes, "half",
//                                                   a line on standard input, SECOND bytes
//   qx_flow_mover udp-send ADDRESS PORT SIZE COUNT [NEW]  COUNT datagrams of SIZE, each
//                                                   answered; with NEW 1 each exchange on a
//                                                   socket of its own, closed after it (as
//                                                   resolvers do)
//   qx_flow_mover child MODE ARGS...                 runs itself with MODE ARGS and waits
//   qx_flow_mover tcp-handle REPLY                   serves the one connection on descriptor 3
//                                                   as tcp-serve does, and ends (an inetd-style
//                                                   launcher's child)
//   qx_flow_mover tcp-exec ADDRESS PORT REPLY PROGRAM  a server whose workers are another
//                                                   program: it accepts each connection, forks,
//                                                   and the child execs PROGRAM tcp-handle REPLY
//                                                   with the connection on descriptor 3; once
//                                                   the parent has closed its own copy it says
//                                                   "handed N" (N connections so far)
//   qx_flow_mover tcp-prefork ADDRESS PORT REPLY PROGRAM WORKERS  a pre-fork server whose
//                                                   workers are another program: it listens
//                                                   and starts WORKERS processes of PROGRAM
//                                                   tcp-accept REPLY with the listener on
//                                                   descriptor 3, which accept and answer as
//                                                   tcp-serve does, one connection at a time
//   qx_flow_mover tcp-accept REPLY                   a pre-fork worker: when standard input
//                                                   closes it says "served PID IN OUT" (the
//                                                   payload bytes of its connections) and ends
//   qx_flow_mover hold COUNT                         opens COUNT idle sockets (the open-file
//                                                   limit raised to fit, within the hard limit
//                                                   unless cap_sys_resource is held), says
//                                                   "ready COUNT" and keeps them until standard
//                                                   input closes
//   qx_flow_mover idle COUNT                         starts COUNT processes that do nothing (the
//                                                   long-running processes any machine has),
//                                                   says "ready COUNT" and keeps them until
//                                                   standard input closes; they end with it
//   qx_flow_mover starts RATE                        starts /bin/true RATE times a second
//                                                   (each reaped once ended), as a machine
//                                                   that builds or runs scripts does, until
//                                                   standard input closes; says "started N"
// With QX_MOVER_WAIT=1 in the environment, tcp-serve and tcp-send say "waiting" and
// wait for a line on standard input before they open their first socket (a process
// that starts long before its first connection). With QX_MOVER_RATE=N, tcp-send opens
// its connections N a second, each at its own time counted from the first (after a
// stall the late ones follow at once, until it is on time again).
// A request or an answer is an 8-byte length and that many bytes.
// Servers print "ready PORT" and run until standard input closes. Senders print
// "done SENT RECEIVED" (payload bytes) and then wait for standard input to close,
// unless the environment holds QX_MOVER_EXIT=1, in which case they exit at once.
#include "support/paced_starts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool Address(const char* text, int port, sockaddr_storage& ss, socklen_t& length)
{
    ss = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, text, &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, text, &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int Port(int fd)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

bool SendAll(int fd, uint64_t bytes)
{
    std::vector<char> chunk(65536, 'x');
    while (bytes > 0) {
        const size_t n = bytes < chunk.size() ? static_cast<size_t>(bytes) : chunk.size();
        const ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes -= static_cast<uint64_t>(sent);
    }
    return true;
}

bool ReadExactly(int fd, uint64_t bytes)
{
    std::vector<char> chunk(65536);
    while (bytes > 0) {
        const size_t want = bytes < chunk.size() ? static_cast<size_t>(bytes) : chunk.size();
        const ssize_t n = recv(fd, chunk.data(), want, 0);
        if (n <= 0)
            return false;
        bytes -= static_cast<uint64_t>(n);
    }
    return true;
}

// Sends a length and that many bytes; answers the bytes written.
uint64_t SendMessage(int fd, uint64_t bytes)
{
    return send(fd, &bytes, sizeof bytes, MSG_NOSIGNAL) == sizeof bytes && SendAll(fd, bytes) ? bytes + 8 : 0;
}

// Sends a message held back (TCP_CORK) and the FIN after it: the FIN rides on the
// last segment of data, as it does from a peer that answers and closes at once.
uint64_t SendMessageAndFin(int fd, uint64_t bytes)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    const uint64_t sent = SendMessage(fd, bytes);
    return sent != 0 && shutdown(fd, SHUT_WR) == 0 ? sent : 0;
}

// Reads a length and that many bytes; answers the bytes read.
uint64_t ReadMessage(int fd)
{
    uint64_t bytes = 0;
    if (recv(fd, &bytes, sizeof bytes, MSG_WAITALL) != sizeof bytes || !ReadExactly(fd, bytes))
        return 0;
    return bytes + 8;
}

uint64_t ReadToEnd(int fd)
{
    std::vector<char> chunk(65536);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            return total;
        total += static_cast<uint64_t>(n);
    }
}

// Until standard input closes (or a line arrives, when line is true).
void WaitInput(bool line)
{
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1)
        if (line && c == '\n')
            return;
}

void Done(uint64_t sent, uint64_t received)
{
    printf("done %llu %llu\n", static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received));
    fflush(stdout);
    const char* exitNow = getenv("QX_MOVER_EXIT");
    if (!exitNow || strcmp(exitNow, "1") != 0)
        WaitInput(false);
}

void WaitIfAsked()
{
    const char* wait = getenv("QX_MOVER_WAIT");
    if (!wait || strcmp(wait, "1") != 0)
        return;
    printf("waiting\n");
    fflush(stdout);
    WaitInput(true);
}

// One accepted connection: a request, the answer, and the end.
void Answer(int c, uint64_t reply, uint64_t delayMs, bool finOnData)
{
    if (ReadMessage(c) != 0) {
        usleep(static_cast<useconds_t>(delayMs * 1000));
        if (finOnData)
            SendMessageAndFin(c, reply);
        else
            SendMessage(c, reply);
        ReadToEnd(c);
    }
    close(c);
}

int Serve(bool tcp, const char* address, int port, uint64_t reply, uint64_t delayMs, bool finOnData, bool shared)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (!Address(address, port, ss, length))
        return 2;
    WaitIfAsked();
    const int fd = socket(ss.ss_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (shared)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0 || (tcp && listen(fd, 128) != 0))
        return 1;
    printf("ready %d\n", Port(fd));
    fflush(stdout);
    std::vector<char> buffer(65536, 'y');
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, 120000) <= 0 || (fds[0].revents & (POLLIN | POLLHUP)))
            return 0;
        if (tcp) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Clients may keep their connections open: one thread each.
            std::thread([c, reply, delayMs, finOnData] { Answer(c, reply, delayMs, finOnData); }).detach();
        } else {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            if (recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) >= 0
                && usleep(static_cast<useconds_t>(delayMs * 1000)) == 0)
                sendto(fd, buffer.data(), static_cast<size_t>(reply), 0, reinterpret_cast<sockaddr*>(&from),
                       fromLength);
        }
    }
}

// Reaps the workers that have ended.
void Reap()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

int ServeByExec(const char* address, int port, const char* reply, const char* program)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (!Address(address, port, ss, length))
        return 2;
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0 || listen(fd, 128) != 0)
        return 1;
    printf("ready %d\n", Port(fd));
    fflush(stdout);
    int handed = 0;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(fds, 2, 1000);
        Reap();
        if (ready < 0 || (fds[0].revents & (POLLIN | POLLHUP)))
            return 0;
        if (!(fds[1].revents & POLLIN))
            continue;
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Single-threaded here: fork is safe, and the child only moves the connection
        // to descriptor 3 (dup2 leaves it open across exec) before it execs.
        const pid_t child = fork();
        if (child == 0) {
            if (dup2(c, 3) != 3)
                _exit(126);
            char* args[] = {const_cast<char*>(program), const_cast<char*>("tcp-handle"), const_cast<char*>(reply),
                            nullptr};
            execv(program, args);
            _exit(127);
        }
        close(c);
        if (child < 0)
            return 1;
        printf("handed %d\n", ++handed);
        fflush(stdout);
    }
}

// One worker of a pre-fork server: the listener is descriptor 3.
int AcceptAndAnswer(uint64_t reply)
{
    // Every worker wakes for a connection that one of them takes: the others find
    // none and wait again, never blocked in accept while their input closes.
    fcntl(3, F_SETFL, fcntl(3, F_GETFL) | O_NONBLOCK);
    uint64_t in = 0;
    uint64_t out = 0;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {3, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[0].revents & (POLLIN | POLLHUP)))
            break;
        if (!(fds[1].revents & POLLIN))
            continue;
        const int c = accept4(3, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        const uint64_t request = ReadMessage(c);
        if (request != 0) {
            in += request;
            out += SendMessage(c, reply);
            ReadToEnd(c);
        }
        close(c);
    }
    printf("served %d %llu %llu\n", static_cast<int>(getpid()), static_cast<unsigned long long>(in),
           static_cast<unsigned long long>(out));
    fflush(stdout);
    return 0;
}

int ServePreForked(const char* address, int port, const char* reply, const char* program, int workers)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (!Address(address, port, ss, length))
        return 2;
    // Left open across exec: the workers take it as descriptor 3.
    const int fd = socket(ss.ss_family, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0 || listen(fd, 128) != 0)
        return 1;
    std::vector<pid_t> started;
    for (int i = 0; i < workers; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 3);
        char* args[] = {const_cast<char*>(program), const_cast<char*>("tcp-accept"), const_cast<char*>(reply),
                        nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return 1;
        started.push_back(pid);
    }
    // The parent holds the listener too, and never accepts.
    printf("ready %d\n", Port(fd));
    fflush(stdout);
    WaitInput(false);
    for (const pid_t pid : started)
        waitpid(pid, nullptr, 0);
    return 0;
}

// Idle sockets, never bound: each is a descriptor that a search of this process reads.
int Hold(rlim_t count)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = count + 256;
    limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        perror("setrlimit");
        return 3;
    }
    for (rlim_t i = 0; i < count; ++i)
        if (socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) < 0) {
            perror("socket");
            return 3;
        }
    printf("ready %llu\n", static_cast<unsigned long long>(count));
    fflush(stdout);
    WaitInput(false);
    return 0;
}

int Idle(int count)
{
    const pid_t parent = getpid();
    char program[] = "/bin/sleep";
    char seconds[] = "3600";
    char* args[] = {program, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
        // A small program, not a copy of this one: a fork of a sanitized process costs
        // tens of milliseconds on a loaded machine. The end-with-the-parent signal
        // outlives the exec.
        const pid_t pid = vfork();
        if (pid < 0) {
            perror("vfork");
            return 3;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have ended before the signal was asked for.
            if (getppid() != parent)
                _exit(0);
            execve(program, args, environ);
            _exit(127);
        }
    }
    printf("ready %d\n", count);
    fflush(stdout);
    WaitInput(false);
    return 0;
}

int Connect(const char* address, int port)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (!Address(address, port, ss, length))
        return -1;
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sleeps until the monotonic clock reads `ns`.
void SleepUntil(int64_t ns)
{
    const timespec until{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

int TcpSend(const char* address, int port, uint64_t bytes, int count, uint64_t pauseMs, bool finOnData)
{
    uint64_t sent = 0;
    uint64_t received = 0;
    int last = -1;
    const char* rateText = getenv("QX_MOVER_RATE");
    const int64_t rate = rateText ? strtoll(rateText, nullptr, 10) : 0;
    WaitIfAsked();
    const int64_t first = NowNs();
    for (int i = 0; i < count; ++i) {
        if (rate > 0)
            SleepUntil(first + i * 1000000000LL / rate);
        const int fd = Connect(address, port);
        const uint64_t request = fd < 0 ? 0 : finOnData ? SendMessageAndFin(fd, bytes) : SendMessage(fd, bytes);
        const uint64_t answer = request == 0 ? 0 : ReadMessage(fd);
        if (answer == 0)
            return 1;
        sent += request;
        received += answer;
        if (i + 1 < count) {
            close(fd);
            usleep(static_cast<useconds_t>(pauseMs * 1000));
        } else {
            last = fd;
        }
    }
    Done(sent, received);
    close(last);
    return 0;
}

int TcpTwo(const char* address, int port, uint64_t first, uint64_t second)
{
    // One request whose length counts both parts, sent in two goes.
    const int fd = Connect(address, port);
    const uint64_t length = first + second;
    if (fd < 0 || send(fd, &length, sizeof length, MSG_NOSIGNAL) != sizeof length || !SendAll(fd, first))
        return 1;
    printf("half\n");
    fflush(stdout);
    WaitInput(true);
    if (!SendAll(fd, second))
        return 1;
    const uint64_t received = ReadMessage(fd);
    Done(8 + first + second, received);
    close(fd);
    return 0;
}

int UdpSend(const char* address, int port, int size, int count, bool newSockets)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (!Address(address, port, ss, length))
        return 2;
    int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    std::vector<char> buffer(65536, 'u');
    uint64_t sent = 0;
    uint64_t received = 0;
    for (int i = 0; i < count; ++i) {
        if (newSockets && i > 0) {
            close(fd);
            fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 1;
        }
        if (sendto(fd, buffer.data(), static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&ss), length) != size)
            return 1;
        sent += static_cast<uint64_t>(size);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            return 1;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            return 1;
        received += static_cast<uint64_t>(n);
    }
    Done(sent, received);
    close(fd);
    return 0;
}

int StartLoop(int rate)
{
    if (rate <= 0)
        return 2;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    printf("started %llu\n", static_cast<unsigned long long>(quellix::test::RunPacedStarts(rate, argv, environ)));
    fflush(stdout);
    return 0;
}

int Child(int argc, char** argv)
{
    std::vector<char*> args;
    args.push_back(const_cast<char*>("/proc/self/exe"));
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0)
        return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "child")
        return Child(argc, argv);
    if (mode == "tcp-handle" && argc == 3) {
        Answer(3, strtoull(argv[2], nullptr, 10), 0, false);
        return 0;
    }
    if (mode == "tcp-accept" && argc == 3)
        return AcceptAndAnswer(strtoull(argv[2], nullptr, 10));
    if (mode == "tcp-prefork" && argc == 7)
        return ServePreForked(argv[2], atoi(argv[3]), argv[4], argv[5], atoi(argv[6]));
    if (mode == "starts" && argc == 3)
        return StartLoop(atoi(argv[2]));
    if (mode == "idle" && argc == 3)
        return Idle(atoi(argv[2]));
    if (mode == "hold" && argc == 3)
        return Hold(strtoull(argv[2], nullptr, 10));
    if (mode == "tcp-exec" && argc == 6)
        return ServeByExec(argv[2], atoi(argv[3]), argv[4], argv[5]);
    if (argc < 5)
        return 2;
    const char* address = argv[2];
    const int port = atoi(argv[3]);
    const uint64_t a = strtoull(argv[4], nullptr, 10);
    const uint64_t b = argc > 5 ? strtoull(argv[5], nullptr, 10) : 0;
    const uint64_t c = argc > 6 ? strtoull(argv[6], nullptr, 10) : 0;
    const uint64_t d = argc > 7 ? strtoull(argv[7], nullptr, 10) : 0;
    if (mode == "tcp-serve")
        return Serve(true, address, port, a, b, c == 1, d == 1);
    if (mode == "udp-serve")
        return Serve(false, address, port, a, b, false, false);
    if (mode == "tcp-send")
        return TcpSend(address, port, a, static_cast<int>(b), c, d == 1);
    if (mode == "tcp-two")
        return TcpTwo(address, port, a, b);
    if (mode == "udp-send")
        return UdpSend(address, port, static_cast<int>(a), static_cast<int>(b), c == 1);
    return 2;
}
