"""A loopback SMTP server for mail tests (Debian's aiosmtpd). Binds 127.0.0.1 on a
port the system chooses and prints one JSON line per event on stdout:
  {"event": "ready", "port": N}
  {"event": "auth", "user": ..., "password_ok": bool, "tls": bool}
  {"event": "message", "mail_from": ..., "rcpt_tos": [...], "tls": bool,
   "authenticated": user-or-null, "subject": ..., "from": ..., "to": ...,
   "content_type": ..., "body": ..., "attachments": [{"filename", "content_type", "content_b64"}]}
It runs until stdin closes or it is killed.

usage: smtp_server.py --mode plain|starttls|tls [--cert F --key F] [--user U --password P]
                      [--auth-in-clear]
  plain     no TLS at all (STARTTLS not offered)
  starttls  STARTTLS offered; AUTH only after it unless --auth-in-clear
  tls       TLS from the first byte"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def is_tls(session):
    return session.ssl is not None


class Handler:
    def __init__(self, implicit_tls):
        self.implicit_tls = implicit_tls

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        attachments = []
        body = None
        for part in msg.walk():
            if part.is_multipart():
                continue
            if part.get_content_disposition() == "attachment":
                attachments.append({
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "content_b64": base64.b64encode(part.get_payload(decode=True)).decode("ascii"),
                })
            elif body is None:
                body = part.get_content()
        emit({
            "event": "message",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": self.implicit_tls or is_tls(session),
            "authenticated": session.auth_data.decode() if isinstance(session.auth_data, bytes)
            else session.auth_data,
            "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "from": str(msg["From"]) if msg["From"] is not None else None,
            "to": str(msg["To"]) if msg["To"] is not None else None,
            "content_type": msg.get_content_type(),
            "body": body,
            "attachments": attachments,
            "header_errors": [str(d) for d in msg.defects],
        })
        return "250 OK"


class Authenticator:
    def __init__(self, user, password, implicit_tls):
        self.user = user
        self.password = password
        self.implicit_tls = implicit_tls

    def __call__(self, server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode()
        ok = user == self.user and auth_data.password.decode() == self.password
        emit({"event": "auth", "user": user, "password_ok": ok,
              "tls": self.implicit_tls or is_tls(session)})
        return AuthResult(success=ok, handled=False, auth_data=user if ok else None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--auth-in-clear", action="store_true")
    args = ap.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    implicit = args.mode == "tls"

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(Handler(implicit), hostname="qx-test", loop=loop,
                    tls_context=context if args.mode == "starttls" else None,
                    authenticator=Authenticator(args.user, args.password, implicit),
                    auth_require_tls=not (implicit or args.auth_in_clear))

    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if implicit else None))
    emit({"event": "ready", "port": server.sockets[0].getsockname()[1]})

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


main()
