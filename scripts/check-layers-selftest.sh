#!/usr/bin/env bash
# Shows that the layers' include check (check-layers.sh) can fail: in a copy of the
# program's folders it plants one breach at a time (an upward include named from the
# root, the same named relative to the including file, from a nested folder too, an
# angle-bracket one, and folders that include each other) and expects each to fail
# with the breach named; includes that only look odd (relative ones pointing down or
# into the file's own folder) must still pass, and so must the copy as it is. Run
# by the test suite (CTest's check_layers_selftest).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

folders=(wire general reporting core smarttree gui app flowhelper)
failures=0

# One copy; each case plants its line in one file and puts the file back after.
mkdir -p "$work/tree/scripts"
for f in "${folders[@]}"; do
    cp -r "$root/$f" "$work/tree/$f"
done
cp "$root/scripts/check-layers.sh" "$work/tree/scripts/"

# expect <pass|fail> <what> <file> <include line> [text the failure must name]
expect() {
    local want="$1" what="$2" file="$3" line="$4" named="${5:-}"
    if [[ -n "$file" ]]; then
        if [[ ! -f "$work/tree/$file" ]]; then
            echo "self-test: $file is missing; choose another file for: $what" >&2
            failures=$((failures + 1))
            return
        fi
        cp "$work/tree/$file" "$work/saved"
        printf '%s\n' "$line" >>"$work/tree/$file"
    fi
    local out rc=0
    out="$(bash "$work/tree/scripts/check-layers.sh" 2>&1)" || rc=$?
    if [[ -n "$file" ]]; then
        mv "$work/saved" "$work/tree/$file"
    fi
    if [[ "$want" == pass && $rc -ne 0 ]]; then
        echo "self-test: expected a pass: $what" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    elif [[ "$want" == fail && $rc -eq 0 ]]; then
        echo "self-test: expected a failure, the check passed: $what" >&2
        failures=$((failures + 1))
    elif [[ "$want" == fail && -n "$named" && "$out" != *"$named"* ]]; then
        echo "self-test: the failure does not name \"$named\": $what" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    else
        echo "self-test: $want as expected: $what"
    fi
}

nested="$(cd "$root" && ls core/linux/*.h | head -n 1)"

expect pass "the copy as it is" "" ""
expect fail "an upward include named from the root" core/engine.cpp '#include "gui/main_view.h"' \
    "core/engine.cpp"
expect fail "an upward include relative to the including file" core/engine.cpp '#include "../gui/main_view.h"' \
    "layer core may not include layer gui"
expect fail "an upward include relative to a nested folder" "$nested" '#include "../../gui/main_view.h"' \
    "layer core may not include layer gui"
expect fail "an upward include in angle brackets" general/log.cpp '#include <core/settings.h>' \
    "layer general may not include layer core"
expect fail "a relative include out of the side helper" flowhelper/flow_tracker.cpp '#include "../general/log.h"' \
    "layer flowhelper may not include layer general"
expect fail "folders of one layer that include each other, relatively" core/engine.cpp \
    "#include \"${nested#core/}\"" "folders include each other: core, core/linux"
expect fail "a folder and its subfolder that include each other" gui/controls/quota_gauge.cpp \
    '#include "../main_view.h"' "folders include each other: gui, gui/controls"
expect pass "a relative include that points down" core/engine.cpp '#include "../general/log.h"'
expect pass "a relative include that leaves and comes back" core/engine.cpp '#include "../gui/../core/settings.h"'
expect pass "a name beside the including file" gui/controls/quota_gauge.cpp '#include "quota_gauge.h"'

if ((failures > 0)); then
    echo "check-layers self-test: FAILED ($failures)" >&2
    exit 1
fi
echo "check-layers self-test: every planted breach failed the check, every harmless include passed"
