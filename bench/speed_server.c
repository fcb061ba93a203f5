/* A fast stand-in for the speed-test service, for the speed-test benchmark: the same
 * requests as the tests' Python stand-in (tests/support/py/speed_server.py), answered
 * by a thread per connection that sends from one zero-filled buffer, so that a client
 * on a veth is not held back by the server. No pacing, stalls or failure modes: those
 * belong to the tests' stand-in.
 *   GET  /meta                       the server information (JSON)
 *   GET  /__down?measId=T&bytes=N    200 and N zero bytes
 *   POST /__up?measId=T              reads the body, answers --up-status (an answer
 *                                    other than 200 comes at once, the body unread)
 * Prints {"event": "ready", "port": N} once listening and {"event": "done", "method":
 * "GET", "bytes": N} after each whole download; runs until stdin closes.
 *
 * usage: speed_server [--bind ADDR] [--up-status N] */
#define _GNU_SOURCE /* accept4 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kHeadMax = 8192, kBlock = 1 << 20 };

static char g_zeros[kBlock];
static int g_upStatus = 200;
static pthread_mutex_t g_outLock = PTHREAD_MUTEX_INITIALIZER;

static void Emit(const char* line)
{
    pthread_mutex_lock(&g_outLock);
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    pthread_mutex_unlock(&g_outLock);
}

static int SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static int Answer(int fd, int status, const char* type, const char* body)
{
    char head[512];
    const size_t length = strlen(body);
    const int n = snprintf(head, sizeof head,
                           "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n", status,
                           status == 200 ? "OK" : "Error", type, length);
    return SendAll(fd, head, (size_t)n) && SendAll(fd, body, length);
}

/* The value of a query parameter as a number, 0 when absent. */
static long long QueryNumber(const char* target, const char* name)
{
    const char* q = strchr(target, '?');
    const size_t len = strlen(name);
    while (q) {
        ++q;
        if (strncmp(q, name, len) == 0 && q[len] == '=')
            return atoll(q + len + 1);
        q = strchr(q, '&');
    }
    return 0;
}

/* Reads one request head into buf (terminated), with any body bytes read past it
 * counted in *extra; 0 at the end of the connection. */
static size_t ReadHead(int fd, char* buf, size_t* have, size_t* extra)
{
    for (;;) {
        buf[*have] = '\0';
        char* end = strstr(buf, "\r\n\r\n");
        if (end) {
            const size_t headLen = (size_t)(end - buf) + 4;
            *extra = *have - headLen;
            return headLen;
        }
        if (*have >= kHeadMax - 1)
            return 0;
        const ssize_t n = recv(fd, buf + *have, kHeadMax - 1 - *have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        *have += (size_t)n;
    }
}

static void* Serve(void* arg)
{
    const int fd = (int)(intptr_t)arg;
    char buf[kHeadMax];
    size_t have = 0;
    for (;;) {
        size_t extra = 0;
        const size_t headLen = ReadHead(fd, buf, &have, &extra);
        if (headLen == 0)
            break;
        char method[16] = "", target[2048] = "";
        if (sscanf(buf, "%15s %2047s", method, target) != 2)
            break;
        long long contentLength = 0;
        for (char* line = strstr(buf, "\r\n"); line && line < buf + headLen; line = strstr(line + 2, "\r\n"))
            if (strncasecmp(line + 2, "Content-Length:", 15) == 0)
                contentLength = atoll(line + 17);
        /* The rest of the buffer is the start of the body (or of the next request). */
        memmove(buf, buf + headLen, extra);
        have = extra;

        int keep = 1;
        if (strcmp(method, "GET") == 0 && strncmp(target, "/meta", 5) == 0) {
            keep = Answer(fd, 200, "application/json",
                          "{\"clientIp\": \"192.0.2.10\", \"asOrganization\": \"Example Net\", "
                          "\"colo\": {\"iata\": \"ZRH\", \"city\": \"Zurich\", \"cca2\": \"CH\"}}");
        } else if (strcmp(method, "GET") == 0 && strncmp(target, "/__down", 7) == 0) {
            const long long size = QueryNumber(target, "bytes");
            char head[256];
            const int n = snprintf(head, sizeof head,
                                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: %lld\r\n\r\n",
                                   size);
            keep = SendAll(fd, head, (size_t)n);
            long long moved = 0;
            while (keep && moved < size) {
                const size_t step = (size_t)(size - moved < kBlock ? size - moved : kBlock);
                keep = SendAll(fd, g_zeros, step);
                if (keep)
                    moved += (long long)step;
            }
            if (keep) {
                char line[128];
                snprintf(line, sizeof line, "{\"event\": \"done\", \"method\": \"GET\", \"bytes\": %lld}", moved);
                Emit(line);
            }
        } else if (strcmp(method, "POST") == 0 && strncmp(target, "/__up", 5) == 0) {
            if (g_upStatus != 200) {
                Answer(fd, g_upStatus, "text/plain", "refused");
                break;
            }
            long long got = (long long)have;
            have = 0;
            while (got < contentLength) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    keep = 0;
                    break;
                }
                got += n;
            }
            /* Bytes past the body would be a pipelined request; the client sends none. */
            keep = keep && Answer(fd, 200, "text/plain", "ok");
        } else {
            keep = Answer(fd, 404, "text/plain", "not found");
        }
        if (!keep)
            break;
    }
    close(fd);
    return NULL;
}

static void* AcceptLoop(void* arg)
{
    const int listener = (int)(intptr_t)arg;
    for (;;) {
        const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return NULL;
        }
        pthread_t thread;
        if (pthread_create(&thread, NULL, Serve, (void*)(intptr_t)fd) != 0)
            close(fd);
        else
            pthread_detach(thread);
    }
}

int main(int argc, char** argv)
{
    const char* address = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--bind") == 0)
            address = argv[i + 1];
        else if (strcmp(argv[i], "--up-status") == 0)
            g_upStatus = atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        fprintf(stderr, "speed_server: not an IPv4 address: %s\n", address);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 16) != 0
        || getsockname(listener, (struct sockaddr*)&addr, &len) != 0) {
        perror("speed_server");
        return 1;
    }
    pthread_t acceptor;
    if (pthread_create(&acceptor, NULL, AcceptLoop, (void*)(intptr_t)listener) != 0)
        return 1;
    char line[64];
    snprintf(line, sizeof line, "{\"event\": \"ready\", \"port\": %d}", ntohs(addr.sin_port));
    Emit(line);
    /* Until stdin closes: the benchmark's end, or its death. */
    char sink[256];
    while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    return 0;
}
