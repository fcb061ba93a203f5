"""A loopback HTTPS server standing in for the mail relay in tests. Binds 127.0.0.1
on a port the system chooses, answers each POST with the next status of --statuses
(the last one repeats) and the body "relay says no" (or "queued" for 2xx), and
prints one JSON line per event on stdout:
  {"event": "ready", "port": N}
  {"event": "request", "path": ..., "content_type": ..., "content_length": ..., "body": <parsed JSON>}
It runs until stdin closes or it is killed.

usage: relay_server.py --cert F --key F --statuses 200,201,500"""
import argparse
import http.server
import json
import ssl
import sys
import threading


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--statuses", default="200")
    args = ap.parse_args()
    statuses = [int(s) for s in args.statuses.split(",")]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length)
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError as e:
                body = {"unparsable": str(e)}
            emit({"event": "request", "path": self.path,
                  "content_type": self.headers.get("Content-Type"),
                  "content_length": length, "body": body})
            status = statuses.pop(0) if len(statuses) > 1 else statuses[0]
            text = b"queued" if 200 <= status < 300 else b"relay says no"
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    emit({"event": "ready", "port": server.server_address[1]})

    def watch_stdin():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


main()
