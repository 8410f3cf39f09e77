#!/usr/bin/env bash
# Packs the installer's payload: the client's files and the uninstaller laid out as
#   SetupFiles/App/win7+_x64/   the client "ZorvaUtility" and its own files
#   SetupFiles/Uninst/Uninst    the uninstaller
# into one solid 7z archive (LZMA with a 16 MiB dictionary behind the x86 BCJ filter) that holds
# files only, no folder entries, and writes beside it the manifest that the installer checks
# the unpacked files against: one line a file, "<md5> <size in bytes> <item path>", sorted by
# path.
#
#   bash scripts/pack-payload.sh --out DIR [--client PROGRAM] [--client-dir DIR]
#                                [--uninst PROGRAM]
#
# --client      the client program, packed as SetupFiles/App/win7+_x64/ZorvaUtility
# --client-dir  a folder whose tree is packed under SetupFiles/App/win7+_x64/
# --uninst      the uninstaller, packed as SetupFiles/Uninst/Uninst
# --out         receives SetupFiles.7z and SetupFiles.manifest (both replaced)
#
# ELF files lose their debug information (strip --strip-debug; the version note stays). Links,
# devices and names holding a line feed are refused. The Debian libraries the client links are
# not packed: scripts/install-deps.sh installs them.
set -euo pipefail

usage() {
    sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

out="" client="" client_dir="" uninst=""
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out="${2:?}"; shift 2 ;;
        --client) client="${2:?}"; shift 2 ;;
        --client-dir) client_dir="${2:?}"; shift 2 ;;
        --uninst) uninst="${2:?}"; shift 2 ;;
        -h|--help) usage ;;
        *) echo "pack-payload: unknown argument: $1" >&2; usage ;;
    esac
done
[ -n "$out" ] || usage
[ -n "$client$client_dir$uninst" ] || { echo "pack-payload: nothing to pack" >&2; exit 2; }
out=$(realpath -m -- "$out")
command -v 7z >/dev/null || { echo "pack-payload: 7z is missing (p7zip-full)" >&2; exit 1; }

# 7z reads and stores the names through the locale: non-ASCII names need a UTF-8 one.
export LC_ALL=C.UTF-8

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app="$stage/SetupFiles/App/win7+_x64"
mkdir -p "$app"

if [ -n "$client_dir" ]; then
    [ -d "$client_dir" ] || { echo "pack-payload: no folder $client_dir" >&2; exit 1; }
    odd=$(find "$client_dir" -mindepth 1 ! -type f ! -type d -print -quit)
    [ -z "$odd" ] || { echo "pack-payload: not a plain file: $odd" >&2; exit 1; }
    cp -R --no-preserve=ownership "$client_dir/." "$app/"
fi
if [ -n "$client" ]; then
    [ -f "$client" ] || { echo "pack-payload: no file $client" >&2; exit 1; }
    cp "$client" "$app/ZorvaUtility"
fi
if [ -n "$uninst" ]; then
    [ -f "$uninst" ] || { echo "pack-payload: no file $uninst" >&2; exit 1; }
    mkdir -p "$stage/SetupFiles/Uninst"
    cp "$uninst" "$stage/SetupFiles/Uninst/Uninst"
fi

cd "$stage"
list="$stage/list"
find SetupFiles -type f -print0 | LC_ALL=C sort -z | tr '\0' '\n' > "$list.raw"
files=$(find SetupFiles -type f | wc -l)
lines=$(wc -l < "$list.raw")
# A line feed in a name would split it in two lines of the list and of the manifest.
[ "$files" -eq "$lines" ] || { echo "pack-payload: a file name holds a line feed" >&2; exit 1; }
[ "$files" -gt 0 ] || { echo "pack-payload: no files to pack" >&2; exit 1; }
mv "$list.raw" "$list"

elf=$(printf '\177ELF')
while IFS= read -r f; do
    if [ "$(head -c 4 "$f")" = "$elf" ]; then
        chmod u+w "$f"
        strip --strip-debug "$f"
    fi
done < "$list"

mkdir -p "$out"
rm -f "$out/SetupFiles.7z.part" "$out/SetupFiles.manifest.part"
# Files only (so no folder entries); -spd takes every name literally, never as a wildcard.
7z a -t7z -m0=BCJ -m1=LZMA:d=24 -ms=on -spd -scsUTF-8 -bd -bso0 -bsp0 \
    "$out/SetupFiles.7z.part" "@$list"
while IFS= read -r f; do
    sum=$(md5sum < "$f")
    printf '%s %s %s\n' "${sum%% *}" "$(stat -c %s -- "$f")" "$f"
done < "$list" > "$out/SetupFiles.manifest.part"
mv -f "$out/SetupFiles.7z.part" "$out/SetupFiles.7z"
mv -f "$out/SetupFiles.manifest.part" "$out/SetupFiles.manifest"
