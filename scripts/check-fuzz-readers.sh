#!/usr/bin/env bash
# Lists every reply reader of the comm clients (a member named On<Something> of the device,
# management-server, hosted-service and cloud-account clients) that no fuzz target under fuzz/
# calls, and fails (exit 1) when there is one: each reader reads what a peer sent, so each one
# runs under libFuzzer.
#   bash scripts/check-fuzz-readers.sh                 the check
#   bash scripts/check-fuzz-readers.sh --list          also prints each reader with where it is fuzzed
#   bash scripts/check-fuzz-readers.sh --root <folder> checks another tree of the same layout (tests)
#
# A reader counts as fuzzed for a client when a fuzz source names it (a call or a pointer to the
# member) after naming that client's class and before naming another client's: the targets
# spell out the client type in the readers' parameters, their lambdas and their `using`
# aliases, and readers of the same name on two clients (OnLogin, OnGetModuleSpec) are different
# code; a reader named on the hosted-service client that only the management-server client
# declares is the latter's. Names in comments and string literals do not count.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'EOF'
import os, re, sys

args = sys.argv[1:]
if "--root" in args:
    at = args.index("--root")
    if at + 1 >= len(args):
        sys.exit("check-fuzz-readers: --root needs a folder")
    os.chdir(args[at + 1])
    del args[at:at + 2]

# Each client class and the header that declares its readers.
CLIENTS = {
    "KXWCOMMHLIPC": "comm/device/kxwcommhlipc.h",
    "KXWCOMMHLZORVA": "comm/server/kxwcommhlzorva.h",
    "KXWCOMMHLZORVACLOUD": "comm/server/kxwcommhlzorvacloud.h",
    "KXWCOMMHLCLOUD": "comm/cloud/kxwcommhlcloud.h",
}
# The hosted service's client is a management-server client: a reader it does not declare
# itself is the server client's, and naming it on the hosted client runs that code.
BASES = {"KXWCOMMHLZORVACLOUD": "KXWCOMMHLZORVA"}
FUZZ = "fuzz"

reader = re.compile(r"\b(On[A-Z]\w*)\s*\(")
named = re.compile(r"\b(On[A-Z]\w*)\b")
client = re.compile(r"\b(" + "|".join(sorted(CLIENTS, key=len, reverse=True)) + r")\b")


def without_comments(text):
    """The text with its comments blanked and its string literals emptied, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared(header):
    """The reader names a client header declares."""
    with open(header, encoding="utf-8") as f:
        return set(reader.findall(without_comments(f.read())))


readers = {name: declared(header) for name, header in CLIENTS.items()}

# Readers a derived client brings in beside its own overloads (`using Base::OnX;`): naming one
# on the derived client may run either, so it counts for both.
shared = {}
for name, base in BASES.items():
    with open(CLIENTS[name], encoding="utf-8") as f:
        text = without_comments(f.read())
    shared[name] = set(re.findall(r"\busing\s+" + base + r"::(On[A-Z]\w*)\s*;", text))

# Where each (client, reader) is named in the fuzz sources.
fuzzed = {}
for entry in sorted(os.listdir(FUZZ)):
    if not entry.endswith((".cpp", ".h")):
        continue
    path = os.path.join(FUZZ, entry)
    with open(path, encoding="utf-8") as f:
        text = without_comments(f.read())
    current = None
    for number, line in enumerate(text.split("\n"), 1):
        # Tokens in order on the line: a client's class changes whose readers follow.
        tokens = sorted([(m.start(), "client", m.group(1)) for m in client.finditer(line)] +
                        [(m.start(), "reader", m.group(1)) for m in named.finditer(line)])
        for _, kind, name in tokens:
            if kind == "client":
                current = name
            elif current is not None:
                owner = current
                while owner is not None and name not in readers[owner]:
                    owner = BASES.get(owner)
                if owner is not None:
                    fuzzed.setdefault((owner, name), f"{path}:{number}")
                if name in shared.get(current, ()):
                    fuzzed.setdefault((BASES[current], name), f"{path}:{number}")

missing = []
for name in CLIENTS:
    for method in sorted(readers[name]):
        where = fuzzed.get((name, method))
        if where is None:
            missing.append(f"{name}::{method}")
        if "--list" in args:
            print(f"{name}::{method}: {where or 'NOT FUZZED'}")

for line in missing:
    print(f"not fuzzed: {line}")
total = sum(len(r) for r in readers.values())
if missing:
    print(f"check-fuzz-readers: {len(missing)} of {total} reply readers are in no fuzz target "
          f"under {FUZZ}/", file=sys.stderr)
    sys.exit(1)
print(f"check-fuzz-readers: all {total} reply readers are fuzzed")
EOF
