#!/usr/bin/env bash
# The layer check: the tree passes as it stands, and each planted include that points up the
# layers fails it with its rule, while the allowed ones pass.
#   check_layers_test.sh <project root>
set -uo pipefail
root=$1
check="$root/scripts/check-layers.sh"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! out=$(bash "$check" 2>&1); then
    fail "the tree itself: $out"
fi

work=$(mktemp -d /tmp/checklayersXXXXXX)
trap 'rm -rf "$work"' EXIT

# Each case: a file, the line planted in it, and the reason the check must give ("" = passes).
cases=(
    'records/zorvaregiondevice.h|#include "net/rtsp/kxrtspclient.h"|the records include only'
    'records/zorvaregiondevice.h|#include "core/app/zorvaapp.h"|the records include only'
    'records/zorvaregiondevice.h|#include "comm/device/kxwcommhlipc.h"|'
    'net/pipe/pipe.cpp|#include "records/zorvaregiondevice.h"|'
    'net/pipe/pipe.cpp|#include "core/app/zorvaapp.h"|net includes records/ and nothing of core/'
    'net/p2p/tunnel.cpp|#include "records/zorvaregiondevice.h"|the P2P middleware includes only'
    'comm/device/ipc.cpp|#include "records/zorvaregiondevice.h"|comm includes only'
    'app-libs/util/base/log.cpp|#include "records/zorvaregiondevice.h"|the base libraries include nothing'
    'player/engine/engine.cpp|#include "records/zorvaregiondevice.h"|the player includes neither'
    'core/app/app.cpp|#include "records/zorvaregiondevice.h"|'
    'platform/netif.cpp|#include <net/if.h>|'
    'platform/netif.cpp|#include <net/rtsp/kxrtspclient.h>|our own headers are included with quotes'
    'core/app/app.cpp|#include <records/zorvaregiondevice.h>|our own headers are included with quotes'
)
for row in "${cases[@]}"; do
    IFS='|' read -r file line reason <<<"$row"
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    # The headers the planted lines name, so that angle-bracket includes resolve to our tree.
    for header in net/rtsp/kxrtspclient.h core/app/zorvaapp.h comm/device/kxwcommhlipc.h \
        records/zorvaregiondevice.h; do
        mkdir -p "$work/tree/$(dirname "$header")"
        : >"$work/tree/$header"
    done
    mkdir -p "$work/tree/$(dirname "$file")"
    printf '%s\n' "$line" >>"$work/tree/$file"
    out=$(bash "$check" --root "$work/tree" 2>&1)
    rc=$?
    if [ -z "$reason" ]; then
        [ "$rc" -eq 0 ] || fail "$file: $line should pass: $out"
    elif [ "$rc" -ne 1 ] || ! grep -qF "$reason" <<<"$out"; then
        fail "$file: $line should fail with \"$reason\" (exit $rc): $out"
    fi
done

[ "$failures" -eq 0 ] && echo "check-layers: all ${#cases[@]} cases as expected"
exit $((failures > 0))
