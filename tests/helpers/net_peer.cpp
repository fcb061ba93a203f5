// Test helper: a TCP endpoint that tests start inside a network namespace.
//   qx_net_peer tcp-listen ADDRESS PORT
// listens (PORT 0 picks one), prints "ready PORT" on its own line, accepts connections
// and discards what they send, and exits when its standard input closes or after 120 idle seconds.
// It exists so that tests see sockets owned by another process; it sends nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int Listen(const char* address, int port)
{
    sockaddr_storage ss{};
    socklen_t length = 0;
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, address, &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address, &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0 || listen(fd, 16) != 0)
        return -1;
    return fd;
}

int BoundPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof(ss);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length);
    return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "tcp-listen") != 0) {
        std::fprintf(stderr, "usage: %s tcp-listen ADDRESS PORT\n", argv[0]);
        return 2;
    }
    const int listener = Listen(argv[2], std::atoi(argv[3]));
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ready %d\n", BoundPort(listener));
    std::fflush(stdout);

    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    char buffer[65536];
    for (int idle = 0; idle < 120;) {
        const int ready = poll(fds.data(), fds.size(), 1000);
        if (ready == 0) {
            ++idle;
            continue;
        }
        if (ready < 0)
            return 1;
        if (fds[0].revents != 0 && read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            return 0;  // the test closed our input: done
        if (fds[1].revents & POLLIN) {
            const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0)
                fds.push_back({conn, POLLIN, 0});
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (read(fds[i].fd, buffer, sizeof(buffer)) <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                --i;
            }
        }
    }
    return 0;
}
