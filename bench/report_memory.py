#!/usr/bin/env python3
"""The memory one usage report, or one About window, leaves behind, in the real
program.

Run by hand, never by CTest (about 17 minutes at the default length). Two copies of
the installed executable start at the same moment, each on private folders (HOME,
XDG_*) holding the same usage file of --years years of hourly history, each on a
desktop of its own (Xvfb, openbox and trayer as the tray), each in a quiet network
namespace of its own (as bench/wakeups.py makes them, so nothing is counted).
Both files hold the setting that makes a click on the tray icon open the usage
report. After --settle seconds one copy, "report", has its report opened the way
such a user does it: the pointer moved onto its tray icon and a click (the window
then found by its title); once the program's processor time has stood still for a
few seconds (the pages filled), the window is closed with the window manager's
Alt+F4. The other copy, "never", is left alone. With --window about the first copy,
"about", opens its About window instead, through the tray menu as a user does (a
right click on the icon, then the keys to the last items: Quellix, About Quellix),
and the other copy shows the icon's hover popup meanwhile (as --hover-in-never): the
gap is then measured against a copy that showed one window with text. The tray menu
gives back its picture once it has hidden, but what its first showing loaded stays
(some 550 kB on a one-year file); --menu-in-never opens and dismisses the other copy's tray menu
too, leaving About's own share in the gap.
--minutes after the report closed (15 by default; the full check of the file, five
minutes after the start, falls inside), the anonymous memory of both (the
Anonymous lines of /proc/PID/smaps_rollup) is read, and the gap printed; the
copies are then ended with SIGTERM. A line a minute shows both on the way.

    report_memory.py --app build-rel/app/quellix [--minutes 15] [--years 2] \
        [--window report|about] [--openings N] [--hover-in-never] [--menu-in-never] [--keep DIR]

--openings N opens and closes the window N times one after the other (each time
once it came to rest), the minutes counted from the last close: ten openings should
leave what one does.

--hover-in-never moves the pointer onto the other copy's icon too (its hover popup
opens) and away again, so that the gap holds the report's share only. --keep DIR saves both
copies' smaps at the end, and their logs, to compare mapping by mapping. Needs
root (the namespaces), Xvfb, openbox, trayer and xdotool.
"""
import argparse
import datetime
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache folder beside the sources
import start_up_time  # noqa: E402  (the usage file's rows)
import wakeups  # noqa: E402  (the display and the namespace of the wake-up measurement)
from start_up_time import database_of  # noqa: E402

UP_MARK = b"uses the usage database"
RECORDING_MARK = b"this copy records usage"
REPORT_TITLE = "Usage Report"
ABOUT_TITLE = "About"
# The stored TrayClick value that makes a click on the tray icon open the report.
TRAY_CLICK_USAGE_REPORT = 5


def make_file(app, folder, years):
    """A usage file made by the program itself (headless, one start), then filled
    with hourly rows of 10 adapters and 3 users up to yesterday."""
    env = wakeups.program_env(folder, "")
    del env["DISPLAY"]
    del env["QT_QPA_PLATFORM"]
    with open(os.path.join(folder, "make.log"), "wb") as log:
        program = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=log)
    wait_for_log(os.path.join(folder, "make.log"), UP_MARK, program, 60)
    program.send_signal(signal.SIGTERM)
    program.wait(30)
    # Up to yesterday (UTC, as SQLite's 'now').
    yesterday = datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=1)
    start_up_time.fill(database_of(folder), years, yesterday.isoformat())
    db = sqlite3.connect(database_of(folder))
    # A click on the tray icon opens the usage report (the settings window's "tray
    # icon click" choice), in both copies alike.
    db.execute("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('TrayClick', ?)",
               (TRAY_CLICK_USAGE_REPORT,))
    db.commit()
    db.close()


def wait_for_log(path, mark, program, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path, "rb") as log:
            if mark in log.read():
                return
        if program.poll() is not None:
            break
        time.sleep(0.1)
    with open(path, "rb") as log:
        sys.exit("the program did not log %r:\n%s" % (mark, log.read().decode(errors="replace")))


def anonymous_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            if line.startswith("Anonymous:"):
                return int(line.split()[1])
    return -1


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total


def wait_until_still(pid, at_least, quiet_seconds=3.0, limit=300.0):
    """Waits at least `at_least` seconds, and until the process has used under 2 % of
    a processor for quiet_seconds running (its pages filled, its workers done);
    answers the seconds waited."""
    began = time.monotonic()
    still_since = None
    last = cpu_ns(pid)
    while time.monotonic() - began < limit:
        time.sleep(0.5)
        now = cpu_ns(pid)
        if now - last < 0.02 * 0.5e9:
            still_since = still_since or time.monotonic()
            if time.monotonic() - still_since >= quiet_seconds and time.monotonic() - began >= at_least:
                return time.monotonic() - began
        else:
            still_since = None
        last = now
    sys.exit("the program did not come to rest within %.0f s" % limit)


class Copy:
    def __init__(self, name, root, template, app):
        self.name = name
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        self.display, self.servers = wakeups.start_display(self.folder)
        self.env = wakeups.program_env(self.folder, self.display)
        os.makedirs(os.path.dirname(database_of(self.folder)), mode=0o700)
        shutil.copyfile(template, database_of(self.folder))
        self.log_path = os.path.join(self.folder, "program.log")
        self.app = app
        self.program = None

    def start(self):
        command = ["unshare", "-n", "sh", "-c", wakeups.NAMESPACE_SETUP, "sh", self.app]
        with open(self.log_path, "wb") as log:
            self.program = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=log)

    @property
    def pid(self):
        # unshare and the shell exec the program: the same process.
        return self.program.pid

    def tool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        done = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            sys.exit("%s: xdotool %s failed: %s" % (self.name, " ".join(args), done.stderr.strip()))
        return done.stdout

    def windows(self):
        ids = self.tool("search", "--onlyvisible", "--pid", str(self.pid), check=False).split()
        found = []
        for window in ids:
            text = self.tool("getwindowname", window, check=False).strip()
            geometry = self.tool("getwindowgeometry", "--shell", window, check=False)
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if "WIDTH" in values:
                found.append((window, text, int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                              int(values["HEIGHT"])))
        return found

    def tray_icon(self):
        """The icon's centre: the program's small window inside the tray at the top."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for _, _, x, y, width, height in self.windows():
                if width <= 48 and height <= 48 and y < 48:
                    return x + width // 2, y + height // 2
            time.sleep(0.5)
        sys.exit("%s: no tray icon found" % self.name)

    def hover(self):
        """The pointer onto the tray icon, where it rests a second (the hover popup
        opens)."""
        x, y = self.tray_icon()
        self.tool("mousemove", "--sync", str(x), str(y))
        time.sleep(1)

    def leave(self):
        self.tool("mousemove", "--sync", "20", "600")

    def open_report(self):
        """A click on the tray icon, which the stored setting makes open the report."""
        self.hover()
        self.tool("click", "1")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for window in self.windows():
                if window[1].startswith(REPORT_TITLE):
                    return window[0]
            time.sleep(0.3)
        sys.exit("%s: the click on the tray icon opened no %r window" % (self.name, REPORT_TITLE))

    def open_about(self):
        """The tray menu by a right click on the icon; Up twice reaches its second last
        item, the Quellix menu, whose first item is About Quellix."""
        for _ in range(3):
            self.hover()
            self.tool("click", "3")
            time.sleep(1)
            self.tool("key", "--delay", "200", "Up", "Up", "Right", "Return")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                for window in self.windows():
                    if window[1] == ABOUT_TITLE:
                        return window[0]
                time.sleep(0.3)
            self.tool("key", "Escape", "Escape", check=False)
        sys.exit("%s: the tray menu opened no %r window" % (self.name, ABOUT_TITLE))

    def open_menu(self):
        """The tray menu by a right click on the icon, dismissed again."""
        self.hover()
        self.tool("click", "3")
        time.sleep(1)
        self.tool("key", "Escape")
        time.sleep(1)

    def close(self, window):
        self.tool("windowactivate", "--sync", window, check=False)
        self.tool("key", "--window", window, "alt+F4", check=False)
        self.tool("key", "alt+F4", check=False)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if window not in {w[0] for w in self.windows()}:
                return
            time.sleep(0.3)
        sys.exit("%s: window %s did not close" % (self.name, window))

    def stop(self):
        if self.program and self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        for server in reversed(self.servers):
            server.terminate()
            server.wait()


def stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the program (build-rel/app/quellix)")
    parser.add_argument("--minutes", type=float, default=15.0, help="time from the report's close to the reading")
    parser.add_argument("--years", type=int, default=2, help="length of the usage history")
    parser.add_argument("--settle", type=float, default=60.0, help="seconds from the start to the report's opening")
    parser.add_argument("--open-seconds", type=float, default=20.0,
                        help="the least time the report stays open (it stays until it is at rest)")
    parser.add_argument("--window", choices=["report", "about"], default="report",
                        help="the window opened and closed")
    parser.add_argument("--openings", type=int, default=1,
                        help="how many times the window is opened and closed, one after the other")
    parser.add_argument("--hover-in-never", action="store_true",
                        help="move the pointer onto the other copy's tray icon and away too (always with about)")
    parser.add_argument("--menu-in-never", action="store_true",
                        help="open and dismiss the other copy's tray menu too")
    parser.add_argument("--keep", help="a folder for both copies' smaps and logs")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: each copy runs in a network namespace of its own")
    for tool in ("Xvfb", "openbox", "trayer", "xdotool", "unshare"):
        if not shutil.which(tool):
            sys.exit(tool + " is not installed")
    app = os.path.abspath(args.app)
    root = tempfile.mkdtemp(prefix="qx-report-memory-")
    copies = []
    try:
        maker = os.path.join(root, "make")
        make_file(app, maker, args.years)
        print("%s usage file of %d years: %.1f MB" % (stamp(), args.years,
                                                      os.path.getsize(database_of(maker)) / 1e6), flush=True)
        report = Copy(args.window, root, database_of(maker), app)
        never = Copy("never", root, database_of(maker), app)
        copies = [report, never]
        for copy in copies:
            copy.start()
        started = time.monotonic()
        for copy in copies:
            wait_for_log(copy.log_path, RECORDING_MARK, copy.program, 60)
        print("%s both copies record (pids %d, %d)" % (stamp(), report.pid, never.pid), flush=True)
        time.sleep(max(0.0, args.settle - (time.monotonic() - started)))
        name = report.name
        before = {copy.name: anonymous_kb(copy.pid) for copy in copies}
        print("%s before: %s %d kB, never %d kB" % (stamp(), name, before[name], before["never"]), flush=True)

        if args.menu_in_never:
            never.open_menu()
            never.leave()
        elif args.hover_in_never or args.window == "about":
            never.hover()
            never.leave()
        for _ in range(args.openings):
            window = report.open_about() if args.window == "about" else report.open_report()
            opened = time.monotonic()
            rest = wait_until_still(report.pid, args.open_seconds)
            print("%s %s open at %.0f s, at rest after %.1f s: %s %d kB" %
                  (stamp(), name, opened - started, rest, name, anonymous_kb(report.pid)), flush=True)
            report.close(window)
            report.leave()
        closed = time.monotonic()
        print("%s %s closed at %.0f s: %s %d kB, never %d kB" %
              (stamp(), name, closed - started, name, anonymous_kb(report.pid), anonymous_kb(never.pid)),
              flush=True)

        end = closed + args.minutes * 60
        while True:
            now = time.monotonic()
            if now >= end:
                break
            time.sleep(min(60.0, end - now))
            values = {copy.name: anonymous_kb(copy.pid) for copy in copies}
            print("%s %5.1f min after the close (%4.1f after the start): %s %d kB, never %d kB, gap %+d kB" %
                  (stamp(), (time.monotonic() - closed) / 60, (time.monotonic() - started) / 60, name, values[name],
                   values["never"], values[name] - values["never"]), flush=True)
        after = {copy.name: anonymous_kb(copy.pid) for copy in copies}
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for copy in copies:
                shutil.copyfile("/proc/%d/smaps" % copy.pid, os.path.join(args.keep, copy.name + ".smaps"))
        for copy in copies:
            if copy.program.poll() is not None:
                sys.exit("%s ended early" % copy.name)
        growth = {name: after[name] - before[name] for name in after}
        print("anonymous memory %.1f min after the %s window closed:" % (args.minutes, name))
        print("  opened %d time(s): %d kB (%+d kB since before the window)" % (args.openings, after[name],
                                                                          growth[name]))
        print("  never opened: %d kB (%+d kB over the same time)" % (after["never"], growth["never"]))
        print("  gap: %+d kB at the end, %+d kB in growth" % (after[name] - after["never"],
                                                              growth[name] - growth["never"]))
    finally:
        for copy in copies:
            copy.stop()
        if args.keep:
            for copy in copies:
                if os.path.exists(copy.log_path):
                    shutil.copyfile(copy.log_path, os.path.join(args.keep, copy.name + ".log"))
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
