#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test through CTest in parallel, then builds the concurrency tests under ThreadSanitizer
# and runs them, then builds the libFuzzer targets with clang and runs them for a short time
# (FUZZ_BUDGET seconds in all, default 300, or FUZZ_SECONDS each; a crash prints its
# reproducer's path). Exits non-zero on any failure, sanitizer report or fuzz finding. Ends with
# each test phase's sum of test time beside its wall time and its 25 slowest tests (from CTest's
# JUnit files), the UI tests that passed only on their second try, the wall and CPU time of each
# phase and the compiler cache's hit rate for this run.
#
# Tests carry CTest labels: unit, peer (a real outside program on loopback), concurrency (also
# run under ThreadSanitizer), crash (writer processes killed with SIGKILL mid-write, their
# stores reopened; ZORVA_CRASH_SEED replays a run), fault (peers killed mid-request or silent
# under every client, a recording's medium filled; each failure bounded in seconds), soak (16
# live streams played for 3 minutes, run alone; scripts/soak.sh runs the long form), and ui (Qt
# widgets offscreen, or each test process on an X server of its own; Qt is not built for
# ThreadSanitizer, so these stay out of that phase). A part alone: ctest --test-dir build/asan
# -L unit
#
#   bash scripts/test.sh [--loaded]
#
# --loaded (or ZORVA_TEST_LOADED=1) runs both test phases beside one busy thread per core
# (bench/busyload.cpp, scripts/test-load.sh) with the same CTest parallelism, so that a test
# whose wait is a guess about the machine's speed fails here rather than at random on a busy
# CI machine. The builds and the fuzz runs have the machine to themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

loaded="${ZORVA_TEST_LOADED:-0}"
for arg in "$@"; do
    case "$arg" in
    --loaded) loaded=1 ;;
    *)
        echo "usage: bash scripts/test.sh [--loaded]" >&2
        exit 2
        ;;
    esac
done
[ "$loaded" = 1 ] || loaded=0
# The few screen tests that time what a person sees read it to widen their bounds.
export ZORVA_TEST_LOADED="$loaded"

jobs=$(nproc)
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
}
end() {
    children_cpu
    phases+=("$(awk -v a="$phase_start" -v b="$(date +%s.%N)" -v n="$1" -v c0="$phase_cpu" \
        -v c1="$cpu_now" 'BEGIN { printf "%-34s %8.1f s, CPU %8.1f s", n, b - a, c1 - c0 }')")
}
failed_tests=()
second_tries=()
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
    if [ "${#second_tries[@]}" -gt 0 ]; then
        echo "test.sh: UI tests that passed only on their second try"
        local retried
        for retried in "${second_tries[@]}"; do
            echo "  $retried"
        done
    fi
    echo "test.sh: phase times"
    local line
    for line in "${phases[@]}"; do
        echo "  $line"
    done
    if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null 2>&1; then
        echo "  compiler cache: $(ccache --show-log-stats 2>/dev/null |
            awk '$1 == "Hits:" { $1 = ""; print "hits" $0; exit }')"
    else
        echo "  compiler cache: nothing compiled through it"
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
export CCACHE_STATSLOG="$root/build/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"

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

begin
# A warning in our own code fails both builds (ZORVA_WERROR); dependencies' headers are exempt.
cmake -S . -B build/asan -G Ninja -DZORVA_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZORVA_WERROR=ON -DZORVA_BIND_KEY_A="$(bind_key a)" -DZORVA_BIND_KEY_B="$(bind_key b)"
cmake --build build/asan -j "$jobs"
end "ASan/UBSan configure and build"

begin
# The run command's end-to-end tests start the Release client of build/release, built as
# scripts/run.sh builds it (its own build then finds nothing to do).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_SANITIZE= \
    -DBUILD_TESTING=OFF -DZORVA_WERROR=ON >/dev/null
cmake --build build/release --target ZorvaUtility -j "$jobs"
end "Release client build"

begin
# busyload was built with the rest of the ASan tree.
[ "$loaded" -eq 0 ] || load_start build/asan/bench/busyload
status=0
junit=build/asan/Testing/junit
rm -rf "$junit"
mkdir -p "$junit"
rm -f build/asan/Testing/Temporary/LastTestsFailed.log
ctest --test-dir build/asan -j "$jobs" -LE ui --output-on-failure --timeout 600 \
    --output-junit "$root/$junit/nonui.xml" || status=1
note_failures build/asan "ASan/UBSan"
rm -f build/asan/Testing/Temporary/LastTestsFailed.log
# The GUI stall detector of the UI and end-to-end tests fails a test whose GUI thread was held
# over 200 ms (ZORVA_STALL_REPORT_ONLY=1 only lists them); the stalls the run saw are listed at
# the end either way. Beside twice as many busy threads as cores, the X server and the peers
# the screens wait on for a reply are starved as well, and the detector cannot tell that wait
# from the client's own: the loaded run lists its stalls without failing on them.
if [ "$loaded" -eq 1 ]; then
    export ZORVA_STALL_REPORT_ONLY="${ZORVA_STALL_REPORT_ONLY:-1}"
fi
stalls_file=build/asan/Testing/Temporary/ui-stalls.log
# Windows on an X server of their own take a loaded machine's clicks, key repeats and window
# manager moves late at times: a UI test that fails runs once more. Its first failure stays in
# the log above the second try, and the end of the output names every test that needed it.
ui_status=0
ctest --test-dir build/asan -j "$jobs" -L ui --output-on-failure --timeout 600 \
    --output-junit "$root/$junit/ui.xml" || ui_status=1
# Read before a second try rewrites the log.
grep -h '^\[ STALL    \]' build/asan/Testing/Temporary/LastTest.log 2>/dev/null | sort -u \
    >"$stalls_file" || true
if [ "$ui_status" -ne 0 ]; then
    first_failed=build/asan/Testing/Temporary/ui-first-failures.log
    if ! cp build/asan/Testing/Temporary/LastTestsFailed.log "$first_failed" 2>/dev/null; then
        # CTest failed without naming a test: nothing to try again.
        status=1
        : >"$first_failed"
    # CTest leaves the list of failed tests in place when a run passes: only a failed second try
    # rewrites it.
    elif ctest --test-dir build/asan -j "$jobs" -L ui --rerun-failed --output-on-failure \
        --timeout 600 --output-junit "$root/$junit/ui-second-try.xml"; then
        : >build/asan/Testing/Temporary/LastTestsFailed.log
    else
        status=1
        note_failures build/asan "ASan/UBSan, UI after a second try"
    fi
    while IFS= read -r line; do
        if ! grep -qxF "$line" build/asan/Testing/Temporary/LastTestsFailed.log; then
            second_tries+=("${line#*:}")
        fi
    done <"$first_failed"
fi
time_reports+=("ASan/UBSan-tests $(phase_seconds) $junit/nonui.xml $junit/ui.xml $junit/ui-second-try.xml")
load_stop
end "ASan/UBSan tests"
[ "$status" -eq 0 ]

begin
cmake -S . -B build/tsan -G Ninja -DZORVA_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/tsan -j "$jobs" --target zorva_tsan_tests
end "TSan configure and build"

begin
# Only the concurrency test programs are built here. Every one of them must have been built and
# must list its tests: a program left out would otherwise be skipped without a word.
python3 scripts/check-tsan-tests.py build/tsan
[ "$loaded" -eq 0 ] || load_start build/asan/bench/busyload
rm -f build/tsan/Testing/Temporary/LastTestsFailed.log
status=0
mkdir -p build/tsan/Testing
ctest --test-dir build/tsan -j "$jobs" -L concurrency --output-on-failure --timeout 600 \
    --output-junit "$root/build/tsan/Testing/junit.xml" || status=1
note_failures build/tsan "TSan"
time_reports+=("TSan-tests $(phase_seconds) build/tsan/Testing/junit.xml")
load_stop
end "TSan tests"
[ "$status" -eq 0 ]

begin
cmake -S . -B build/fuzz -G Ninja -DZORVA_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build/fuzz -j "$jobs" --target zorva_fuzz_targets
end "fuzz configure and build"

begin
# Every parser of outside input under libFuzzer, as many at once as there are cores (at most 3):
# FUZZ_SECONDS each when set, else FUZZ_BUDGET seconds for the whole phase (default 5 minutes),
# shared out among the targets.
if [ -n "${FUZZ_SECONDS:-}" ]; then
    bash scripts/fuzz.sh --no-build all "$FUZZ_SECONDS"
else
    FUZZ_BUDGET="${FUZZ_BUDGET:-300}" bash scripts/fuzz.sh --no-build all
fi
end "fuzz runs"
