#!/usr/bin/env python3
"""How often the program wakes, and how much of a processor it uses, while nothing
happens, per window it shows.

Run by hand, never by CTest (two minutes a window by default). A private X server
(Xvfb) with a window manager (openbox) and a tray host (trayer) is started; then for
each window a fresh copy of bench/wakeups_window on private folders (an empty
database) in a network namespace of its own ("unshare -n" with an unused veth pair, so
no traffic is counted), the window opened through the main form's action, a settling time, and
the voluntary context switches of all the process's threads read from
/proc/PID/task/*/status at the start and the end of the measured time, with the
processor time of the whole process (utime and stime of /proc/PID/stat, ended
threads included) over the same time, as a share of one processor. "hello" is
the smallest Qt tray program (bench/hello_tray beside the given program), the
anchor; "tray" is the program with no window. The build's libraries are found by
the paths the build wrote into the programs: run it where those paths are right.

    wakeups.py --bin build-rel/bench/wakeups_window [--seconds 120] \
        [--windows hello tray mini netstat graph report uptime uptime-down] [--threads] [--traffic] \
        [--mitshm both]

With --traffic a sender in each namespace (the anchor's too) sends about 1.4 MB/s of
UDP out of qx0 to its veth peer, which drops it (no address there): both adapters
count it, so every figure the program shows changes while the count runs. It ends
with the program.

With --mitshm both every window is measured twice in the same run, once with the
X server's shared-memory images switched off (QT_XCB_NO_MITSHM=1, "-noshm") and once
with them on ("-shm"), the tray likewise, each beside the tray of its own kind.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A quiet namespace: loopback and one veth pair with the default route through it, so
# that the program monitors an adapter (and can show its graph) that nothing uses;
# no IPv6, so no neighbour discovery either. The program then replaces the shell.
NAMESPACE_SETUP = """
sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip link set lo up
ip link add qx0 type veth peer name qx1 && ip link set qx0 up && ip link set qx1 up
ip addr add 10.99.0.1/24 dev qx0 && ip route add default via 10.99.0.2
if [ -n "$QX_TRAFFIC" ]; then
    ip link set qx1 address 02:00:0a:63:00:02
    ip neigh replace 10.99.0.2 lladdr 02:00:0a:63:00:02 dev qx0 nud permanent
    python3 -c "$QX_TRAFFIC" &
    unset QX_TRAFFIC
fi
exec "$@"
"""

# The sender: its parent is the shell that then becomes the program; it stops when
# that ends (it is handed to another parent then).
TRAFFIC_SENDER = """
import os, socket, time
parent = os.getppid()
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
payload = b"x" * 1400
while os.getppid() == parent:
    for _ in range(20):
        sender.sendto(payload, ("10.99.0.2", 9))
    time.sleep(0.02)
"""


def read_switches(pid):
    """Per thread: (name, voluntary context switches), for the threads alive now."""
    threads = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "status")) as status:
                text = status.read()
            with open(os.path.join(task_dir, tid, "comm")) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        for line in text.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                threads[int(tid)] = (name, int(line.split()[1]))
    return threads


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks (ended threads included)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def start_display(folder):
    read_end, write_end = os.pipe()
    # -noreset: the server does not start over when its last client leaves.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:")
    helpers = []
    if shutil.which("openbox"):
        helpers.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    if shutil.which("trayer"):
        helpers.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                         "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(1.5)
    return display, [xvfb] + helpers


def program_env(folder, display, traffic=False, mitshm=None):
    for name in ("home", "data", "config", "runtime"):
        os.makedirs(os.path.join(folder, name), mode=0o700, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(folder, "home"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "TZ": "UTC",
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
    }
    if traffic:
        env["QX_TRAFFIC"] = TRAFFIC_SENDER
    if mitshm is False:
        env["QT_XCB_NO_MITSHM"] = "1"
    elif mitshm is True:
        env["QX_BENCH_MITSHM"] = "1"
    return env


def measure(binary, window, display, seconds, settle, netns, show_threads, traffic, mitshm=None):
    """Answers (wake-ups a second, share of one processor in %)."""
    label = window if mitshm is None else window + ("-shm" if mitshm else "-noshm")
    with tempfile.TemporaryDirectory(prefix="qx-wakeups-") as folder:
        command = [binary, window]
        if window == "hello":
            command = [os.path.join(os.path.dirname(binary), "hello_tray")]
        if netns:
            command = ["unshare", "-n", "sh", "-c", NAMESPACE_SETUP, "sh"] + command
        program = subprocess.Popen(command, env=program_env(folder, display, traffic, mitshm), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            if window != "hello":
                line = program.stdout.readline().decode().strip()
                if line != "opened " + window:
                    sys.exit("%s: the program said %r" % (window, line))
            time.sleep(settle)
            # unshare and the shell exec the program: the same process.
            pid = program.pid
            before = read_switches(pid)
            ticks_before = cpu_ticks(pid)
            began = time.monotonic()
            time.sleep(seconds)
            after = read_switches(pid)
            ticks_after = cpu_ticks(pid)
            elapsed = time.monotonic() - began
        finally:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(20)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
    per_thread = {}
    for tid, (name, count) in after.items():
        per_thread[tid] = (name, count - before.get(tid, (name, 0))[1])
    total = sum(delta for _, delta in per_thread.values())
    cpu = 100.0 * (ticks_after - ticks_before) / os.sysconf("SC_CLK_TCK") / elapsed
    line = "%-17s %6.2f wake-ups/s %6.2f %% CPU  (%d over %.0f s, %d threads)" % (
        label, total / elapsed, cpu, total, elapsed, len(per_thread))
    print(line, flush=True)
    if show_threads:
        for tid, (name, delta) in sorted(per_thread.items()):
            if delta:
                print("    %-16s %6.2f/s" % (name, delta / elapsed), flush=True)
    return total / elapsed, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the bench/wakeups_window program")
    parser.add_argument("--windows", nargs="+",
                        default=["hello", "tray", "mini", "netstat", "graph", "report", "uptime"])
    parser.add_argument("--seconds", type=float, default=120.0, help="measured time per window")
    parser.add_argument("--settle", type=float, default=12.0,
                        help="time after opening before the count starts (past the caret's rest)")
    parser.add_argument("--no-netns", action="store_true", help="run in this network namespace")
    parser.add_argument("--threads", action="store_true", help="also show each thread's share")
    parser.add_argument("--traffic", action="store_true", help="send traffic through the namespace's adapters")
    parser.add_argument("--mitshm", choices=["program", "both"], default="program",
                        help="both: each window with and without the X server's shared-memory images")
    args = parser.parse_args()

    netns = not args.no_netns and os.geteuid() == 0 and shutil.which("unshare") is not None
    if args.traffic and not netns:
        sys.exit("--traffic needs the network namespaces (root, unshare)")
    with tempfile.TemporaryDirectory(prefix="qx-wakeups-x-") as xfolder:
        display, servers = start_display(xfolder)
        try:
            variants = [None] if args.mitshm == "program" else [False, True]
            rates = {}
            for window in args.windows:
                for mitshm in variants if window != "hello" else [None]:
                    rates[(window, mitshm)] = measure(os.path.abspath(args.bin), window, display, args.seconds,
                                                      args.settle, netns, args.threads, args.traffic, mitshm)
            print("%-17s %12s %10s %14s %12s" % ("", "wake-ups/s", "CPU %", "above tray /s", "CPU above"))
            for (window, mitshm), (rate, cpu) in rates.items():
                label = window if mitshm is None else window + ("-shm" if mitshm else "-noshm")
                tray = rates.get(("tray", mitshm))
                above = ("%+14.2f %+11.2f%%" % (rate - tray[0], cpu - tray[1])) if tray and window not in (
                    "tray", "hello") else ""
                print("%-17s %12.2f %9.2f%% %s" % (label, rate, cpu, above), flush=True)
        finally:
            for server in reversed(servers):
                server.terminate()
                server.wait()


if __name__ == "__main__":
    main()
