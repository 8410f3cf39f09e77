#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs one or all of them:
#
#     bash scripts/fuzz.sh [--no-build] [target|all] [seconds]     (default: all, 60 s each)
#
# Without seconds, FUZZ_BUDGET (in seconds, when set) is the whole run's wall time, shared out
# evenly among the targets and the parallel jobs (at least 5 s each), so that the run takes
# about the same time however many targets there are.
#
# Each run starts from the target's seed corpus fuzz/corpus/<target>/ (never written) and the
# working corpus build/fuzz/corpus/<target>/ (kept between runs), with its protocol's
# dictionary from fuzz/dict/. Up to FUZZ_JOBS targets run at once (default: the number of
# cores, at most 3). A crash, sanitizer report, leak, timeout or memory blow-up fails the script
# and prints the path of the input that caused it; the input is reproduced with
#     build/fuzz/fuzz/<target> <path>
# The end of the output lists every target with its executions per second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=1
if [ "${1:-}" = "--no-build" ]; then
    build=0
    shift
fi
which_target=${1:-all}
seconds=${2:-}
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt 3 ] && jobs=3
[ "$jobs" -lt 1 ] && jobs=1

out=build/fuzz
if [ "$build" -eq 1 ]; then
    bash scripts/install-deps.sh
    source scripts/build-env.sh
    cmake -S . -B "$out" -G Ninja -DZORVA_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
    cmake --build "$out" -j "$(nproc)" --target zorva_fuzz_targets
fi

mapfile -t all_targets < <(grep -v '^$' "$out/fuzz/targets.txt")
if [ "$which_target" = "all" ]; then
    targets=("${all_targets[@]}")
else
    if ! printf '%s\n' "${all_targets[@]}" | grep -qx "$which_target"; then
        echo "fuzz.sh: no target $which_target; the targets: ${all_targets[*]}" >&2
        exit 2
    fi
    targets=("$which_target")
fi
if [ -z "$seconds" ]; then
    if [ -n "${FUZZ_BUDGET:-}" ]; then
        # Rounds of $jobs targets at once, each round as long as one target's time.
        rounds=$(((${#targets[@]} + jobs - 1) / jobs))
        seconds=$((FUZZ_BUDGET / rounds))
        [ "$seconds" -lt 5 ] && seconds=5
        echo "fuzz.sh: ${FUZZ_BUDGET} s for ${#targets[@]} target(s), $jobs at a time: $seconds s each"
    else
        seconds=60
    fi
fi

# The dictionary of a target's protocol, if it has one.
dictionary() {
    case "$1" in
        rtsp_response_fuzz | rtsp_interleaved_fuzz | rtsp_server_request_fuzz) echo fuzz/dict/rtsp.dict ;;
        sdp_fuzz) echo fuzz/dict/sdp.dict ;;
        http_response_fuzz | digest_fuzz) echo fuzz/dict/http.dict ;;
        json_fuzz | comm_reply_fuzz | netservice_reply_fuzz) echo fuzz/dict/json.dict ;;
        *) echo "" ;;
    esac
}

# libFuzzer checks for leaks after every input that allocated more than it freed. The comm
# target keeps its clients across inputs, which then hold the values of earlier replies, so
# that check would run a full heap scan for nearly every input; its leaks are still looked for
# when the run ends.
extra_options() {
    case "$1" in
        comm_reply_fuzz) echo "-detect_leaks=0" ;;
        *) echo "" ;;
    esac
}

# A smaller quarantine of freed memory than the default 256 MB: the parsers allocate and free
# their buffers for every input, and cycling through 256 MB of cold memory made most targets
# several times slower. 32 MB still holds everything one input frees, so a use after free
# within an input is still caught.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}:quarantine_size_mb=32"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
logs="$out/logs"
mkdir -p "$logs"

run_one() {
    local target=$1
    local work="$out/corpus/$target"
    local findings="$out/findings/$target"
    mkdir -p "$work" "$findings"
    local dict
    dict=$(dictionary "$target")
    local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/")
    [ -n "$dict" ] && args+=(-dict="$dict")
    # shellcheck disable=SC2207
    args+=($(extra_options "$target"))
    local rc=0
    "$out/fuzz/$target" "${args[@]}" "$work" "fuzz/corpus/$target" >"$logs/$target.log" 2>&1 ||
        rc=$?
    echo "$rc" >"$logs/$target.rc"
}

for target in "${targets[@]}"; do
    rm -f "$logs/$target.rc"
done
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    echo "fuzz.sh: $target for $seconds s"
    run_one "$target" &
    running=$((running + 1))
done
wait

failed=0
echo
echo "fuzz.sh: executions per second ($seconds s each)"
for target in "${targets[@]}"; do
    rc=$(cat "$logs/$target.rc" 2>/dev/null || echo 1)
    speed=$(awk '/stat::average_exec_per_sec:/ { print $2 }' "$logs/$target.log" | tail -1)
    runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$logs/$target.log" | tail -1)
    if [ "$rc" = "0" ]; then
        printf '  %-26s %8s exec/s  %10s runs  no finding\n' "$target" "${speed:-?}" "${runs:-?}"
    else
        failed=1
        printf '  %-26s %8s exec/s  %10s runs  FAILED (exit %s)\n' "$target" "${speed:-?}" \
            "${runs:-?}" "$rc"
    fi
done
if [ "$failed" -ne 0 ]; then
    for target in "${targets[@]}"; do
        rc=$(cat "$logs/$target.rc" 2>/dev/null || echo 1)
        [ "$rc" = "0" ] && continue
        echo
        echo "fuzz.sh: $target failed; its report (whole log: $logs/$target.log):"
        # The report up to its summary line (the sanitizer's stack), else the log's end.
        if grep -qE 'ERROR:|runtime error:' "$logs/$target.log"; then
            sed -n '/ERROR:\|runtime error:/,/^SUMMARY:/p' "$logs/$target.log" | head -n 60
        else
            tail -n 25 "$logs/$target.log"
        fi
        reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$logs/$target.log" | tail -1)
        echo "fuzz.sh: reproducer: ${reproducer:-none written}"
        [ -n "$reproducer" ] && echo "fuzz.sh: run it again with: $out/fuzz/$target $reproducer"
    done
    exit 1
fi
