#!/usr/bin/env bash
# Checks the direction of the program's includes: a file includes project headers of
# its own layer or of a lower one only, and no two folders include each other, not
# even through others. The layers follow the build's library targets
# (cmake/Layers.cmake, app/ and flowhelper/ CMakeLists.txt), lowest first:
#   wire                 Qt-free protocol headers, linked by the core and the helper
#   general              below everything of the program
#   reporting            the report writers, which use general/ only
#   core, core/linux     quellix_core (one library with general/ and reporting/)
#   smarttree            quellix_tree, over quellix_core
#   gui, gui/controls    quellix_gui, over quellix_tree and quellix_core
#   app                  the program, over quellix_gui
# flowhelper/ stands beside them: the helper links the wire headers only, and no
# layer of the program includes it. Tests and benchmarks may include anything.
# An include is resolved as the compiler resolves it: a quoted name beside the
# including file first ("../gui/x.h" from core/ is gui's), then from the root.
# Run by the test suite (CTest's check_layers); any breach fails it. It checks the
# tree it lies in, so a copy of the tree checks the copy
# (scripts/check-layers-selftest.sh plants breaches in one).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'EOF'
import os, re, sys

RANKS = {"wire": 0, "general": 1, "reporting": 2, "core": 3, "smarttree": 4, "gui": 5, "app": 6}
# Layers outside the stack: what each may include besides itself.
SIDE = {"flowhelper": {"wire"}}
SOURCES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def layer(folder):
    return folder.split("/")[0]


def allowed(includer, included):
    a, b = layer(includer), layer(included)
    if a == b:
        return True
    if a in SIDE:
        return b in SIDE[a]
    if b in SIDE:
        return False
    return RANKS[b] < RANKS[a]


def resolve(includer, delimiter, name):
    """The file an include names, as the compiler finds it: a quoted name first
    beside the including file, then (like an angle-bracket name) from the
    repository's root, the build's one include folder. None when it names no
    source of the layers."""
    candidates = []
    if delimiter == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(includer), name)))
    candidates.append(os.path.normpath(name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate if candidate in files else None
    return None


files = {}  # path -> folder
for top in list(RANKS) + list(SIDE):
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCES):
                files[os.path.join(root, name)] = root

breaches = []
edges = {}  # folder -> {included folder: first include line seen}
for path, folder in sorted(files.items()):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(path, m.group(1), m.group(2))
            if target is None:
                continue  # the system's, or no source of the program's layers
            to = files[target]
            where = "%s:%d includes %s" % (path, number, target)
            if not allowed(folder, to):
                breaches.append("%s (layer %s may not include layer %s)" % (where, layer(folder), layer(to)))
            if to != folder:
                edges.setdefault(folder, {}).setdefault(to, where)

# Folders that reach each other: the strongly connected groups of the folder graph
# (Tarjan), each with one include per edge inside it as the evidence.
index, low, stack, on_stack, groups = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(edges.get(v, {})):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        group = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            group.append(w)
            if w == v:
                break
        if len(group) > 1:
            groups.append(sorted(group))


for folder in sorted(set(files.values())):
    if folder not in index:
        visit(folder)

for group in groups:
    evidence = ["  " + edges[a][b] for a in group for b in sorted(edges.get(a, {})) if b in group]
    breaches.append("folders include each other: %s\n%s" % (", ".join(group), "\n".join(evidence)))

if breaches:
    print("check-layers: FAILED", file=sys.stderr)
    for b in breaches:
        print(b, file=sys.stderr)
    sys.exit(1)
print("check-layers: %d files in %d folders, every include points to its own or a lower layer, no folders "
      "include each other" % (len(files), len(set(files.values()))))
EOF
