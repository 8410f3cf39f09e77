#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each of them (or those named as arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# The same compiler cache as the test build, so that a warm machine rebuilds little.
source scripts/build-env.sh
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
