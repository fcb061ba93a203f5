#!/usr/bin/python3
"""An snmpd pass_persist handler for tests: one interface "wan0" (ifIndex 1) in the
ifTable and ifXTable, whose counters and speeds the test writes into the file
"wan_state" beside this script (lines "key=value": in, out, inpkts, outpkts, speed,
highspeed; read again for every request, so the values change between two polls).
snmpd runs it as its own child: the agent's ifTable and ifXTable answers are this
interface's alone."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def state():
    values = {"in": 0, "out": 0, "inpkts": 0, "outpkts": 0, "speed": 0, "highspeed": 0}
    try:
        with open(os.path.join(HERE, "wan_state")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                if name in values:
                    values[name] = int(value)
    except (OSError, ValueError):
        pass
    return values


def table():
    s = state()
    return {
        "1.3.6.1.2.1.2.2.1.1.1": ("integer", 1),
        "1.3.6.1.2.1.2.2.1.2.1": ("string", "wan0"),
        "1.3.6.1.2.1.2.2.1.5.1": ("gauge", s["speed"]),
        "1.3.6.1.2.1.2.2.1.8.1": ("integer", 1),
        "1.3.6.1.2.1.2.2.1.10.1": ("counter", s["in"] % 2**32),
        "1.3.6.1.2.1.2.2.1.11.1": ("counter", s["inpkts"] % 2**32),
        "1.3.6.1.2.1.2.2.1.16.1": ("counter", s["out"] % 2**32),
        "1.3.6.1.2.1.2.2.1.17.1": ("counter", s["outpkts"] % 2**32),
        "1.3.6.1.2.1.31.1.1.1.1.1": ("string", "wan0"),
        "1.3.6.1.2.1.31.1.1.1.15.1": ("gauge", s["highspeed"]),
    }


def key(oid):
    return tuple(int(p) for p in oid.strip().strip(".").split(".") if p)


def answer(mode, oid):
    t = table()
    want = key(oid)
    found = None
    if mode == "get":
        found = next((o for o in t if key(o) == want), None)
    else:
        found = next((o for o in sorted(t, key=key) if key(o) > want), None)
    if found is None:
        return "NONE\n"
    kind, value = t[found]
    return ".%s\n%s\n%s\n" % (found, kind, value)


def main():
    while True:
        line = sys.stdin.readline()
        if not line:
            return
        command = line.strip()
        if command == "PING":
            sys.stdout.write("PONG\n")
        elif command in ("get", "getnext"):
            sys.stdout.write(answer(command, sys.stdin.readline()))
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            sys.stdout.write("not-writable\n")
        else:
            sys.stdout.write("NONE\n")
        sys.stdout.flush()


main()
