#!/usr/bin/env bash
# Checks that includes point only down the layers: a library never includes a folder above it,
# and no two top folders include each other, directly or around a longer circle.
#   bash scripts/check-layers.sh          fails (exit 1) and lists every include that breaks a rule
#   bash scripts/check-layers.sh --list   also prints, for each folder, the folders it includes
#   bash scripts/check-layers.sh --root <folder>   checks another tree of the same layout (tests)
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'EOF'
import os, re, sys

args = sys.argv[1:]
if "--root" in args:
    at = args.index("--root")
    if at + 1 >= len(args):
        sys.exit("check-layers: --root needs a folder")
    os.chdir(args[at + 1])
    del args[at:at + 2]

LIBRARY_ROOTS = ["app-libs", "comm", "records", "core", "net", "player", "streamservice",
                 "platform", "ui", "installer", "classifier"]
# Every kind of C and C++ source and header, and the templates and fragments they include, in
# either case (the compiler takes x.C and x.CPP for C++): a kind left out would be a file whose
# includes are never read.
SOURCES = (".c", ".cc", ".cxx", ".cpp", ".h", ".hh", ".hpp", ".hxx", ".inc", ".in")
UPPER = ("ui", "installer", "classifier")
# The programs built on the libraries: the tests, the fuzz targets, the benchmarks and the tools
# that make committed data. They may include any library and are not read, but no library
# includes them.
PROGRAMS = ["tests", "fuzz", "bench", "tools"]
OURS = LIBRARY_ROOTS + PROGRAMS


def folder(path):
    """The library folder of a path from the project root: its first two components, or the
    first alone when the second is a file."""
    if path.startswith(("util/", "bitstream/")):
        path = "app-libs/" + path
    parts = path.split("/")
    if len(parts) >= 3:
        return parts[0] + "/" + parts[1]
    return parts[0]


def top(f):
    return f.split("/")[0]


def refusal(src, dst):
    """Why an include from folder src of folder dst breaks the layers, or None."""
    s, d = top(src), top(dst)
    if d in PROGRAMS:
        return "no library includes the tests, fuzz targets, benchmarks or tools built on it"
    if s == "app-libs" and d in ("comm", "core", "net", "player", "streamservice") + UPPER:
        return "the base libraries include nothing above them"
    if s == "app-libs" and d == "records":
        return "the base libraries include nothing above them"
    if s == "comm":
        if d in ("records", "core", "net", "player", "streamservice") + UPPER:
            return "comm includes only the base libraries and comm"
        if src == "comm/engine" and dst in ("comm/device", "comm/server", "comm/cloud"):
            return "the engine includes none of the protocols built on it"
        if {src, dst} == {"comm/device", "comm/server"}:
            return "the device and management-server protocols do not include each other"
        if src == "comm/cloud" and dst in ("comm/device", "comm/server"):
            return "the cloud-account protocol includes neither device nor server"
    if s == "records" and d not in ("app-libs", "comm", "platform", "records"):
        return "the records include only the base libraries, comm and the platform layer"
    if s == "net":
        if d in UPPER:
            return "net includes no user interface"
        if d == "core":
            return "net includes records/ and nothing of core/"
        if d in ("player", "streamservice"):
            return "net includes neither the player nor the stream service above both"
        # The tunnel runs its version-4 transport on the QUIC endpoint of net/quic.
        if src in ("net/p2p", "net/relay") and (d in ("comm", "core", "records") or
                                               dst not in ("net/p2p", "net/relay", "net/quic")
                                               and d == "net"):
            return "the P2P middleware includes only the base libraries and its own folders"
    if s == "player" and d in ("core", "records") + UPPER:
        return "the player includes neither the core, its records nor ui"
    if s == "player" and d == "streamservice":
        return "the player includes nothing of the stream service above it"
    if s == "streamservice" and d not in ("app-libs", "comm", "records", "net", "player",
                                          "platform", "streamservice"):
        return ("the stream service includes only net, the player, the records, comm, the base "
                "libraries and the platform layer")
    if s == "core" and d not in ("app-libs", "comm", "records", "net", "player", "streamservice",
                                 "platform", "core"):
        return ("the core includes only the stream service, the player, net, the records, comm, "
                "the base libraries and the platform layer")
    # ui/ is the client at the top of every layer, and the client program links the sound
    # classifier; the installer is a program of its own beside it.
    if s == "ui" and d == "installer":
        return "the client includes nothing of the installer"
    # The installer and the classifier stand on the base libraries and the platform layer alone:
    # the installer runs before the client is there, and the classifier is the client's to use.
    if s == "installer" and d not in ("app-libs", "platform", "installer"):
        return "the installer includes only the base libraries and the platform layer"
    if s == "classifier" and d not in ("app-libs", "platform", "classifier"):
        return "the sound classifier includes only the base libraries and the platform layer"
    if s == "platform" and d not in ("platform",) and d in LIBRARY_ROOTS:
        return "the platform layer includes none of our libraries"
    return None


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
angle_include = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)


def inside(path):
    """Whether a normalised path from the project root stays in the tree."""
    return not (os.path.isabs(path) or path == ".." or path.startswith("../"))


def target(path, inc, quoted):
    """The file an include in the file at path names, from the project root, or None when it
    lies outside the tree. The compiler looks for a quoted include beside the including file
    first, then, like an angle-bracket one, in the root and in app-libs/; the first that exists
    is the one. A ./ or ../ include of a header not (yet) there names the file beside, since
    the include is written from there; any other names the file from the root. Each is
    normalised, so that "net/../player/x.h" is a header of player/, not of net/."""
    tried = ([os.path.join(os.path.dirname(path), inc)] if quoted else []) + [
        inc, os.path.join("app-libs", inc)]
    tried = [os.path.normpath(p) for p in tried]
    for found in tried:
        if inside(found) and os.path.isfile(found):
            return found
    found = tried[0] if quoted and inc.startswith(("./", "../")) else os.path.normpath(inc)
    return found if inside(found) else None


def own_header(path, inc):
    """Whether an angle-bracket include names a header of our own folders (<net/if.h> is the
    system's, <net/rtsp/kxrtspclient.h> would be ours)."""
    found = target(path, inc, False)
    return found is not None and top(folder(found)) in OURS and os.path.isfile(found)


edges, failures = set(), []
for base in LIBRARY_ROOTS:
    for dirpath, _, files in os.walk(base):
        for name in files:
            if not name.lower().endswith(SOURCES):
                continue
            path = os.path.join(dirpath, name)
            src = folder(path)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            # Our own headers are included with quotes: an angle-bracket include of one would
            # hide from a search for quoted includes, so it fails, and its layers are checked too.
            angled = [inc for inc in angle_include.findall(text) if own_header(path, inc)]
            for inc in angled:
                failures.append(f'{path}: #include <{inc}>: our own headers are included with '
                                'quotes')
            # Every include is checked where it leads, a relative one too: "../../player/x.h"
            # from net/rtsp/ is an include of the player however it is spelt.
            for inc, shown, quoted in ([(i, f'"{i}"', True) for i in include.findall(text)] +
                                       [(i, f'<{i}>', False) for i in angled]):
                found = target(path, inc, quoted)
                if found is None:
                    continue  # outside the tree
                if found not in (inc, "app-libs/" + inc):
                    shown += f" ({found})"
                dst = folder(found)
                if dst == src or top(dst) not in OURS:
                    continue
                edges.add((src, dst))
                why = refusal(src, dst)
                if why:
                    failures.append(f'{path}: #include {shown}: {why}')


def circles(edges):
    """The groups of two or more top folders that reach each other through includes (the
    strongly connected components of the graph between top folders), each sorted."""
    graph = {}
    for src, dst in edges:
        if top(src) != top(dst):
            graph.setdefault(top(src), set()).add(top(dst))
            graph.setdefault(top(dst), set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


# Each rule above is about one pair of layers; a circle between top folders is wrong whatever
# the pair rules allow, since neither side then stands above the other.
for group in circles(edges):
    inside = sorted((src, dst) for src, dst in edges
                    if top(src) != top(dst) and top(src) in group and top(dst) in group)
    failures.append(f'top folders {", ".join(group)} include each other: ' +
                    ", ".join(f"{src} -> {dst}" for src, dst in inside))

if "--list" in args:
    for src, dst in sorted(edges):
        print(f"{src} -> {dst}")
for line in failures:
    print(line)
if failures:
    print(f"check-layers: {len(failures)} include(s) or circle(s) break the layers",
          file=sys.stderr)
    sys.exit(1)
print("check-layers: every include points down the layers")
EOF
