#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each of them (or those named as arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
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
