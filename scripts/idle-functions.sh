#!/usr/bin/env bash
# Lists the program's own functions that run while it sits idle, as the link's
# section ordering file (app/idle_functions.txt): an optimised build places them
# side by side at the end of its code (gold puts the sections it is given an order
# for after the rest), so the few pages the idle program keeps touching hold nothing
# else. Run it by hand after larger changes, on an
# optimised build (needs valgrind):
#   bash scripts/idle-functions.sh build/app/quellix > app/idle_functions.txt
# The program runs headless under callgrind on private, empty folders; what it runs
# in its first START seconds (start-up) is discarded, what it runs in the next IDLE
# seconds is listed. A stale list costs only memory: names no longer found are skipped.
set -euo pipefail
program=$(realpath "$1")
START=${QX_PROFILE_START:-90}
IDLE=${QX_PROFILE_IDLE:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  exec valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile.%p" "$program" \
    >"$work/log" 2>&1
) &
pid=$!
sleep "$START"
callgrind_control -z "$pid" >/dev/null
sleep "$IDLE"
callgrind_control -d "$pid" >/dev/null
sleep 5
kill -TERM "$pid"
wait "$pid" || true
profile=$(ls "$work"/profile.*.1)
# Every function of the program itself with any cost in the idle part, by its
# symbol, which names its section (the pseudo entries of callgrind left out). A
# complete constructor or destructor (C1, D1) is an alias whose code lies in the
# section of the base one (C2, D2).
callgrind_annotate --threshold=100 --inclusive=yes "$profile" |
  awk -v obj="[$program]" 'index($0, obj) { sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, ""); sub(/^[^:]*:/, ""); sub(/ \[.*$/, ""); if ($0 !~ /[ (]/) print }' |
  grep -v '\.cold$' | sed -E 'p; s/(C|D)1E/\12E/' | LC_ALL=C sort -u | sed 's/^/.text./'
