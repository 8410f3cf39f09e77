#!/usr/bin/env bash
# The soak: builds the soak program without sanitizers and plays live RTSP streams for a long
# time, then prints its summary and verdict (bench/soak_bench.cpp says what it measures).
#
#   bash scripts/soak.sh [minutes] [streams]      # defaults 30 and 64
#
# The streams are 640x360 at 25 fps (SOAK_WIDTH, SOAK_HEIGHT, SOAK_FPS change that); after the
# players the same streams are decoded by one `ffmpeg -f null` each for SOAK_FFMPEG_SECONDS
# (default 60, 0 skips it) for their CPU. Not part of CI: the test build runs a 3-minute,
# 16-stream form of the same program (label soak).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
minutes=${1:-30}
streams=${2:-64}
bash scripts/install-deps.sh
# The same compiler cache and release build folder as the benchmarks.
source scripts/build-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release -j "$(nproc)" --target soak_bench
# The players' sound goes to a sound server of its own with a null sink: its clock runs at real
# time, as a sound card's does (SDL's file-backed driver plays slower, see soak_bench.cpp).
runtime=$(mktemp -d)
chmod 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" HOME="$runtime" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=soak" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" &
pulse=$!
trap 'kill "$pulse" 2>/dev/null; wait "$pulse" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 1 100); do
    [ -S "$runtime/native" ] && break
    sleep 0.1
done
status=0
PULSE_SERVER="unix:$runtime/native" SOAK_SDL_AUDIODRIVER=pulseaudio \
    build/release/bench/soak_bench --minutes "$minutes" --streams "$streams" \
    --width "${SOAK_WIDTH:-640}" --height "${SOAK_HEIGHT:-360}" --fps "${SOAK_FPS:-25}" \
    --ffmpeg-seconds "${SOAK_FFMPEG_SECONDS:-60}" || status=$?
exit "$status"
