#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each of them (or those named as arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# The same compiler cache as the test build, so that a warm machine rebuilds little.
source scripts/build-env.sh
# This build's own hits and misses, printed at the end.
mkdir -p build
export CCACHE_STATSLOG="$root/build/ccache-bench-stats.log"
rm -f "$CCACHE_STATSLOG"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for f in bench/*_bench.cpp; do
        [ -e "$f" ] && names+=("$(basename "$f" .cpp)")
    done
fi
for name in "${names[@]}"; do
    echo "== $name"
    "build/release/bench/$name"
done
if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
    echo "bench.sh: compiler cache $(ccache --show-log-stats 2>/dev/null |
        awk '$1 == "Hits:" { $1 = ""; print "hits" $0; exit }')"
else
    echo "bench.sh: compiler cache: nothing compiled through it"
fi
