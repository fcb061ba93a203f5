"""A loopback HTTP or HTTPS server for the URL client's and the update check's tests.
Binds 127.0.0.1 (or --bind's address, in a test's own network namespace) on a port
the system chooses; what it answers is chosen by the path
(the query is ignored for routing):
  /status/N              status N, body "status N"
  /body/TEXT             200, body TEXT percent-decoded ("%20%201.2%0D%0A")
  /redirect/N/PATH...    status N, Location: /PATH... on this server
  /big/N                 200, N bytes of "x"
  /hang                  reads the request and never answers
  /endless/N             status N with a body that never ends ("error page " over
                         and over, no length); once the client stops reading:
                         {"event": "endless", "sent": BYTES}
  /file/NAME             200, the bytes of NAME in the --files folder (404 without it)
  /cut/NAME              200 announcing NAME's full length, half of it sent, then
                         the connection closed
anything else: 404. Prints one JSON line per event on stdout:
  {"event": "ready", "port": N}
  {"event": "request", "method": ..., "path": <raw, with the query>, "body": ...,
   "content_type": ..., "cache_control": ...}
It runs until stdin closes or it is killed.

usage: url_server.py [--cert F --key F] [--files DIR] [--bind ADDRESS]"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--files")
    ap.add_argument("--bind", default="127.0.0.1")
    args = ap.parse_args()
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            emit({"event": "request", "method": self.command, "path": self.path,
                  "body": body.decode("utf-8", "replace"),
                  "content_type": self.headers.get("Content-Type"),
                  "cache_control": self.headers.get("Cache-Control")})
            route = urllib.parse.urlsplit(self.path).path
            parts = route.split("/")
            if route.startswith("/status/"):
                code = int(parts[2])
                self.answer(code, ("status %d" % code).encode())
            elif route.startswith("/body/"):
                self.answer(200, urllib.parse.unquote_to_bytes(route[len("/body/"):]))
            elif route.startswith("/redirect/"):
                self.answer(int(parts[2]), b"moved", [("Location", "/" + "/".join(parts[3:]))])
            elif route.startswith("/big/"):
                self.answer(200, b"x" * int(parts[2]))
            elif route.startswith(("/file/", "/cut/")) and args.files:
                path = os.path.join(args.files, os.path.basename(parts[2]))
                if not os.path.isfile(path):
                    self.answer(404, b"not found")
                    return
                with open(path, "rb") as f:
                    data = f.read()
                if route.startswith("/file/"):
                    self.answer(200, data)
                else:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[:len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
            elif route.startswith("/endless/"):
                self.send_response(int(parts[2]))
                self.send_header("Content-Type", "text/plain")
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"error page " * 6000
                sent = 0
                try:
                    while not stop.is_set():
                        self.wfile.write(chunk)
                        sent += len(chunk)
                except OSError:
                    pass
                emit({"event": "endless", "sent": sent})
                self.close_connection = True
            elif route == "/hang":
                stop.wait()
                self.close_connection = True
            else:
                self.answer(404, b"not found")

        do_GET = do_POST = do_PUT = do_HEAD = handle_any

        def log_message(self, *a):
            pass

    http.server.ThreadingHTTPServer.daemon_threads = True
    server = http.server.ThreadingHTTPServer((args.bind, 0), Handler)
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    emit({"event": "ready", "port": server.server_address[1]})

    def watch_stdin():
        sys.stdin.read()
        stop.set()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


main()
