#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs each of them (or those named as arguments),
# then prints one table of every ratio to a peer and how many meet their goal.
#
#   bash scripts/bench.sh [--loaded] [name...]
#
# --loaded runs them beside one busy thread per core (bench/busyload.cpp). Each benchmark prints
# "BENCH <name> <ratio> <goal> higher|lower" for every measure it takes beside a peer; the table
# is made of those lines. BENCH_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
loaded=0
names=()
for arg in "$@"; do
    case "$arg" in
    --loaded) loaded=1 ;;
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
for name in "${names[@]}"; do
    echo "== $name"
    if ! "build/release/bench/$name" 2>&1 | tee -a "$log"; then
        failed+=("$name")
    fi
done
if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
    echo "bench.sh: compiler cache $(ccache --show-log-stats 2>/dev/null |
        awk '$1 == "Hits:" { $1 = ""; print "hits" $0; exit }')"
else
    echo "bench.sh: compiler cache: nothing compiled through it"
fi
echo
echo "== every ratio to a peer$([ "$loaded" -eq 1 ] && echo ", beside one busy thread per core")"
awk '
    $1 == "BENCH" && NF == 5 {
        name = $2; ratio = $3; goal = $4; better = $5
        if (goal == "-") {
            verdict = "no goal"; ++unjudged
        } else if ((better == "higher" && ratio + 0 >= goal + 0) ||
                   (better == "lower" && ratio + 0 <= goal + 0)) {
            verdict = "meets"; ++met; ++judged
        } else {
            verdict = "MISSES"; ++judged
        }
        printf "%-48s %10s %8s %7s %s\n", name, ratio, (goal == "-" ? "-" : (better == "higher" ? ">= " : "<= ") goal), better, verdict
        ++rows
    }
    BEGIN { printf "%-48s %10s %8s %7s %s\n", "measure", "ours/peer", "goal", "better", "" }
    END {
        printf "%d of %d measures with a goal meet it; %d more listed without a goal\n",
               met, judged, unjudged
        if (rows == 0) { print "no BENCH lines were printed" }
    }' "$log"
if [ ${#failed[@]} -gt 0 ]; then
    echo "bench.sh: failed: ${failed[*]}"
    exit 1
fi
