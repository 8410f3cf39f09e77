#!/usr/bin/env bash
# The benchmark table (scripts/bench-table.sh) never counts a measure that did not happen as a
# pass: each case feeds it one benchmark line, the way a benchmark printed it or prints it now,
# and checks the row's verdict and the exit status with and without --report. Run with every awk
# on the machine, mawk (Debian's default) first: awks differ in how they compare "nan".
#   bench_table_test.sh <project root> <bench_ratio_probe program>
set -uo pipefail
root=$1
probe=$2
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d /tmp/benchtableXXXXXX)
trap 'rm -rf "$work"' EXIT

# Each case: the line fed | the verdict its row must show (an extended regex, matched from the
# verdict column on) | the exit status | the exit status with --report.
cases=(
    # A measure that meets, misses or has no goal, so that the cases below cannot pass by the
    # table failing everything.
    'BENCH plain_time 1.5 2 lower|meets$|0|0'
    'BENCH plain_rate 2.5 2 higher|meets$|0|0'
    'BENCH plain_time 2.5 2 lower|MISSES$|1|0'
    'BENCH plain_rate 1.5 2 higher|MISSES$|1|0'
    'BENCH plain_time 3 - lower|no goal$|0|0'
    'BENCH plain_time 1e-05 2 lower|meets$|0|0'
    # No RTT samples printed as a median of 0, and a ratio whose peer never ran.
    'BENCH net_p2p_quic_rtt_median_ms 0 1 lower|FAILED: a ratio of 0: one side measured nothing$|1|0'
    'BENCH export_ts_wall 0 1.5 lower|FAILED: a ratio of 0: one side measured nothing$|1|0'
    'BENCH export_ts_engine_wall 0.0000 1.5 lower|FAILED: a ratio of 0.0000: one side measured nothing$|1|0'
    'BENCH net_p2p_quic_rtt_median_ms failed 1 lower kind=absolute reason=no round-trip samples|FAILED: no round-trip samples$|1|0'
    # Figures that are not numbers; mawk took each of these for a pass.
    'BENCH demo nan 2 lower|FAILED: the figure is not a finite number \(nan\)$|1|0'
    'BENCH demo -nan 2 lower|FAILED: the figure is not a finite number \(-nan\)$|1|0'
    'BENCH demo nan 1 higher|FAILED: the figure is not a finite number \(nan\)$|1|0'
    'BENCH demo NaN 1 higher|FAILED: the figure is not a finite number \(NaN\)$|1|0'
    'BENCH demo inf 2 lower|FAILED: the figure is not a finite number \(inf\)$|1|0'
    'BENCH demo -inf 1 higher|FAILED: the figure is not a finite number \(-inf\)$|1|0'
    'BENCH demo 0x10 1 higher|FAILED: the figure is not a finite number \(0x10\)$|1|0'
    'BENCH demo nan - lower|FAILED: the figure is not a finite number \(nan\)$|0|0'
    # A CPU cost taken while most pictures were dropped fails; the pictures themselves are a share
    # that misses, not a ratio.
    'BENCH videowall_play64_cpu failed 1.2 lower reason=pictures shown 26.2 % of those sent: below 95 %, the cost is not judged|FAILED: pictures shown 26.2 % of those sent: below 95 %, the cost is not judged$|1|0'
    'BENCH videowall_play64_pictures 0.2624 0.95 higher kind=share|MISSES$|1|0'
    'BENCH videowall_play64_pictures 0 0.95 higher kind=share|MISSES$|1|0'
    'BENCH net_streamservice_idle_cpu 0 0.001 lower kind=absolute|meets$|0|0'
    # Measures that could not be taken at all, and a program that ran out of time.
    'BENCH rtspserver_4_clients_cpu failed 1 lower reason=no network namespace: run as root or with unshare -rn|FAILED: no network namespace: run as root or with unshare -rn$|1|0'
    'BENCH export_bench failed - lower kind=absolute reason=it ran over its 2700 s and was stopped|FAILED: it ran over its 2700 s and was stopped$|0|0'
    'BENCH export_mp4_wall failed - lower reason=ffmpeg ran over 120 s|FAILED: ffmpeg ran over 120 s$|0|0'
    # Lines the table cannot read are failures, not silently dropped.
    'BENCH broken_time 1.5 2|FAILED: unreadable line|1|0'
    'BENCH broken_time 1.5 2 smaller|FAILED: unreadable direction "smaller"$|1|0'
    'BENCH broken_time 1.5 two lower|FAILED: unreadable goal "two"$|1|0'
    'BENCH broken_time 1.5 2 lower kind=speed|FAILED: unreadable kind "speed"$|1|0'
    'BENCH broken_time 1.5 2 lower colour=red|FAILED: unreadable field "colour=red"$|1|0'
    'BENCH broken_time failed 2 lower|FAILED: no reason given$|1|0'
)

# One row of the table as the case expects it, or a failure saying what was printed instead.
check_row() {
    local awk=$1 line=$2 verdict=$3 status=$4 reportStatus=$5
    printf '%s\n' "$line" >"$work/log"
    local out got
    out=$(AWK=$awk bash "$root/scripts/bench-table.sh" "$work/log" 2>&1)
    got=$?
    local name
    name=$(awk '{print $2}' <<<"$line")
    local row
    row=$(grep -E "^$name " <<<"$out" | head -1)
    if [ -z "$row" ]; then
        fail "$awk: '$line': no row for $name in: $out"
    elif ! grep -Eq " ($verdict)" <<<"$row"; then
        fail "$awk: '$line': row '$row' does not end in /$verdict/"
    fi
    if [ "$got" -ne "$status" ]; then
        fail "$awk: '$line': exit status $got, expected $status; output: $out"
    fi
    AWK=$awk bash "$root/scripts/bench-table.sh" --report "$work/log" >/dev/null 2>&1
    got=$?
    if [ "$got" -ne "$reportStatus" ]; then
        fail "$awk: '$line': --report exit status $got, expected $reportStatus"
    fi
}

awks=()
for candidate in mawk gawk original-awk busybox; do
    if command -v "$candidate" >/dev/null 2>&1; then
        if [ "$candidate" = busybox ]; then
            busybox awk 'BEGIN {}' 2>/dev/null && awks+=("busybox awk")
        else
            awks+=("$candidate")
        fi
    fi
done
if [ "${awks[0]:-}" != mawk ]; then
    fail "mawk, Debian's default awk, is not installed: the cases it fails on cannot be checked"
fi

for awk in "${awks[@]}"; do
    for row in "${cases[@]}"; do
        IFS='|' read -r line verdict status reportStatus <<<"$row"
        check_row "$awk" "$line" "$verdict" "$status" "$reportStatus"
    done

    # The four lines of a demo run with NaN: none of them meets its goal, and the count says so.
    printf '%s\n' 'BENCH demo nan 2 lower' 'BENCH demo -nan 2 lower' 'BENCH demo nan 1 higher' \
        'BENCH demo 1 2 lower' >"$work/log"
    out=$(AWK=$awk bash "$root/scripts/bench-table.sh" "$work/log" 2>&1)
    if ! grep -q "^1 of 4 measures with a goal meet it, 0 miss it, 3 failed;" <<<"$out"; then
        fail "$awk: the NaN demo's count: $out"
    fi

    # The peer's start-up share is shown for a ratio, as a percentage, and for nothing else.
    printf '%s\n' 'BENCH peer_time 1.1 2 lower start=0.042' \
        'BENCH shown_pictures 0.99 0.95 higher kind=share start=0.5' >"$work/log"
    out=$(AWK=$awk bash "$root/scripts/bench-table.sh" "$work/log" 2>&1)
    if ! grep -Eq '^peer_time +1\.1 +ratio +<= 2 +lower +4\.2% +meets$' <<<"$out"; then
        fail "$awk: the start share of a ratio: $out"
    fi
    if ! grep -Eq '^shown_pictures +0\.99 +share +>= 0\.95 +higher +- +meets$' <<<"$out"; then
        fail "$awk: a share with a start field: $out"
    fi

    # Google Benchmark's own lines and other output around the measures are no rows.
    printf '%s\n' 'BM_Ffmpeg/iterations:1   1234 ms   12 ms   1' 'BENCHMARK done' \
        'BENCH only_row 1 2 lower' >"$work/log"
    out=$(AWK=$awk bash "$root/scripts/bench-table.sh" "$work/log" 2>&1)
    if [ "$(grep -c 'meets\|MISSES\|FAILED' <<<"$out")" -ne 1 ]; then
        fail "$awk: lines other than measures became rows: $out"
    fi
done

# What the benchmarks' own printer makes of the same cases is what the table reads: a value that
# is not a number or a ratio of 0 comes out as a failed line.
if ! "$probe" >"$work/log"; then
    fail "the probe $probe did not run"
else
    out=$(bash "$root/scripts/bench-table.sh" "$work/log" 2>&1)
    for expect in '^probe_nan +- +ratio +<= 2 +lower +- +FAILED: the figure is not a finite number \(nan\)$' \
        '^probe_inf +- +ratio +>= 1 +higher +- +FAILED: the figure is not a finite number \(inf\)$' \
        '^probe_zero +- +ratio +<= 1\.5 +lower +- +FAILED: a ratio of 0: one side measured nothing$' \
        '^probe_no_peer +- +ratio +>= 0\.3 +higher +- +FAILED: the peer.s side measured nothing$' \
        '^probe_share +0\.2624 +share +>= 0\.95 +higher +- +MISSES$' \
        '^probe_idle +0 +absolute +<= 0\.001 +lower +- +meets$' \
        '^probe_started +1\.25 +ratio +<= 2 +lower +12\.5% +meets$' \
        '^probe_failed +- +absolute +<= 1 +lower +- +FAILED: no samples over two lines$'; do
        if ! grep -Eq "$expect" <<<"$out"; then
            fail "the printer's line for /$expect/ is not in: $out"
        fi
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "bench-table cases pass with: ${awks[*]}"
