#!/usr/bin/env bash
# Checks the Debian package on this machine, the way a user meets it:
#   1. builds it from a Release build (scripts/package.sh, build-package/);
#   2. installs it with `apt-get install ./quellix_*.deb`;
#   3. checks the installed files (exactly the expected ones, no sanitizer build,
#      no file capabilities, desktop entry and AppStream metadata valid);
#   4. starts the installed program by name, headless, inside a network namespace of
#      its own, sends traffic over the namespace's veth for a few seconds, ends the
#      program with SIGTERM and checks that it booked that traffic;
#   5. removes the package with `apt-get remove` and checks that nothing is left.
# The machine's /usr holds the package only between steps 2 and 5; the removal, the
# namespaces and the temporary folder are cleaned up on failure too. A quellix
# package installed before the check starts is left alone (the check is skipped),
# and one check runs per machine at a time. Needs root; skipped otherwise.
# scripts/test.sh runs it after the test suite (QUELLIX_PACKAGE_CHECK=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "package check: $*" >&2; }
skip() { say "SKIPPED: $*"; exit 0; }
fail() { say "FAILED: $*"; exit 1; }

[[ $(id -u) -eq 0 ]] || skip "needs root (apt-get, ip netns)"
for tool in apt-get dpkg-query ip sqlite3 getcap flock desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

BUILD=${QUELLIX_PACKAGE_BUILD:-build-package}
deb=$(QUELLIX_PACKAGE_BUILD=$BUILD bash scripts/package.sh | tail -n 1)
[[ -f $deb ]] || fail "no package was built"
say "built $deb"

# Installing and removing a package is machine-wide: one check at a time.
exec 9>/run/lock/quellix-package-check.lock
flock -w 900 9 || fail "another package check holds the lock"

# No pipeline ends in `grep -q` here: grep stops reading at its first match, the
# writer may die of SIGPIPE, and under pipefail the test would then answer false.
package_status() { dpkg-query -W -f='${db:Status-Abbrev}' quellix 2>/dev/null || true; }
[[ $(package_status) == ?[^n]* ]] &&
  skip "a quellix package is installed on this machine already; it is left alone"

work=$(mktemp -d)
nsA=qxpkg$$a
nsB=qxpkg$$b
vethA=qxpkg$$x
vethB=qxpkg$$y
pid=
installed=0
apt_opts=(-y -q -o DPkg::Lock::Timeout=300)
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  if ((installed)); then
    DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_opts[@]}" quellix >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The files the package must hold: the helper only when this build has it.
expected=(
  /usr/bin/quellix
  /usr/share/applications/com.marvendolix.Quellix.desktop
  /usr/share/icons/hicolor/scalable/apps/com.marvendolix.Quellix.svg
  /usr/share/metainfo/com.marvendolix.Quellix.metainfo.xml
)
# The build's own configuration says whether it has the helper.
flowhelper=$(sed -n 's/^QUELLIX_FLOWHELPER:BOOL=//p' "$BUILD/CMakeCache.txt")
[[ -n $flowhelper ]] || fail "$BUILD/CMakeCache.txt has no QUELLIX_FLOWHELPER entry"
if [[ $flowhelper == ON ]]; then
  expected+=(/usr/libexec/quellix-flowhelper)
fi

# 2. Install.
export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt-get install $deb"; }
[[ $(package_status) == ii* ]] || fail "the package is not installed after apt-get"
say "installed"

# 3. The installed files.
mapfile -t files < <(dpkg-query -L quellix | while read -r f; do [[ -f $f ]] && echo "$f"; done | sort)
mapfile -t wanted < <(printf '%s\n' "${expected[@]}" | sort)
[[ "${files[*]}" == "${wanted[*]}" ]] ||
  fail "the package holds ${files[*]}; expected ${wanted[*]}"
for f in "${files[@]}"; do
  [[ -z $(getcap "$f") ]] || fail "$f carries file capabilities: $(getcap "$f")"
done
libraries=$(ldd /usr/bin/quellix) || fail "ldd /usr/bin/quellix"
[[ $libraries =~ lib(asan|ubsan) ]] && fail "/usr/bin/quellix is a sanitizer build"
desktop-file-validate /usr/share/applications/com.marvendolix.Quellix.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/com.marvendolix.Quellix.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }

# 4. The installed program records in a network namespace: A reaches B over a veth
# and routes through it, so the program takes the veth for an active adapter.
ip netns add "$nsA"
ip netns add "$nsB"
ip link add "$vethA" netns "$nsA" type veth peer name "$vethB" netns "$nsB"
ip -n "$nsA" link set lo up
ip -n "$nsB" link set lo up
ip -n "$nsA" address add 10.78.9.1/24 dev "$vethA"
ip -n "$nsB" address add 10.78.9.2/24 dev "$vethB"
ip -n "$nsA" link set "$vethA" up
ip -n "$nsB" link set "$vethB" up
ip -n "$nsA" route add default via 10.78.9.2

mkdir -p "$work/home" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
db=$work/data/Marvendolix/Quellix/Quellix.db3
query() { sqlite3 -readonly -cmd '.timeout 2000' "$db" "$1" 2>/dev/null || true; }

# Started by name, as the menu entry does; no display, so it runs offscreen.
ip netns exec "$nsA" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  TZ=UTC DBUS_SESSION_BUS_ADDRESS=disabled: quellix >"$work/program.log" 2>&1 9>&- &
pid=$!

up=0
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program ended on its own"; }
  if [[ $(query "SELECT ACTIVE FROM ADAPTER WHERE NAME = '$vethA'") == 1 ]]; then up=1; break; fi
  sleep 0.1
done
((up)) || { cat "$work/program.log" >&2; fail "the installed program never took $vethA for an active adapter"; }

# A few seconds of traffic: datagrams out, B's port-unreachable answers in.
ip netns exec "$nsA" bash -c 'for i in $(seq 40); do printf "%1000s" x >/dev/udp/10.78.9.2/9 || true; sleep 0.05; done' 2>/dev/null
sleep 2

kill -TERM "$pid"
status=0
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the installed program did not end within 20 s of SIGTERM"
wait "$pid" || status=$?
pid=
((status == 0)) || { cat "$work/program.log" >&2; fail "the installed program ended with status $status"; }

usage=$(query "SELECT COUNT(*) || ' ' || TOTAL(U.DATA_IN) || ' ' || TOTAL(U.DATA_OUT) FROM USAGE U
               JOIN ADAPTER A ON A.ID = U.ADAPTER_ID WHERE A.NAME = '$vethA'")
read -r rows bytesIn bytesOut <<<"${usage:-0 0 0}"
bytesIn=${bytesIn%.*}
bytesOut=${bytesOut%.*}
if ((rows < 1 || bytesOut < 40000 || bytesIn < 1)); then
  cat "$work/program.log" >&2
  fail "recorded $rows rows, $bytesIn bytes in and $bytesOut out on $vethA"
fi
say "the installed program recorded $bytesIn bytes in and $bytesOut bytes out"

# 5. Remove.
apt-get remove "${apt_opts[@]}" quellix >"$work/apt-remove.log" 2>&1 ||
  { cat "$work/apt-remove.log" >&2; fail "apt-get remove quellix"; }
installed=0
[[ $(package_status) == ?[^n]* ]] && fail "dpkg still knows quellix after removal: $(package_status)"
for f in "${expected[@]}"; do
  [[ ! -e $f ]] || fail "$f is left after removal"
done
say "removed cleanly; passed"
