#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test through CTest in parallel, then builds the concurrency tests under ThreadSanitizer
# and runs them, then builds the libFuzzer targets with clang and runs them for a short time
# (FUZZ_BUDGET seconds in all, default 300, or FUZZ_SECONDS each; a crash prints its
# reproducer's path). Exits non-zero on any failure, sanitizer report or fuzz finding.
#
#   bash scripts/test.sh [--loaded] [--tier full|reduced]
#
# Tiers. At its start the run estimates each phase for this machine's cores and compiler cache
# from the measured costs in tests/costs/ (scripts/ci_plan.py) and prints the estimate. The
# full tier (everything above) runs when its estimate fits 75 minutes; otherwise the reduced
# tier runs one sanitizer build for everything (the benchmarks and the fuzz targets' replay
# programs in it), every unit test, the end-to-end main road and the fuzz corpora replayed
# under the sanitizers, then as many rotation groups of the other test shards as fit (taken in
# turn by commit count, five groups), then ThreadSanitizer and the clang fuzzing where they
# fit. The estimate is refreshed after the first build from this machine's measured speed; a
# phase once started is never cut. --tier or ZORVA_CI_TIER chooses the tier instead. The run
# ends with "PASSED (tier ...)" or "FAILED (tier ...)" and what it left out.
#
# Tests run in shards (tests/support/shard_tests.py): one process, and for a screen program one
# X server, for a run of cases. A failed shard runs its cases again one at a time, only to name
# the failing ones; the shard stays failed unless every failing case is on
# tests/known-flakes.txt and passes alone, which the end of the output lists. Tests carry CTest
# labels: unit, peer (a real outside program on loopback), concurrency (also run under
# ThreadSanitizer), crash (writer processes killed with SIGKILL mid-write, their stores
# reopened; ZORVA_CRASH_SEED replays a run), fault (peers killed mid-request or silent under
# every client, a recording's medium filled; each failure bounded in seconds), ui (Qt widgets
# offscreen, or on an X server of its own; Qt is not built for ThreadSanitizer, so these stay out
# of that phase), e2e and mainroad, and rotN, the rotation group. A part alone: ctest
# --test-dir build/asan -L unit
#
# --loaded (or ZORVA_TEST_LOADED=1) runs the test phases beside one busy thread per core
# (bench/busyload.cpp, scripts/test-load.sh) with the same CTest parallelism, so that a test
# whose wait is a guess about the machine's speed fails here rather than at random on a busy
# CI machine. The builds and the fuzz runs have the machine to themselves.
#
# The end of the output gives each test phase's CTest and GoogleTest counts, its sum of test
# time beside its wall time and its 25 slowest tests, the shards that ran case by case, the wall
# and CPU time of each phase and the compiler cache's hit rate for this run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

loaded="${ZORVA_TEST_LOADED:-0}"
tier="${ZORVA_CI_TIER:-}"
usage() {
    echo "usage: bash scripts/test.sh [--loaded] [--tier full|reduced]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --loaded) loaded=1; shift ;;
    --tier)
        [ $# -ge 2 ] || usage
        tier=$2
        shift 2
        ;;
    --tier=*) tier=${1#--tier=}; shift ;;
    *) usage ;;
    esac
done
case "$tier" in
"" | full | reduced) ;;
*) usage ;;
esac
[ "$loaded" = 1 ] || loaded=0
# The few screen tests that time what a person sees read it to widen their bounds.
export ZORVA_TEST_LOADED="$loaded"

jobs=$(nproc)
# Twice as many tests as cores, under a load bound of one per core: most of a screen or peer
# test's time is spent waiting on its peers, its X server or a time-out.
test_jobs=$((2 * jobs))
ctest_par=()
# The load CTest bounds is the whole machine's (its one-minute average), while this run may have
# only some of its cores (taskset, a container's CPU set). On the whole machine the bound is one
# per core above what the rest of it was running when the phase began (the runnable count of
# /proc/loadavg, sampled while none of our tests runs). Pinned to some of its cores, the run has
# no bound but its job count: the rest of the machine's load, which a bound would count against
# it, is not on its cores, and another run started there later held it to one test at a time.
set_test_load() {
    local others machine
    machine=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$jobs")
    if [ "$jobs" -lt "${machine:-$jobs}" ]; then
        ctest_par=(-j "$test_jobs")
        echo "test.sh: $test_jobs tests at once ($jobs of the machine's $machine cores: no load bound)"
        return
    fi
    others=$(for _ in 1 2 3 4 5; do
        awk '{ split($4, r, "/"); print r[1] - 1 }' /proc/loadavg
        sleep 0.2
    done | sort -n | sed -n 3p)
    [ "${others:-0}" -ge 0 ] 2>/dev/null || others=0
    ctest_par=(-j "$test_jobs" --test-load "$((jobs + others))")
    echo "test.sh: $test_jobs tests at once while the load stays under $((jobs + others)) ($jobs cores, $others runnable elsewhere on the machine)"
}
source scripts/test-load.sh

# The compiler cache's settings, shared with the run, benchmark and fuzz scripts.
source scripts/build-env.sh
export CCACHE_STATSLOG=""

phases=()
phase_start=0
phase_cpu=0
cpu_now=0
times_file=$(mktemp)
# The CPU seconds (user and system) of every process this script has waited for so far, into
# cpu_now, from the shell's own accounting: a phase's share beside its wall time tells a small
# machine's reader whether the phase waits or computes. The builtin runs in this shell, not in a
# pipe or a command substitution, whose subshell would have no children of its own.
children_cpu() {
    times >"$times_file"
    cpu_now=$(awk 'NR == 2 {
        n = split($0, t, /[ms ]+/); s = 0
        for (i = 1; i + 1 <= n; i += 2) if (t[i] != "") s += t[i] * 60 + t[i + 1]
        printf "%.1f", s }' "$times_file")
}
begin() {
    phase_start=$(date +%s.%N)
    children_cpu
    phase_cpu=$cpu_now
    phase_key=${1:-}
    phase_junit=""
    [ -z "$phase_key" ] || started_phases+=",$phase_key"
    [ -z "$phase_key" ] || echo "test.sh: phase $phase_key starts at $((SECONDS / 60)) min $((SECONDS % 60)) s"
}
phase_key=""
phase_junit=""
started_phases=""
# Each phase's wall and CPU seconds, the run's compiler cache hits and misses so far and its
# JUnit file, for scripts/ci_costs.py update.
phase_log=build/ci-phases.tsv
cache_hit_share() {
    if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
        ccache --show-log-stats 2>/dev/null |
            awk '$1 == "Hits:" { print $2 / ($4 > 0 ? $4 : 1); exit }'
    else
        echo 0
    fi
}
# "<hits> <misses>" of this run's compiles so far.
cache_counts() {
    if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
        ccache --show-log-stats 2>/dev/null |
            awk '$1 == "Hits:" { h = $2 } $1 == "Misses:" { m = $2 } END { print h + 0, m + 0 }'
    else
        echo "0 0"
    fi
}
last_cpu=0
end() {
    children_cpu
    last_cpu=$(awk -v a="$phase_cpu" -v b="$cpu_now" 'BEGIN { printf "%.0f", b - a }')
    phases+=("$(awk -v a="$phase_start" -v b="$(date +%s.%N)" -v n="$1" -v c0="$phase_cpu" \
        -v c1="$cpu_now" 'BEGIN { printf "%-34s %8.1f s, CPU %8.1f s", n, b - a, c1 - c0 }')")
    if [ -n "$phase_key" ]; then
        local counts
        read -r -a counts <<<"$(cache_counts)"
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$phase_key" "$(phase_seconds)" "$last_cpu" \
            "${counts[0]}" "${counts[1]}" "$phase_junit" >>"$phase_log"
    fi
}
failed_tests=()
# Shards that failed and ran their cases one by one, and known flakes that passed alone.
case_by_case=()
flakes_passed=()
counts=()
run_tier=""
skipped=""
plan_text=""
# "<phase name> <wall seconds> <junit files...>" of each test phase, for the timing report at the
# end: the sum of test time beside the wall time, and the slowest tests.
time_reports=()
phase_seconds() { awk -v a="$phase_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }
# The names of a CTest run's failed tests, kept for the end of the output, where a long log's
# reader looks first.
note_failures() {
    local list="$1/Testing/Temporary/LastTestsFailed.log" line
    [ -s "$list" ] || return 0
    while IFS= read -r line; do
        failed_tests+=("$2: ${line#*:}")
    done <"$list"
}
# What a CTest run's shards said of themselves: the shards that ran case by case, the cases
# that failed alone, the known flakes that passed alone, and the GoogleTest cases that ran.
note_shards() {
    local results=${4:-$1/Testing/gtest} line
    while IFS= read -r line; do
        case "$line" in
        "run-shard: known flake "*) flakes_passed+=("$2: ${line#run-shard: }") ;;
        *) case_by_case+=("$2: ${line#run-shard: }") ;;
        esac
    done < <(cat "$results"/*.summary 2>/dev/null || true)
    counts+=("$2: $(python3 scripts/ci_costs.py count "$results" "$3")")
}
report() {
    local status=$?
    load_stop
    rm -f "$times_file"
    echo
    if [ "${#failed_tests[@]}" -gt 0 ]; then
        echo "test.sh: failed tests"
        local failed
        for failed in "${failed_tests[@]}"; do
            echo "  $failed"
        done
    fi
    local times
    for times in "${time_reports[@]}"; do
        # shellcheck disable=SC2086
        python3 scripts/test-times.py $times || true
    done
    if [ -s "${stalls_file:-}" ]; then
        echo "test.sh: GUI stalls over 200 ms that the UI tests saw ($(wc -l <"$stalls_file"))"
        sed 's/^/  /' "$stalls_file"
    fi
    echo "test.sh: test counts (CTest tests run; GoogleTest cases run of those listed)"
    local line
    for line in "${counts[@]}"; do
        echo "  $line"
    done
    echo "test.sh: shards that failed and ran their cases one by one: ${#case_by_case[@]}"
    for line in "${case_by_case[@]}"; do
        echo "  $line"
    done
    echo "test.sh: known flakes (tests/known-flakes.txt): $(grep -cv '^\(#\|$\)' tests/known-flakes.txt || true) listed, ${#flakes_passed[@]} passed only alone"
    for line in "${flakes_passed[@]}"; do
        echo "  $line"
    done
    echo "test.sh: phase times"
    for line in "${phases[@]}"; do
        echo "  $line"
    done
    if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
        echo "  compiler cache: $(ccache --show-log-stats 2>/dev/null |
            awk '$1 == "Hits:" { $1 = ""; print "hits" $0; exit }')"
    else
        echo "  compiler cache: nothing compiled through it"
    fi
    echo "  total: $((SECONDS / 60)) min $((SECONDS % 60)) s"
    if [ -n "$run_tier" ]; then
        echo "test.sh: the plan this run followed"
        sed 's/^/  /' <<<"$plan_text"
        local what="tier $run_tier"
        [ -z "$skipped" ] || what="$what; not run: $skipped"
        if [ "$status" -eq 0 ]; then
            echo "PASSED ($what)"
        else
            echo "FAILED ($what)"
        fi
    fi
    exit "$status"
}
trap report EXIT

begin
bash scripts/install-deps.sh
end "install check"

begin
# Includes point only down the layers.
bash scripts/check-layers.sh
end "layer check"

begin
# Every reply reader of the comm clients is called by a fuzz target.
bash scripts/check-fuzz-readers.sh
end "fuzz reader check"

# This run's own hits and misses, whatever other builds share the cache meanwhile.
mkdir -p build
: >"$phase_log"
export CCACHE_STATSLOG="$root/build/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"

cache_files=0
if command -v ccache >/dev/null 2>&1; then
    cache_files=$(ccache --print-stats 2>/dev/null | awk '$1 == "files_in_cache" { print $2 }')
fi
# built <tree>: the compiler cache now holds that tree's objects, for the next run's estimate.
built() { mkdir -p "$CCACHE_DIR" && touch "$CCACHE_DIR/zorva-built-$1"; }
commit_count=$(git rev-list --count HEAD 2>/dev/null || echo 0)
# plan <options...>: runs the cost model, prints its table and takes its verdict.
plan() {
    local out
    local warm=() tree
    for tree in asan release tsan fuzz; do
        [ ! -e "$CCACHE_DIR/zorva-built-$tree" ] || warm+=("$tree")
    done
    out=$(python3 scripts/ci_plan.py plan --cores "$jobs" --cache-files "${cache_files:-0}" \
        --warm-trees "$(IFS=,; echo "${warm[*]}")" \
        --tier "$tier" --elapsed "$SECONDS" --commit-count "$commit_count" "$@")
    plan_text=$(grep -v '^[A-Z_]*=' <<<"$out")
    echo "$plan_text"
    TIER=$(sed -n 's/^TIER=//p' <<<"$out")
    PHASES=$(sed -n "s/^PHASES='\(.*\)'$/\1/p" <<<"$out")
    SKIPPED=$(sed -n "s/^SKIPPED='\(.*\)'$/\1/p" <<<"$out")
    ROT_GROUPS=$(sed -n "s/^ROT_GROUPS='\(.*\)'$/\1/p" <<<"$out")
    run_tier=$TIER
    skipped=$SKIPPED
}
plan
has_phase() { [[ " $PHASES " == *" $1 "* ]]; }

# A sanitizer report aborts the test process, which fails its CTest case.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# Leaks inside system libraries (Qt's platform plugins, D-Bus), never our code; the Qt test
# programs also load this file by themselves.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp}"

# The built-in binding keys have no private half here: the test build takes the public halves
# of two test key pairs whose private halves lie under tests/, so that a loopback device can
# decrypt what the client encrypts with them.
bind_key() { sed '1d;$d' "$root/tests/core/discovery/keys/bind_$1_public.pem" | tr -d '\n'; }

# The reduced tier's one build also holds the benchmarks; the full tier builds them in the
# Release tree, without the sanitizers' cost.
asan_configure() {
    cmake -S . -B build/asan -G Ninja -DZORVA_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZORVA_WERROR=ON -DZORVA_BIND_KEY_A="$(bind_key a)" -DZORVA_BIND_KEY_B="$(bind_key b)" \
        -DZORVA_ASAN_ALL_BENCH="$([ "$TIER" = reduced ] && echo ON || echo OFF)" >/dev/null
}
begin asan_build
# A warning in our own code fails both builds (ZORVA_WERROR); dependencies' headers are exempt.
asan_configure
cmake --build build/asan -j "$jobs"
end "ASan/UBSan configure and build"
asan_build_cpu=$last_cpu

# The estimate again, now from this machine's own speed: the build's CPU against the model's for
# the cache hits it really had. Phases begun are kept whatever it says.
built asan
read -r _ misses <<<"$(cache_counts)"
speed=$(python3 scripts/ci_plan.py speed --measured "$asan_build_cpu" --hit "$(cache_hit_share)" \
    --misses "${misses:-0}")
was_tier=$TIER
plan --build build/asan --speed "$speed" --started asan_build
if [ "$was_tier" = full ] && [ "$TIER" = reduced ]; then
    echo "test.sh: the full tier no longer fits; the rest of the run is reduced"
fi

if has_phase extra_build; then
    begin extra_build
    # The benchmarks and the fuzz targets' replay programs, in the same tree.
    asan_configure
    cmake --build build/asan -j "$jobs" --target all zorva_fuzz_targets
    end "ASan/UBSan benchmarks and replay programs"
fi

# The run command's end-to-end tests start the Release client of build/release, built as
# scripts/run.sh builds it (its own build then finds nothing to do); the benchmarks build there
# too, as scripts/bench.sh builds them. Once, where the plan has it: the reduced tier's second
# plan may take a rotation group of the run command's tests after this point has passed.
release_done=0
release_build_phase() {
    if ! has_phase release_build || [ "$release_done" = 1 ]; then
        return 0
    fi
    release_done=1
    begin release_build
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_SANITIZE= \
        -DBUILD_TESTING=OFF -DZORVA_WERROR=ON >/dev/null
    targets=(ZorvaUtility)
    [ "$TIER" = reduced ] || targets+=(zorva_benchmarks)
    cmake --build build/release --target "${targets[@]}" -j "$jobs"
    end "Release client and benchmarks build"
    built release
}
release_build_phase

junit=build/asan/Testing/junit
rm -rf "$junit" build/asan/Testing/gtest build/asan/Testing/gtest-*
mkdir -p "$junit"
stalls_file=build/asan/Testing/Temporary/ui-stalls.log
: >"$stalls_file"
status=0
# ctest_phase <title> <junit name> <ctest selection...>: one CTest run over build/asan, its
# failures, shards, counts and stalls noted for the end of the output.
ctest_phase() {
    local title=$1 name=$2
    shift 2
    rm -f build/asan/Testing/Temporary/LastTestsFailed.log
    rm -rf build/asan/Testing/gtest
    set_test_load
    ctest --test-dir build/asan "${ctest_par[@]}" "$@" --output-on-failure --timeout 600 \
        --test-output-size-failed 1048576 --output-junit "$root/$junit/$name.xml" || status=1
    note_failures build/asan "$title"
    rm -rf "build/asan/Testing/gtest-$name"
    [ ! -d build/asan/Testing/gtest ] || mv build/asan/Testing/gtest "build/asan/Testing/gtest-$name"
    note_shards build/asan "$title" "$junit/$name.xml" "build/asan/Testing/gtest-$name"
    phase_junit="$junit/$name.xml"
    grep -h '^\[ STALL    \]' build/asan/Testing/Temporary/LastTest.log 2>/dev/null | sort -u \
        >>"$stalls_file" || true
    time_reports+=("$name $(phase_seconds) $junit/$name.xml")
}
# The GUI stall detector of the UI and end-to-end tests fails a test whose GUI thread was held
# over 200 ms (ZORVA_STALL_REPORT_ONLY=1 only lists them); the stalls the run saw are listed at
# the end either way. Beside twice as many busy threads as cores, the X server and the peers
# the screens wait on for a reply are starved as well, and the detector cannot tell that wait
# from the client's own: the loaded run lists its stalls without failing on them.
if [ "$loaded" -eq 1 ]; then
    export ZORVA_STALL_REPORT_ONLY="${ZORVA_STALL_REPORT_ONLY:-1}"
fi
# A plain run fails on stalls over 1000 ms and lists those over 200 ms. The detector watches
# every moment a sanitized GUI thread is away from its loop, in and between deliveries, in test
# bodies and in the clients of the end-to-end tests, beside twice as many tests as cores; there
# the memory, the disk and the X server are shared, and stalls of 200–700 ms come and go at
# random places from run to run. Those are listed at the end to be mended one by one; a freeze
# a user would not miss fails the run. ZORVA_STALL_FAIL_MS=200 makes the listing fail too.
export ZORVA_STALL_FAIL_MS="${ZORVA_STALL_FAIL_MS:-1000}"

test_phase() {
    local phase=$1 title=$2
    shift 2
    has_phase "$phase" || return 0
    begin "$phase"
    # busyload was built with the rest of the ASan tree.
    [ "$loaded" -eq 0 ] || load_start build/asan/bench/busyload
    ctest_phase "$title" "$phase" "$@"
    load_stop
    end "$title"
}
# After each of the full tier's test phases, the estimate again from the pace its tests really
# had: on a machine whose tests wait longer than the model's, what is left of the tier is cut to
# what still fits (nothing started is cut). A tier chosen by hand runs whole.
replan_full() {
    [ "$TIER" = full ] && [ -z "$tier" ] || return 0
    plan --build build/asan --speed "$speed" --started "${started_phases#,}" \
        --phase-log "$phase_log" --keep-full
}
test_phase asan_tests_nonui "ASan/UBSan tests" -LE ui
replan_full
test_phase asan_tests_ui "ASan/UBSan UI tests" -L ui
replan_full
test_phase unit_tests "ASan/UBSan unit tests" -L '^unit$'
test_phase mainroad_tests "ASan/UBSan end-to-end main road" -L '^mainroad$'
# The reduced tier's groups are chosen again from the pace the floor's tests really had.
if [ "$TIER" = reduced ]; then
    plan --build build/asan --speed "$speed" --started "${started_phases#,}" \
        --phase-log "$phase_log"
    release_build_phase
fi
if has_phase rotation_tests && [ -n "$ROT_GROUPS" ]; then
    test_phase rotation_tests "ASan/UBSan rotation groups ${ROT_GROUPS// /, }" \
        -L "^rot($(tr ' ' '|' <<<"$ROT_GROUPS"))\$"
fi
if has_phase replay_runs; then
    begin replay_runs
    # Every seed and committed finding through its parser once, under the sanitizers.
    python3 scripts/ci_costs.py replay build/asan/fuzz fuzz/corpus "$jobs" || status=1
    end "fuzz corpora replayed under ASan/UBSan"
fi
[ "$status" -eq 0 ]

if has_phase tsan_build; then
    begin tsan_build
    cmake -S . -B build/tsan -G Ninja -DZORVA_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/tsan -j "$jobs" --target zorva_tsan_tests
    end "TSan configure and build"
    built tsan
fi

if has_phase tsan_tests; then
    begin tsan_tests
    # Only the concurrency test programs are built here. Every one of them must have been built
    # and must list its tests: a program left out would otherwise be skipped without a word.
    python3 scripts/check-tsan-tests.py build/tsan
    [ "$loaded" -eq 0 ] || load_start build/asan/bench/busyload
    rm -f build/tsan/Testing/Temporary/LastTestsFailed.log
    rm -rf build/tsan/Testing/gtest
    status=0
    mkdir -p build/tsan/Testing
    set_test_load
    ctest --test-dir build/tsan "${ctest_par[@]}" -L concurrency --output-on-failure \
        --timeout 600 --test-output-size-failed 1048576 --output-junit "$root/build/tsan/Testing/junit.xml" || status=1
    note_failures build/tsan "TSan"
    note_shards build/tsan "TSan" build/tsan/Testing/junit.xml
    phase_junit=build/tsan/Testing/junit.xml
    time_reports+=("TSan-tests $(phase_seconds) build/tsan/Testing/junit.xml")
    load_stop
    end "TSan tests"
    [ "$status" -eq 0 ]
fi

if has_phase fuzz_build; then
    begin fuzz_build
    cmake -S . -B build/fuzz -G Ninja -DZORVA_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
    cmake --build build/fuzz -j "$jobs" --target zorva_fuzz_targets
    end "fuzz configure and build"
    built fuzz
fi

if has_phase fuzz_runs; then
    begin fuzz_runs
    # Every parser of outside input under libFuzzer, as many at once as there are cores (at most
    # 3): FUZZ_SECONDS each when set, else FUZZ_BUDGET seconds for the whole phase (default 5
    # minutes), shared out among the targets.
    if [ -n "${FUZZ_SECONDS:-}" ]; then
        bash scripts/fuzz.sh --no-build all "$FUZZ_SECONDS"
    else
        FUZZ_BUDGET="${FUZZ_BUDGET:-300}" bash scripts/fuzz.sh --no-build all
    fi
    end "fuzz runs"
fi
