#!/usr/bin/env bash
# Checks that includes point only down the layers: a library never includes a folder above it.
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

LIBRARY_ROOTS = ["app-libs", "comm", "records", "core", "net", "player", "platform", "ui",
                 "installer", "classifier"]
UPPER = ("ui", "installer", "classifier")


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
    if s == "app-libs" and d in ("comm", "core", "net", "player") + UPPER:
        return "the base libraries include nothing above them"
    if s == "app-libs" and d == "records":
        return "the base libraries include nothing above them"
    if s == "comm":
        if d in ("records", "core", "net", "player") + UPPER:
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
        if d == "player" and src != "net/streamservice":
            return "only net/streamservice may include the player"
        # The tunnel runs its version-4 transport on the QUIC endpoint of net/quic.
        if src in ("net/p2p", "net/relay") and (d in ("comm", "core", "records") or
                                               dst not in ("net/p2p", "net/relay", "net/quic")
                                               and d == "net"):
            return "the P2P middleware includes only the base libraries and its own folders"
    if s == "player" and d in ("core", "records") + UPPER:
        return "the player includes neither the core, its records nor ui"
    if s == "platform" and d not in ("platform",) and d in LIBRARY_ROOTS:
        return "the platform layer includes none of our libraries"
    return None


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
angle_include = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)


def own_header(inc):
    """Whether an angle-bracket include names a header of our own folders (<net/if.h> is the
    system's, <net/rtsp/kxrtspclient.h> would be ours)."""
    path = "app-libs/" + inc if inc.startswith(("util/", "bitstream/")) else inc
    return top(folder(path)) in LIBRARY_ROOTS and os.path.isfile(path)


edges, failures = set(), []
for base in LIBRARY_ROOTS:
    for dirpath, _, files in os.walk(base):
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".inc", ".in")):
                continue
            path = os.path.join(dirpath, name)
            src = folder(path)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            # Our own headers are included with quotes: an angle-bracket include of one would
            # hide from a search for quoted includes, so it fails, and its layers are checked too.
            angled = [inc for inc in angle_include.findall(text) if own_header(inc)]
            for inc in angled:
                failures.append(f'{path}: #include <{inc}>: our own headers are included with '
                                'quotes')
            for inc, shown in ([(i, f'"{i}"') for i in include.findall(text)] +
                               [(i, f'<{i}>') for i in angled]):
                if "/" not in inc:
                    continue  # beside the including file
                dst = folder(inc)
                if dst == src or top(dst) not in LIBRARY_ROOTS:
                    continue
                edges.add((src, dst))
                why = refusal(src, dst)
                if why:
                    failures.append(f'{path}: #include {shown}: {why}')

if "--list" in args:
    for src, dst in sorted(edges):
        print(f"{src} -> {dst}")
for line in failures:
    print(line)
if failures:
    print(f"check-layers: {len(failures)} include(s) point up the layers", file=sys.stderr)
    sys.exit(1)
print("check-layers: every include points down the layers")
EOF
