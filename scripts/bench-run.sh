# shellcheck shell=bash
# Sourced by scripts/bench.sh: runs one benchmark program, its output shown and added to a log,
# bounded in time. A program that fails or runs over its time adds a failed row of its own to
# the log (the line format of bench/bench_ratio.h), so that the table says what was not measured
# and why.
#
#   bench_run_program <program> <log> <limit in seconds>   returns the program's status
bench_run_program() {
    local program=$1 log=$2 limit=$3
    local rc=0
    # The program's own status, whether or not the caller has pipefail on.
    timeout --kill-after=30 "$limit" "$program" 2>&1 | tee -a "$log" && rc=${PIPESTATUS[0]} ||
        rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ]; then
        local why
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            why="it ran over its $limit s and was stopped"
        else
            why="the program ended with status $rc"
        fi
        echo "BENCH $(basename "$program") failed - lower kind=absolute reason=$why" >>"$log"
    fi
    return "$rc"
}
