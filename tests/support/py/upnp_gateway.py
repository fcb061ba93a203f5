"""A small Internet gateway for tests: answers SSDP searches, serves a device
description and answers the WAN counter SOAP queries. Run it inside a test's own
network namespace (or on loopback without --ssdp). One JSON line per event on stdout:
  {"event": "ready", "port": N}
  {"event": "msearch", "from": ADDR, "hex": HEX}
  {"event": "description", "path": P}
  {"event": "soap", "path": P, "action": A, "content_type": T, "connection": C,
   "http_version": V, "hex": HEX}
Commands arrive as JSON lines on stdin:
  {"cmd": "set", "counters": {"TotalBytesReceived": N, ...}}
  {"cmd": "release"}   lets a held description request finish
  {"cmd": "fail", "requests": N, "how": H, "name": C}   the next N counter requests
      (those for counter C when given) are answered as H says: "500" (HTTP 500, the
      default), "empty" (200, no body), "notxml" (200, a body that is not XML),
      "novalue" (200, SOAP without the value), "zero" (200, the value 0) or "slow"
      (the right answer, 1.5 s late)
It ends when stdin closes.

usage: upnp_gateway.py --address A [--ssdp] [--name N] [--url-base none|same|other]
       [--control relative|absolute|other] [--location-host H] [--header-case upper|lower]
       [--hold-description] [--huge-description] [--soap-status 200] [--quiet]
       [--udn UDN] [--link-down BITS --link-up BITS]
GetCommonLinkProperties answers with --link-down and --link-up (bits per second);
without them it answers like an unknown counter (0)."""
import argparse
import http.server
import json
import socket
import struct
import sys
import threading
import time

SERVICE = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
lock = threading.Lock()
counters = {"TotalBytesReceived": 0, "TotalBytesSent": 0,
            "TotalPacketsReceived": 0, "TotalPacketsSent": 0}
release = threading.Event()
failing = [0]  # counter requests still to be answered as fail_how says
fail_how = ["500"]
fail_name = [""]


def emit(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def description(args, port):
    base = ""
    if args.url_base == "same":
        base = "<URLBase>http://%s:%d/</URLBase>" % (args.address, port)
    elif args.url_base == "other":
        base = "<URLBase>http://10.99.99.99:%d/</URLBase>" % port
    control = {"relative": "/upnp/control/WANCommonIFC1",
               "absolute": "http://%s:%d/upnp/control/WANCommonIFC1" % (args.address, port),
               "other": "http://10.99.99.99:%d/upnp/control/WANCommonIFC1" % port}[args.control]
    return ("""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>%s
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>%s</friendlyName>
<UDN>uuid:root-1</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId><controlURL>/l3f</controlURL></service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<friendlyName>WANDevice</friendlyName>
<UDN>%s</UDN>
<serviceList><service><serviceType>%s</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>%s</controlURL></service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<friendlyName>WANConnectionDevice</friendlyName>
<UDN>uuid:conn-1</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ipc</controlURL></service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
""" % (base, args.name, args.udn, SERVICE, control)).encode("utf-8")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--ssdp", action="store_true")
    ap.add_argument("--name", default="Test Gateway")
    ap.add_argument("--url-base", default="none")
    ap.add_argument("--control", default="relative")
    ap.add_argument("--location-host", default="")
    ap.add_argument("--header-case", default="upper")
    ap.add_argument("--hold-description", action="store_true")
    ap.add_argument("--huge-description", action="store_true")
    ap.add_argument("--deep-description", type=int, default=0)
    ap.add_argument("--soap-status", type=int, default=200)
    ap.add_argument("--udn", default="uuid:wan-1")
    ap.add_argument("--link-down", type=int, default=-1)
    ap.add_argument("--link-up", type=int, default=-1)
    # No soap events: a benchmark that never reads them would fill the pipe.
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, status, body, ctype="text/xml"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        def do_GET(self):
            emit({"event": "description", "path": self.path})
            if args.hold_description:
                release.wait(60)
            if args.deep_description:
                # The counter service under that many nested devices.
                levels = args.deep_description
                inner = ("<device><UDN>uuid:deep</UDN><serviceList><service><serviceType>%s</serviceType>"
                         "<controlURL>/c</controlURL></service></serviceList></device>" % SERVICE)
                body = ("<root><device><friendlyName>Deep</friendlyName>" + "<deviceList><device>" * levels
                        + inner + "</device></deviceList>" * levels + "</device></root>")
                self.reply(200, body.encode("utf-8"))
                return
            if args.huge_description:
                self.reply(200, b"<root>" + b" " * (2 * 1024 * 1024) + b"</root>")
                return
            self.reply(200, description(args, self.server.server_address[1]))

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length)
            action = self.headers.get("SOAPAction", "")
            if not args.quiet:
                emit({"event": "soap", "path": self.path, "action": action,
                      "content_type": self.headers.get("Content-Type"),
                      "connection": self.headers.get("Connection"),
                      "http_version": self.request_version, "hex": raw.hex()})
            name = action.strip('"').split("#Get")[-1]
            if args.soap_status != 200:
                self.reply(args.soap_status, b"no")
                return
            if name == "CommonLinkProperties" and args.link_down >= 0:
                body = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                        '<u:GetCommonLinkPropertiesResponse xmlns:u="%s"><NewWANAccessType>Ethernet</NewWANAccessType>'
                        '<NewLayer1UpstreamMaxBitRate>%d</NewLayer1UpstreamMaxBitRate>'
                        '<NewLayer1DownstreamMaxBitRate>%d</NewLayer1DownstreamMaxBitRate>'
                        '<NewPhysicalLinkStatus>Up</NewPhysicalLinkStatus></u:GetCommonLinkPropertiesResponse>'
                        '</s:Body></s:Envelope>\r\n' % (SERVICE, args.link_up, args.link_down)).encode()
                self.reply(200, body)
                return
            with lock:
                fail = failing[0] > 0 and name.startswith("Total") and (not fail_name[0] or name == fail_name[0])
                how = fail_how[0]
                if fail:
                    failing[0] -= 1
                value = counters.get(name, 0)
            if fail and how == "500":
                self.reply(500, b"no")
                return
            if fail and how == "empty":
                self.reply(200, b"")
                return
            if fail and how == "notxml":
                self.reply(200, b"Service temporarily busy", "text/plain")
                return
            if fail and how == "slow":
                time.sleep(1.5)
            if fail and how == "zero":
                value = 0
            inner = "<New%s>%d</New%s>" % (name, value, name)
            if fail and how == "novalue":
                inner = "<NewOther>5</NewOther>"
            body = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                    '<u:Get%sResponse xmlns:u="%s">%s</u:Get%sResponse>'
                    '</s:Body></s:Envelope>\r\n' % (name, SERVICE, inner, name)).encode()
            try:
                self.reply(200, body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    # A benchmark connects back to back; the default backlog of 5 would drop SYNs.
    http.server.ThreadingHTTPServer.request_queue_size = 128
    server = http.server.ThreadingHTTPServer((args.address, 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    if args.ssdp:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("0.0.0.0", 1900))
        mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(args.address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        location_host = args.location_host or args.address

        def answer():
            while True:
                data, sender = sock.recvfrom(65536)
                emit({"event": "msearch", "from": sender[0], "hex": data.hex()})
                names = ("LOCATION", "USN") if args.header_case == "upper" else ("location", "usn")
                text = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                        "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                        "%s: uuid:root-1::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                        "%s: http://%s:%d/rootDesc.xml\r\nEXT:\r\nSERVER: test/1.0\r\n\r\n"
                        % (names[1], names[0], location_host, port))
                reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                reply.bind((args.address, 0))
                reply.sendto(text.encode(), sender)
                reply.close()

        threading.Thread(target=answer, daemon=True).start()

    emit({"event": "ready", "port": port})
    for line in sys.stdin:
        try:
            cmd = json.loads(line)
        except ValueError:
            continue
        if cmd.get("cmd") == "set":
            with lock:
                counters.update(cmd.get("counters", {}))
            emit({"event": "set"})
        elif cmd.get("cmd") == "fail":
            with lock:
                failing[0] = int(cmd.get("requests", 1))
                fail_how[0] = cmd.get("how", "500")
                fail_name[0] = cmd.get("name", "")
            emit({"event": "fail"})
        elif cmd.get("cmd") == "release":
            release.set()
    server.shutdown()


if __name__ == "__main__":
    main()
