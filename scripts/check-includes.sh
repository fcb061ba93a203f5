#!/usr/bin/env bash
# Compiles every production source file on its own (syntax only), with the flags the
# build gives it but without unity batches or precompiled headers: in the normal
# build a file that stops including what it uses still compiles, because a file
# before it in its batch or the precompiled header brought the declaration in.
# The headers of wire/, which have no source file of their own, are each compiled
# alone as well. Any error fails the script. Run it before a submission.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUELLIX_INCLUDES_BUILD:-build-includes}
JOBS=${QUELLIX_JOBS:-$(nproc)}
DIRS=(general core core/linux reporting smarttree gui gui/controls app flowhelper wire)

# Only the configure step runs: it writes the compile commands, nothing is built.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_UNITY=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF >/dev/null

# One NUL-terminated shell command per file: the build's own command with its
# output, dependency-file and precompiled-header options taken out.
commands=$(mktemp)
trap 'rm -f "$commands"' EXIT
python3 - "$BUILD/compile_commands.json" "$PWD" "${DIRS[@]}" >"$commands" <<'EOF'
import json, os, shlex, sys

database, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = {}
for e in json.load(open(database)):
    path = os.path.normpath(os.path.join(e["directory"], e["file"]))
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    entries[path] = (e["directory"], args, e["file"])

def syntax_only(args):
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", "-MD", "-MMD", "-Winvalid-pch") or a.endswith(".gch"):
            pass
        elif a.startswith("-include") and "cmake_pch" in a:
            pass
        else:
            out.append(a)
    # "-include <file>" as two words: drop a precompiled-header include left over.
    cleaned = []
    for a in out:
        if cleaned and cleaned[-1] == "-include" and "cmake_pch" in a:
            cleaned.pop()
            continue
        cleaned.append(a)
    return cleaned + ["-fsyntax-only"]

missing, header_flags = [], None
for d in dirs:
    folder = os.path.join(root, d)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".cpp"):
            if path not in entries:
                missing.append(os.path.relpath(path, root))
                continue
            directory, args, file = entries[path]
            if header_flags is None and d == "flowhelper":
                header_flags = (directory, [a for a in syntax_only(args) if a not in (file, path)])
            cmd = "cd %s && %s" % (shlex.quote(directory), shlex.join(syntax_only(args)))
            sys.stdout.write("echo %s >&2; %s\0" % (shlex.quote(os.path.relpath(path, root)), cmd))

# wire/ holds headers only; each is compiled as the one line of a source file
# (a header given as the main file draws a warning about #pragma once).
for name in sorted(os.listdir(os.path.join(root, "wire"))):
    if not name.endswith(".h"):
        continue
    if header_flags is None:
        sys.exit("check-includes: no flow helper source to take the flags for wire/ from")
    directory, args = header_flags
    cmd = "cd %s && printf '#include \"wire/%s\"\\n' | %s -x c++ -" % (
        shlex.quote(directory), name, shlex.join(args))
    sys.stdout.write("echo %s >&2; %s\0" % (shlex.quote("wire/" + name), cmd))

if missing:
    sys.exit("check-includes: not in the build's compile commands: " + " ".join(missing))
EOF

count=$(tr -cd '\0' <"$commands" | wc -c)
echo "check-includes: compiling $count files one by one ($JOBS at a time)" >&2
if xargs -0 -P "$JOBS" -n 1 bash -c <"$commands"; then
  echo "check-includes: every file compiles on its own" >&2
else
  echo "check-includes: FAILED: a file above does not compile on its own" >&2
  exit 1
fi
