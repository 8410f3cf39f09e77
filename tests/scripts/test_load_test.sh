#!/usr/bin/env bash
# The load of "scripts/test.sh --loaded" (scripts/test-load.sh) ends on every way out of a script
# that runs beside it: a normal end, a failed command under "set -e", Ctrl-C (SIGINT), a
# termination and a hang-up. A stand-in load (sleep) takes busyload's place, so the check costs
# no cores. test.sh refuses an unknown argument before it does anything.
#   test_load_test.sh <project root>
set -uo pipefail
root=$1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d /tmp/testloadXXXXXX)
trap 'rm -rf "$work"' EXIT

# Each case: how the script leaves once the load runs, and the exit status it must give.
cases=(
    'exit 0|0'
    'false|1'
    'kill -s INT $$|130'
    'kill -s TERM $$|143'
    'kill -s HUP $$|129'
)
for row in "${cases[@]}"; do
    IFS='|' read -r leave status <<<"$row"
    rm -f "$work/pid"
    cat >"$work/run.sh" <<SCRIPT
set -euo pipefail
source "$root/scripts/test-load.sh"
trap load_stop EXIT
load_start sleep 300
echo "\$load_pid" >"$work/pid"
$leave
sleep 30
SCRIPT
    timeout 20 bash "$work/run.sh" >"$work/out" 2>&1
    got=$?
    if [ "$got" -ne "$status" ]; then
        fail "'$leave': exit status $got, expected $status; output: $(cat "$work/out")"
    fi
    if [ ! -s "$work/pid" ]; then
        fail "'$leave': the load never started; output: $(cat "$work/out")"
        continue
    fi
    pid=$(cat "$work/pid")
    # The load is the script's child: once the script has returned it is either gone or a
    # zombie reparented elsewhere, never still running.
    state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ')
    if [ -n "$state" ] && [ "${state#Z}" = "$state" ]; then
        fail "'$leave': the load (pid $pid, state $state) outlived the script"
        kill "$pid" 2>/dev/null
    fi
    if ! grep -q "load ended" "$work/out"; then
        fail "'$leave': no 'load ended' line; output: $(cat "$work/out")"
    fi
done

# Nothing is installed or built for an argument the script does not know.
out=$(timeout 60 bash "$root/scripts/test.sh" --no-such-option 2>&1)
got=$?
if [ "$got" -ne 2 ] || ! grep -q "usage: bash scripts/test.sh \[--loaded\]" <<<"$out"; then
    fail "test.sh --no-such-option: exit $got, output: $out"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "test-load cases pass"
