#!/usr/bin/env python3
"""Idle TCP connections for the per-application tests.

  idle_sockets.py serve ADDRESS
      accepts connections and holds them, sending nothing; prints "ready PORT". When a
      peer closes, it closes its end too and waits until the peer has answered that
      (the socket reached CLOSE); once every closing connection has, it prints
      "gone N" (N connections so far). Ends when standard input closes.
  idle_sockets.py hold ADDRESS PORT COUNT
      opens COUNT connections and prints "ready COUNT"; at a line on standard input it
      closes them all at once and prints "closed". Ends when standard input closes.
  idle_sockets.py refused ADDRESS PORT COUNT
      tries COUNT connections to a port nobody serves, on one socket (each a SYN that a
      reset answers), and prints "done COUNT".
"""
import selectors
import socket
import sys

TCP_CLOSE = 7


def say(*words):
    print(*words, flush=True)


def serve(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((address, 0))
    listener.listen(4096)
    listener.setblocking(False)
    say("ready", listener.getsockname()[1])
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    closing = []
    gone = 0
    while True:
        for key, _ in selector.select(0.01 if closing else None):
            if key.data == "stdin":
                if not sys.stdin.readline():
                    return
            elif key.data == "listener":
                while True:
                    try:
                        connection, _ = listener.accept()
                    except BlockingIOError:
                        break
                    selector.register(connection, selectors.EVENT_READ, "peer")
            else:
                connection = key.fileobj
                if connection.recv(65536):
                    continue
                selector.unregister(connection)
                connection.shutdown(socket.SHUT_WR)
                closing.append(connection)
        if not closing:
            continue
        still = []
        for connection in closing:
            info = connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)
            if info[0] == TCP_CLOSE:
                connection.close()
                gone += 1
            else:
                still.append(connection)
        closing = still
        if not closing:
            say("gone", gone)


def hold(address, port, count):
    connections = [socket.create_connection((address, port)) for _ in range(count)]
    say("ready", count)
    sys.stdin.readline()
    for connection in connections:
        connection.close()
    say("closed")
    sys.stdin.read()


def refused(address, port, count):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    attempt = socket.socket(family, socket.SOCK_STREAM)
    for _ in range(count):
        try:
            attempt.connect((address, port))
        except ConnectionRefusedError:
            pass
        else:
            say("served")
            return 1
    say("done", count)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "serve":
        serve(argv[2])
        return 0
    if len(argv) == 5 and argv[1] == "hold":
        hold(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 5 and argv[1] == "refused":
        return refused(argv[2], int(argv[3]), int(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
