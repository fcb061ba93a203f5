#!/usr/bin/env python3
"""Start-up time of the real program on usage files of several lengths.

Run by hand, never by CTest: it starts the program many times and builds files of
up to ten years (a few minutes). For each length the program is started on private
folders (no display: it picks the offscreen platform itself), the time is taken
from the start until the program logs that it uses the usage database (the main
form and its tray icon are made then) and until the event loop has run its first
second ("records usage"), and the program is ended with SIGTERM. The first start
of each length warms the page cache and is not counted. The file: hourly rows for
10 adapters and 3 users, as the query benchmarks' files (bench/usage_files.h).

    start_up_time.py --app build-rel/app/quellix [--app-before other/quellix] \
        [--hello build-rel/bench/hello_tray] [--years 0 5 10] [--runs 5]

With --hello the smallest Qt tray program (bench/hello_tray, up once its icon is
shown) is started in the same runs as the anchor, and each build's median is
given as a multiple of the anchor's. The builds and the anchor take turns run by
run, so that what else the machine does weighs alike on each.

Run it under "unshare -n" so that no traffic is counted meanwhile.
"""
import argparse
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

UP_MARK = b"uses the usage database"
HELLO_MARK = b"tray icon shown"
RECORDING_MARK = b"this copy records usage"


def env_for(folder):
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(folder, "home"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "TZ": "UTC",
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
    }


def make_folders(folder):
    for name in ("home", "data", "config", "runtime"):
        os.makedirs(os.path.join(folder, name), mode=0o700, exist_ok=True)


def database_of(folder):
    return os.path.join(folder, "data", "Marvendolix", "Quellix", "Quellix.db3")


def cpu_seconds(pid):
    """The processor time the process's threads have run so far (nanoseconds from
    schedstat; the clock ticks of stat are 10 ms)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e9


def start(app, folder, timeout=60.0, hello=False):
    """Starts the program; answers (seconds to UP_MARK, seconds to RECORDING_MARK,
    processor seconds to UP_MARK). The anchor (hello) answers (seconds to HELLO_MARK,
    None, processor seconds to it)."""
    env = env_for(folder)
    if hello:
        env["QT_QPA_PLATFORM"] = "offscreen"
    began = time.monotonic()
    program = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    up = recording = cpu = None
    up_mark = HELLO_MARK if hello else UP_MARK
    seen = b""
    os.set_blocking(program.stderr.fileno(), False)
    while time.monotonic() - began < timeout and (up is None or (recording is None and not hello)):
        chunk = program.stderr.read()
        if chunk:
            seen += chunk
            now = time.monotonic() - began
            if up is None and up_mark in seen:
                up = now
                cpu = cpu_seconds(program.pid)
            if recording is None and RECORDING_MARK in seen:
                recording = now
        elif program.poll() is not None:
            break
        else:
            time.sleep(0.002)
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
    if up is None:
        sys.exit("the program did not come up:\n" + seen.decode(errors="replace"))
    return up, recording, cpu


def fill(database, years, last_day="2024-12-30"):
    """Hourly rows of `years` years ending on `last_day` (YYYY-MM-DD) for 10 adapters
    and 3 users."""
    if years == 0:
        return
    db = sqlite3.connect(database)
    db.execute("PRAGMA foreign_keys = OFF")
    db.execute("PRAGMA cache_size = -65536")
    first = db.execute("SELECT COALESCE(MAX(ID), 0) FROM ADAPTER").fetchone()[0] + 1
    db.executemany("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (?, ?, 0, ?, 1)",
                   [(first + i, "{4D36E972-E325-11CE-BFC1-08002BE1030%d}" % i, "Adapter %d" % i) for i in range(10)])
    db.executemany("INSERT OR IGNORE INTO USER (NAME) VALUES (?)", [("user%d" % i,) for i in range(3)])
    days = years * 365
    db.execute(
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
        "WITH RECURSIVE D(N, DAY) AS (SELECT 0, date(?, ?) UNION ALL "
        "SELECT N + 1, date(DAY, '+1 day') FROM D WHERE N + 1 < ?), "
        "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23) "
        "SELECT A.ID, U.ID, D.DAY, H.HOUR, 100000 + H.HOUR * 1000, 20000 + H.HOUR * 100 "
        "FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U WHERE A.ID >= ?",
        (last_day, "-%d days" % (days - 1), days, first))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--app-before", help="an older build, measured in the same runs")
    parser.add_argument("--hello", help="the smallest Qt tray program, the anchor, started in the same runs")
    parser.add_argument("--years", type=int, nargs="+", default=[0, 5, 10])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    apps = [("after", os.path.abspath(args.app))]
    if args.app_before:
        apps.insert(0, ("before", os.path.abspath(args.app_before)))
    root = tempfile.mkdtemp(prefix="qx-start-up-")
    try:
        # One file per length, made by the program itself and then filled.
        files = {}
        for years in args.years:
            folder = os.path.join(root, "make-%d" % years)
            make_folders(folder)
            start(apps[-1][1], folder)
            fill(database_of(folder), years)
            files[years] = database_of(folder)
            print("%2d years: %.1f MB" % (years, os.path.getsize(files[years]) / 1e6), flush=True)
        print("%-7s %5s %26s %26s %9s %14s %9s" % ("build", "years", "up s (min / median)",
                                                   "first second s (min / med)", "x anchor", "up CPU s (med)",
                                                   "x anchor"))
        hello_ups = []
        hello_cpus = []
        if args.hello:
            hello_folder = os.path.join(root, "hello")
            make_folders(hello_folder)
        for years in args.years:
            ups = {name: [] for name, _ in apps}
            recs = {name: [] for name, _ in apps}
            cpus = {name: [] for name, _ in apps}
            for run in range(args.runs + 1):
                for name, app in apps:
                    folder = os.path.join(root, "run-%s-%d-%d" % (name, years, run))
                    make_folders(folder)
                    target = database_of(folder)
                    os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
                    shutil.copyfile(files[years], target)
                    os.chmod(target, 0o600)
                    up, recording, cpu = start(app, folder)
                    shutil.rmtree(folder)
                    if run == 0:
                        continue  # warms the page cache
                    ups[name].append(up)
                    cpus[name].append(cpu)
                    if recording is not None:
                        recs[name].append(recording)
                if args.hello:
                    up, _, cpu = start(os.path.abspath(args.hello), hello_folder, hello=True)
                    if run > 0:
                        hello_ups.append(up)
                        hello_cpus.append(cpu)
            for name, _ in apps:
                rec_text = ("%.3f / %.3f" % (min(recs[name]), statistics.median(recs[name]))) if recs[name] else "-"
                ratio = ("%.2f" % (statistics.median(ups[name]) / statistics.median(hello_ups))) if hello_ups else "-"
                cpu_ratio = ("%.2f" % (statistics.median(cpus[name]) / statistics.median(hello_cpus))
                             if hello_cpus and statistics.median(hello_cpus) > 0 else "-")
                print("%-7s %5d %26s %26s %9s %14.3f %9s" % (name, years, "%.3f / %.3f" % (min(ups[name]),
                                                             statistics.median(ups[name])), rec_text, ratio,
                                                             statistics.median(cpus[name]), cpu_ratio), flush=True)
        if hello_ups:
            print("%-7s %5s %26s %26s %9s %14.3f" % ("hello", "-", "%.3f / %.3f" % (min(hello_ups),
                                                     statistics.median(hello_ups)), "", "", statistics.median(hello_cpus)),
                  flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
