#!/usr/bin/env bash
# Runs one program on an X server of its own, for UI tests and whole-program tests:
#
#   xvfb-run-test.sh [--screen WxHxD] [--wm] [--open-access] [--] program [args...]
#
# Starts Xvfb on a display number that the server picks itself (-displayfd), so that any number
# of these can start at once (xvfb-run -a races when CTest starts several together); with --wm
# starts openbox and waits until the root window names it as the window manager; with
# --open-access lets processes of other users connect (-ac). Runs the program with DISPLAY and
# QT_QPA_PLATFORM=xcb, stops both servers and exits with the program's status. A GoogleTest
# listing (--gtest_list_tests) runs without any server.
set -u

screen=1920x1080x24
wm=0
access=()
while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen=$2; shift 2 ;;
        --wm) wm=1; shift ;;
        --open-access) access=(-ac); shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "xvfb-run-test: no program given" >&2
    exit 2
fi

for arg in "$@"; do
    if [ "$arg" = "--gtest_list_tests" ]; then
        exec "$@"
    fi
done

work=$(mktemp -d /tmp/zorvaxvfbXXXXXX)
xvfb_pid=
wm_pid=
watch_pid=
cleanup() {
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset "${access[@]}" \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# When this script is killed outright (a CTest time-out), the servers go with it.
(
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    kill "$xvfb_pid" 2>/dev/null
) &
watch_pid=$!

display=
for _ in $(seq 1 200); do
    if [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; then
        display=$(head -n1 "$work/display")
        break
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$display" ]; then
    echo "xvfb-run-test: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
# The X server has no GPU. The web engine's sandbox is left as a user has it: run as root (CI),
# the client's web pages say they are unavailable, and a test that needs them runs its program
# as an ordinary user or sets the user's own switch itself.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"

if [ "$wm" = 1 ]; then
    # openbox keeps its configuration and cache in a folder of this run, not the user's.
    HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
        openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    # A test may pause its own window manager for a moment (SIGSTOP, SIGCONT) to stand for one
    # that is slow to answer on a loaded machine.
    export ZORVA_TEST_WM_PID=$wm_pid
    named=0
    for _ in $(seq 1 200); do
        check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null |
            sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
        if [ -n "$check" ] &&
            xprop -id "$check" -notype _NET_WM_NAME 2>/dev/null | grep -q '"Openbox"'; then
            named=1
            break
        fi
        sleep 0.05
    done
    if [ "$named" != 1 ]; then
        echo "xvfb-run-test: openbox did not start" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
fi

"$@"
exit $?
