#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each of them (or those named as arguments),
# then prints one table of every measure, its kind and whether it meets its goal
# (scripts/bench-table.sh).
#
#   bash scripts/bench.sh [--loaded] [--report] [name...]
#
# --loaded runs them beside one busy thread per core (bench/busyload.cpp). Each benchmark prints a
# "BENCH <name> <figure> <goal> higher|lower ..." line for every measure it takes or fails to take
# (bench/bench_ratio.h gives the format); the table is made of those lines. The run fails when a
# benchmark program fails or when any measure with a goal failed or missed it; --report fails it
# only for a program that failed, for exploring. A program that runs over BENCH_TIMEOUT seconds
# (default 2700) is stopped and listed as failed. BENCH_JOBS sets the build's parallel jobs
# (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
loaded=0
report=0
names=()
for arg in "$@"; do
    case "$arg" in
    --loaded) loaded=1 ;;
    --report) report=1 ;;
    *) names+=("$arg") ;;
    esac
done
bash scripts/install-deps.sh
# The same compiler cache as the test build, so that a warm machine rebuilds little.
source scripts/build-env.sh
# This build's own hits and misses, printed at the end.
mkdir -p build
export CCACHE_STATSLOG="$root/build/ccache-bench-stats.log"
rm -f "$CCACHE_STATSLOG"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
targets=()
if [ ${#names[@]} -gt 0 ]; then
    targets=(--target "${names[@]}")
    if [ "$loaded" -eq 1 ]; then
        targets+=(busyload)
    fi
fi
cmake --build build/release -j "${BENCH_JOBS:-$(nproc)}" "${targets[@]}"
if [ ${#names[@]} -eq 0 ]; then
    for f in bench/*_bench.cpp; do
        name=$(basename "$f" .cpp)
        # The soak runs for half an hour and compares with no peer: scripts/soak.sh runs it.
        [ -e "$f" ] && [ "$name" != soak_bench ] && names+=("$name")
    done
fi
log=$(mktemp /tmp/benchlogXXXXXX)
load_pid=
cleanup() {
    if [ -n "$load_pid" ]; then
        kill "$load_pid" 2>/dev/null || true
        wait "$load_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap cleanup EXIT
if [ "$loaded" -eq 1 ]; then
    build/release/bench/busyload &
    load_pid=$!
fi
failed=()
limit=${BENCH_TIMEOUT:-2700}
for name in "${names[@]}"; do
    echo "== $name"
    rc=0
    timeout --kill-after=30 "$limit" "build/release/bench/$name" 2>&1 | tee -a "$log" ||
        rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ]; then
        failed+=("$name")
        # The program's own row, so that the table says what was not measured and why.
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            why="it ran over its $limit s and was stopped"
        else
            why="the program ended with status $rc"
        fi
        echo "BENCH $name failed - lower kind=absolute reason=$why" >>"$log"
    fi
done
if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
    echo "bench.sh: compiler cache $(ccache --show-log-stats 2>/dev/null |
        awk '$1 == "Hits:" { $1 = ""; print "hits" $0; exit }')"
else
    echo "bench.sh: compiler cache: nothing compiled through it"
fi
echo
echo "== every measure$([ "$loaded" -eq 1 ] && echo ", beside one busy thread per core")"
table=0
bash scripts/bench-table.sh "$log" || table=$?
if [ ${#failed[@]} -gt 0 ]; then
    echo "bench.sh: failed: ${failed[*]}"
    exit 1
fi
if [ "$table" -ne 0 ] && [ "$report" -eq 0 ]; then
    echo "bench.sh: a measure with a goal failed or missed it (--report to list without failing)"
    exit 1
fi
