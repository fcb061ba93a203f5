"""A stand-in for the speed-test service on loopback (or in a test's namespace):
  GET  /meta                       the server information (JSON, see --meta)
  GET  /__down?measId=T&bytes=N    200 and N bytes (fewer with --short)
  POST /__up?measId=T              reads the body, answers --up-status
Transfers are paced to --rate bytes per second when given (0: as fast as possible);
--raw also opens a plain TCP port (announced as {"event": "raw", "port": N}) for a
transfer without HTTP to compare with: "D <n>\n" sends n bytes and closes, "U <n>\n"
reads n bytes and answers the count; --stall sends the answer's headers and a little of the body (or reads a little of the
request body) and then nothing more. Prints one JSON line per event:
  {"event": "ready", "port": N}
  {"event": "request", "method": ..., "path": ..., "referer": ..., "length": N}
  {"event": "done", "method": ..., "bytes": N}     a transfer's body moved completely
It runs until stdin closes or it is killed.

usage: speed_server.py [--bind ADDR] [--rate BPS] [--meta ok|no-colo|no-ip|status|hang]
                       [--up-status N] [--short] [--stall up|down]"""
import argparse
import http.server
import json
import sys
import threading
import time
import urllib.parse


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--rate", type=int, default=0)
    ap.add_argument("--meta", default="ok")
    ap.add_argument("--up-status", type=int, default=200)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--stall", default="")
    ap.add_argument("--raw", action="store_true")
    args = ap.parse_args()
    stop = threading.Event()
    chunk = 16384

    def pace(started, moved):
        if args.rate > 0:
            ahead = moved / args.rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self, status, body, ctype="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            emit({"event": "request", "method": "GET", "path": self.path,
                  "referer": self.headers.get("Referer"), "length": 0})
            if url.path == "/meta":
                meta = {"clientIp": "192.0.2.10", "asOrganization": "Example Net",
                        "colo": {"iata": "ZRH", "city": "Zurich", "cca2": "CH"}}
                if args.meta == "no-colo":
                    del meta["colo"]
                elif args.meta == "no-ip":
                    del meta["clientIp"]
                if args.meta == "hang":
                    stop.wait()
                    return
                if args.meta == "status":
                    self.answer(503, b"busy")
                else:
                    self.answer(200, json.dumps(meta).encode(), "application/json")
                return
            if url.path != "/__down":
                self.answer(404, b"not found")
                return
            query = urllib.parse.parse_qs(url.query)
            size = int(query.get("bytes", ["0"])[0])
            send = size // 2 if args.short else size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(send))
            self.end_headers()
            started = time.monotonic()
            moved = 0
            block = b"\0" * chunk
            try:
                while moved < send:
                    n = min(chunk, send - moved)
                    self.wfile.write(block[:n])
                    moved += n
                    if args.stall == "down":
                        self.wfile.flush()
                        stop.wait()
                        return
                    pace(started, moved)
            except OSError:
                return
            emit({"event": "done", "method": "GET", "bytes": moved})

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0"))
            emit({"event": "request", "method": "POST", "path": self.path,
                  "referer": self.headers.get("Referer"), "length": length})
            started = time.monotonic()
            moved = 0
            try:
                while moved < length:
                    data = self.rfile.read(min(chunk, length - moved))
                    if not data:
                        return
                    moved += len(data)
                    if args.stall == "up":
                        stop.wait()
                        return
                    pace(started, moved)
            except OSError:
                return
            emit({"event": "done", "method": "POST", "bytes": moved})
            if url.path != "/__up":
                self.answer(404, b"not found")
                return
            self.answer(args.up_status, b"ok")

        def log_message(self, *a):
            pass

    http.server.ThreadingHTTPServer.daemon_threads = True
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer((args.bind, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.raw:
        import socket

        def raw_client(conn):
            with conn:
                f = conn.makefile("rb")
                verb, n = f.readline().split()
                n = int(n)
                if verb == b"D":
                    block = b"\0" * 65536
                    sent = 0
                    while sent < n:
                        sent += conn.send(block[:min(65536, n - sent)])
                else:
                    got = 0
                    while got < n:
                        data = f.read1(65536)
                        if not data:
                            break
                        got += len(data)
                    conn.sendall(b"%d\n" % got)

        raw = socket.socket()
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        raw.bind((args.bind, 0))
        raw.listen(4)

        def raw_loop():
            while True:
                conn, _ = raw.accept()
                threading.Thread(target=raw_client, args=(conn,), daemon=True).start()

        threading.Thread(target=raw_loop, daemon=True).start()
        emit({"event": "raw", "port": raw.getsockname()[1]})
    emit({"event": "ready", "port": server.server_address[1]})
    try:
        sys.stdin.read()
    finally:
        stop.set()
        server.shutdown()


if __name__ == "__main__":
    main()
