#!/usr/bin/env bash
# Checks that includes point only down the layers: a library never includes a folder above it.
#   bash scripts/check-layers.sh          fails (exit 1) and lists every include that breaks a rule
#   bash scripts/check-layers.sh --list   also prints, for each folder, the folders it includes
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'EOF'
import os, re, sys

LIBRARY_ROOTS = ["app-libs", "comm", "core", "net", "player", "platform", "ui", "installer",
                 "classifier"]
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
    if s == "comm":
        if d in ("core", "net", "player") + UPPER:
            return "comm includes only the base libraries and comm"
        if src == "comm/engine" and dst in ("comm/device", "comm/server", "comm/cloud"):
            return "the engine includes none of the protocols built on it"
        if {src, dst} == {"comm/device", "comm/server"}:
            return "the device and management-server protocols do not include each other"
        if src == "comm/cloud" and dst in ("comm/device", "comm/server"):
            return "the cloud-account protocol includes neither device nor server"
    if src == "core/records" and d not in ("app-libs", "comm", "platform") and dst != src:
        return "the records include only util and comm"
    if s == "net":
        if d in UPPER:
            return "net includes no user interface"
        if d == "core" and dst != "core/records":
            return "net includes only the records of core"
        if d == "player" and src != "net/streamservice":
            return "only net/streamservice may include the player"
        # The tunnel runs its version-4 transport on the QUIC endpoint of net/quic.
        if src in ("net/p2p", "net/relay") and (d == "comm" or d == "core" or
                                               dst not in ("net/p2p", "net/relay", "net/quic")
                                               and d == "net"):
            return "the P2P middleware includes only the base libraries and its own folders"
    if s == "player" and d in ("core",) + UPPER:
        return "the player includes neither core nor ui"
    if s == "platform" and d not in ("platform",) and d in LIBRARY_ROOTS:
        return "the platform layer includes none of our libraries"
    return None


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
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
            for inc in include.findall(text):
                if "/" not in inc:
                    continue  # beside the including file
                dst = folder(inc)
                if dst == src or top(dst) not in LIBRARY_ROOTS:
                    continue
                edges.add((src, dst))
                why = refusal(src, dst)
                if why:
                    failures.append(f'{path}: #include "{inc}": {why}')

if "--list" in sys.argv[1:]:
    for src, dst in sorted(edges):
        print(f"{src} -> {dst}")
for line in failures:
    print(line)
if failures:
    print(f"check-layers: {len(failures)} include(s) point up the layers", file=sys.stderr)
    sys.exit(1)
print("check-layers: every include points down the layers")
EOF
