#!/usr/bin/env bash
# The store benchmarks leave nothing in the temporary directory: each runs a short filter of its
# measures with TMPDIR pointed at a folder of this test's own, which must be empty afterwards;
# and one is ended by SIGTERM while its data is being made, which must remove its folder too.
#   bench_workdir_test.sh <folder holding the benchmark programs>
set -uo pipefail
bin=$1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d /tmp/benchworkdirXXXXXX)
trap 'rm -rf "$work"' EXIT

# Each case: the program | the benchmark filter of a short run that makes its working folder.
cases=(
    'windowconfig_bench|BM_UpdateField_Ours'
    'devicecache_bench|BM_DeviceSaveLoad_Ours'
    'alertmessage_bench|BM_Unread_Ours'
    'store_bench|BM_AlertBatch_Ours'
    'projecttree_bench|BM_SaveRegions_Ours'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r program filter <<<"$entry"
    tmp="$work/$program"
    mkdir -p "$tmp"
    if ! TMPDIR="$tmp" timeout 300 "$bin/$program" --benchmark_filter="$filter" \
        --benchmark_min_time=0.01 >"$work/$program.log" 2>&1; then
        fail "$program --benchmark_filter=$filter did not run: $(tail -5 "$work/$program.log")"
        continue
    fi
    # The filter must have run its measure, or an empty folder would prove nothing.
    if ! grep -q "$filter" "$work/$program.log"; then
        fail "$program ran no measure named $filter"
    fi
    left=$(ls -A "$tmp")
    if [ -n "$left" ]; then
        fail "$program left in the temporary directory: $left"
    fi
done

# Ended by a signal while its 100 000 rows are being written.
tmp="$work/signalled"
mkdir -p "$tmp"
TMPDIR="$tmp" "$bin/alertmessage_bench" --benchmark_filter=BM_Page_Ours >"$work/signalled.log" 2>&1 &
pid=$!
made=
for _ in $(seq 1 600); do
    made=$(find "$tmp" -name '*.db' -print -quit 2>/dev/null)
    [ -n "$made" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$made" ]; then
    fail "alertmessage_bench made no database within 60 s: $(ls -AR "$tmp")"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
else
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    # 128 + SIGTERM: the program ended by the signal's own action after its clean-up.
    if [ "$status" -ne 143 ]; then
        fail "alertmessage_bench ended with status $status after SIGTERM, not 143"
    fi
    left=$(ls -A "$tmp")
    if [ -n "$left" ]; then
        fail "alertmessage_bench, ended by SIGTERM, left: $left"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "every benchmark removed its working folder"
