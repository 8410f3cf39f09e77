#!/usr/bin/env bash
# The closing table of scripts/bench.sh: every "BENCH ..." line of a benchmark log (the format is
# described at the top of bench/bench_ratio.h), one row each with its kind, its goal, the peer's
# start-up share where one is counted and its verdict, then how many meet their goal.
#
#   bash scripts/bench-table.sh [--report] <log>
#
# A measure is failed when it says so ("failed ... reason=..."), when its figure is not a finite
# number (nan, -nan, inf, empty: awk would otherwise compare those as it pleases, and mawk finds
# that NaN meets every goal) or when it is a ratio of 0 or less (one side measured nothing). The exit
# status is 1 when any measure with a goal failed or missed it, 0 otherwise; with --report it is
# 0 whatever the verdicts, for exploring. AWK names the awk to use (default: awk).
set -euo pipefail
report=0
if [ "${1:-}" = --report ]; then
    report=1
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: bench-table.sh [--report] <log>" >&2
    exit 2
fi
status=0
"${AWK:-awk}" '
    function isNumber(text) {
        return text ~ /^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/
    }
    function row(name, figure, kind, goalText, better, start, verdict) {
        printf "%-48s %10s %-8s %9s %-6s %10s %s\n", name, figure, kind, goalText, better, start, verdict
    }
    BEGIN {
        row("measure", "figure", "kind", "goal", "better", "peer start", "")
        met = 0; missed = 0; failedJudged = 0; failedUnjudged = 0; unjudged = 0; rows = 0
    }
    $1 == "BENCH" {
        ++rows
        name = $2; value = $3; goal = $4; better = $5
        kind = "ratio"; start = ""; reason = ""; broken = 0
        for (i = 6; i <= NF; ++i) {
            if ($i ~ /^reason=/) {
                # The reason is the rest of the line, spaces and all.
                reason = substr($0, index($0, " reason=") + 8)
                break
            } else if ($i ~ /^kind=/) {
                kind = substr($i, 6)
            } else if ($i ~ /^start=/) {
                start = substr($i, 7)
            } else {
                reason = "unreadable field \"" $i "\""
                value = "failed"; broken = 1
                break
            }
        }
        if (NF < 5) {
            value = "failed"; reason = "unreadable line: " $0; goal = "-"; better = "?"; broken = 1
        } else if (better != "higher" && better != "lower") {
            value = "failed"; broken = 1; reason = "unreadable direction \"" better "\""
        } else if (goal != "-" && !isNumber(goal)) {
            value = "failed"; broken = 1; reason = "unreadable goal \"" goal "\""
        } else if (kind != "ratio" && kind != "share" && kind != "absolute") {
            value = "failed"; broken = 1; reason = "unreadable kind \"" kind "\""
        }
        if (value == "failed") {
            if (reason == "") { reason = "no reason given" }
        } else if (!isNumber(value)) {
            reason = "the figure is not a finite number (" value ")"
        } else if (kind == "ratio" && value + 0 <= 0) {
            reason = "a ratio of " value ": one side measured nothing"
        }
        figure = reason == "" ? value : "-"
        if (start == "" || kind != "ratio") {
            startText = "-"
        } else if (isNumber(start)) {
            startText = sprintf("%.1f%%", start * 100)
        } else {
            startText = "?"
        }
        goalText = goal == "-" ? "-" : (better == "higher" ? ">= " : "<= ") goal
        if (reason != "") {
            verdict = "FAILED: " reason
            # A line that cannot be read may hide a goal: it fails the run as one with a goal.
            if (goal == "-" && !broken) { ++failedUnjudged } else { ++failedJudged }
        } else if (goal == "-") {
            verdict = "no goal"; ++unjudged
        } else if ((better == "higher" && value + 0 >= goal + 0) ||
                   (better == "lower" && value + 0 <= goal + 0)) {
            verdict = "meets"; ++met
        } else {
            verdict = "MISSES"; ++missed
        }
        row(name, figure, kind, goalText, better, startText, verdict)
    }
    END {
        judged = met + missed + failedJudged
        printf "%d of %d measures with a goal meet it, %d miss it, %d failed; %d more listed without a goal, %d of them failed\n",
               met, judged, missed, failedJudged, unjudged + failedUnjudged, failedUnjudged
        if (rows == 0) { print "no BENCH lines were printed" }
        exit (missed + failedJudged > 0) ? 1 : 0
    }' "$1" || status=$?
if [ "$status" -gt 1 ]; then
    echo "bench-table.sh: awk failed with status $status" >&2
    exit "$status"
fi
if [ "$report" -eq 1 ]; then
    exit 0
fi
exit "$status"
