# The load that "scripts/test.sh --loaded" runs the tests beside: one busy thread per core
# (bench/busyload.cpp), started before a test phase and ended after it. Sourced; the caller's
# EXIT trap calls load_stop, which bash also runs when Ctrl-C, a hang-up or a termination ends
# the script, so that the load ends on every way out of it.

load_pid=
# Starts the load command (busyload, or a stand-in in the script's own test) in the background.
load_start() {
    [ -z "$load_pid" ] || return 0
    "$@" >/dev/null &
    load_pid=$!
    echo "test.sh: beside one busy thread per core ($(nproc) cores, pid $load_pid):$(uptime)"
}
load_stop() {
    [ -n "$load_pid" ] || return 0
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    echo "test.sh: load ended:$(uptime)"
    load_pid=
}
