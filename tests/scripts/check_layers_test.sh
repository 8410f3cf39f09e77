#!/usr/bin/env bash
# The layer check: the tree passes as it stands, and each planted include that points up the
# layers fails it with its rule, while the allowed ones pass; so do includes planted in several
# files that together make two top folders include each other.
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
    'streamservice/x.cpp|#include "player/engine/kxplayerengine.h"|'
    'streamservice/x.cpp|#include "net/rtsp/kxrtspclient.h"|'
    'streamservice/x.cpp|#include "records/zorvaregiondevice.h"|'
    'streamservice/x.cpp|#include "core/app/zorvaapp.h"|the stream service includes only'
    'streamservice/x.cpp|#include "ui/kit/kxwidget.h"|the stream service includes only'
    'net/rtsp/x.cpp|#include "player/engine/kxplayerengine.h"|net includes neither the player'
    'net/streamservice/x.cpp|#include "player/engine/kxplayerengine.h"|neither the player'
    'net/pipe/pipe.cpp|#include "streamservice/zorvamediaplayer.h"|net includes neither the player'
    'player/io/y.cpp|#include "streamservice/zorvamediaplayer.h"|nothing of the stream service'
    'player/io/y.cpp|#include "net/rtsp/kxrtspclient.h"|'
    'comm/device/ipc.cpp|#include "streamservice/zorvamediaplayer.h"|comm includes only'
    'core/app/app.cpp|#include "streamservice/zorvamediaplayer.h"|'
    'net/rtp/x.c|#include "player/engine/kxplayerengine.h"|net includes neither the player'
    'comm/engine/x.cc|#include "core/app/zorvaapp.h"|comm includes only'
    'records/x.cxx|#include "ui/kit/kxwidget.h"|the records include only'
    'player/io/x.hh|#include "core/app/zorvaapp.h"|the player includes neither'
    'app-libs/util/base/x.hxx|#include "net/rtsp/kxrtspclient.h"|the base libraries include nothing'
    'player/io/x.C|#include "core/app/zorvaapp.h"|the player includes neither'
    'net/rtp/x.HPP|#include "player/engine/kxplayerengine.h"|net includes neither the player'
    'net/rtsp/x.cpp|#include "../../player/engine/kxplayerengine.h"|net includes neither the player'
    'records/x.cpp|#include "../core/app/zorvaapp.h"|the records include only'
    'comm/engine/x.cpp|#include "./../../core/app/zorvaapp.h"|comm includes only'
    'net/pipe/pipe.cpp|#include "net/../core/app/zorvaapp.h"|net includes records/ and nothing'
    'net/pipe/pipe.cpp|#include <../core/app/zorvaapp.h>|our own headers are included with quotes'
    'streamservice/x.cpp|#include "../player/engine/kxplayerengine.h"|'
    'net/rtsp/x.cpp|#include "../rtp/x.h"|'
    'streamservice/x.cpp|#include "streamservice/session/x.h"|'
    'core/app/app.cpp|#include "installer/setup.h"|the core includes only'
    'core/app/app.cpp|#include "ui/kit/kxwidget.h"|the core includes only'
    'core/app/app.cpp|#include "classifier/sound_feature.h"|the core includes only'
    'core/app/app.cpp|#include "player/engine/kxplayerengine.h"|'
    'ui/kit/kxwidget.cpp|#include "installer/setup.h"|the client includes nothing of the installer'
    'ui/app/main.cpp|#include "classifier/sound_svm_classifier.h"|'
    'installer/setup.cpp|#include "core/app/zorvaapp.h"|the installer includes only'
    'installer/setup.cpp|#include "ui/kit/kxwidget.h"|the installer includes only'
    'installer/setup.cpp|#include "comm/device/kxwcommhlipc.h"|the installer includes only'
    'installer/setup.cpp|#include "util/base/log.h"|'
    'classifier/x.cpp|#include "ui/kit/kxwidget.h"|the sound classifier includes only'
    'classifier/x.cpp|#include "installer/setup.h"|the sound classifier includes only'
    'classifier/x.cpp|#include "player/engine/kxplayerengine.h"|the sound classifier includes only'
    'core/app/app.cpp|#include "tests/support/x.h"|no library includes the tests'
    'player/io/y.cpp|#include "../../tools/sim/x.h"|no library includes the tests'
    'net/rtsp/x.cpp|#include "fuzz/x.h"|no library includes the tests'
    'app-libs/util/base/log.cpp|#include "bench/bench_ratio.h"|no library includes the tests'
)
# Cases of several files: a line with no "|" gives the reason ("-" = passes), the lines after it
# each a file and the line planted in it (a file named twice gets both lines).
multi_cases=(
    'top folders net, player include each other'
    'net/streamservice/x.cpp|#include "player/engine/kxplayerengine.h"'
    'player/io/y.cpp|#include "net/rtsp/kxrtspclient.h"'
    '-'
    'streamservice/x.cpp|#include "player/engine/kxplayerengine.h"'
    'streamservice/x.cpp|#include "net/rtsp/kxrtspclient.h"'
    'player/io/y.cpp|#include "net/rtsp/kxrtspclient.h"'
    'top folders core, ui include each other'
    'core/app/app.cpp|#include "ui/kit/kxwidget.h"'
    'ui/kit/kxwidget.cpp|#include "core/app/zorvaapp.h"'
    'top folders core, installer, ui include each other'
    'core/app/app.cpp|#include "ui/kit/kxwidget.h"'
    'ui/kit/kxwidget.cpp|#include "installer/setup.h"'
    'installer/setup.cpp|#include "core/app/zorvaapp.h"'
    '-'
    'core/app/app.cpp|#include "streamservice/zorvamediaplayer.h"'
    'ui/kit/kxwidget.cpp|#include "core/app/zorvaapp.h"'
    'ui/kit/kxwidget.cpp|#include "streamservice/zorvamediaplayer.h"'
    '-'
    'net/rtsp/player/x.h|#pragma once'
    'net/rtsp/x.cpp|#include "player/x.h"'
)

# Plants the lines in a fresh tree and checks it: passes when the reason is empty, otherwise
# fails with the reason among its lines.
#   check_case <reason> <file> <line> [<file> <line>...]
check_case() {
    local reason=$1 planted="" file line out rc
    shift
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    # The headers the planted lines name, so that angle-bracket includes resolve to our tree.
    for header in net/rtsp/kxrtspclient.h core/app/zorvaapp.h comm/device/kxwcommhlipc.h \
        records/zorvaregiondevice.h; do
        mkdir -p "$work/tree/$(dirname "$header")"
        : >"$work/tree/$header"
    done
    while [ $# -ge 2 ]; do
        file=$1 line=$2
        shift 2
        mkdir -p "$work/tree/$(dirname "$file")"
        printf '%s\n' "$line" >>"$work/tree/$file"
        planted+="${planted:+; }$file: $line"
    done
    out=$(bash "$check" --root "$work/tree" 2>&1)
    rc=$?
    if [ -z "$reason" ]; then
        [ "$rc" -eq 0 ] || fail "$planted should pass: $out"
    elif [ "$rc" -ne 1 ] || ! grep -qF "$reason" <<<"$out"; then
        fail "$planted should fail with \"$reason\" (exit $rc): $out"
    fi
}

for row in "${cases[@]}"; do
    IFS='|' read -r file line reason <<<"$row"
    check_case "$reason" "$file" "$line"
done
multi=() multi_count=0
for row in "${multi_cases[@]}" '-'; do
    if [[ "$row" != *"|"* ]]; then
        if [ "${#multi[@]}" -gt 0 ]; then
            check_case "${multi[@]}"
            multi_count=$((multi_count + 1))
        fi
        multi=("${row#-}")
    else
        IFS='|' read -r file line <<<"$row"
        multi+=("$file" "$line")
    fi
done

total=$((${#cases[@]} + multi_count))
[ "$failures" -eq 0 ] && echo "check-layers: all $total cases as expected"
exit $((failures > 0))
