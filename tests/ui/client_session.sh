#!/usr/bin/env bash
# Runs the client as a user would, on the X server that xvfb-run-test.sh gave this script:
# start it, wait for its log file, optionally start a second copy beside it once its window is
# up, take a screenshot
# of its first window (the sign-in dialog), then cancel that with Escape and wait for the exit.
# A second copy shows its warning: its visible windows are counted, a screenshot taken, and a
# click on its OK button must end it.
# With CLIENT_READY_FILE set, the dialog is cancelled only once that file has content (what a
# driver inside the client writes when it is done), which is printed as ready=.
# Prints key=value lines.
#   client_session.sh PROGRAM SHOT_PATH [second]
set -u
program=$1
shot=$2
second=${3:-}
logdir="${XDG_DATA_HOME:-$HOME/.local/share}/Quendra/ZorvaUtility/log"
count_logs() { find "$logdir" -maxdepth 1 -name 'ZorvaUtility_*.log' 2>/dev/null | wc -l; }

before=$(count_logs)
"$program" >/dev/null 2>"${CLIENT_STDERR:-/dev/null}" &
pid=$!
for _ in $(seq 1 300); do
    [ "$(count_logs)" -gt "$before" ] && break
    sleep 0.1
done
echo "logs_after_first=$(count_logs)"

if [ -n "${CLIENT_READY_FILE:-}" ]; then
    for _ in $(seq 1 900); do
        [ -s "$CLIENT_READY_FILE" ] && break
        sleep 0.1
    done
    echo "ready=$(head -n 1 "$CLIENT_READY_FILE" 2>/dev/null)"
fi

if [ "$second" = second ]; then
    # As a user meets it: the second copy starts while the first one's window is up. Started
    # before that, its warning could come up first and the dialog open over it.
    for _ in $(seq 1 300); do
        [ -n "$(xdotool search --onlyvisible --name 'Zorva' 2>/dev/null | head -n 1)" ] && break
        sleep 0.1
    done
    "$program" >/dev/null 2>&1 &
    pid2=$!
    warning=
    for _ in $(seq 1 300); do
        warning=$(xdotool search --onlyvisible --pid "$pid2" 2>/dev/null)
        [ -n "$warning" ] && break
        sleep 0.1
    done
    sleep 1
    # Top-level windows only: openbox puts each in a frame under the root, while every widget
    # of the client is a native child window that carries the process id too.
    warning=$(xdotool search --maxdepth 2 --onlyvisible --pid "$pid2" 2>/dev/null)
    echo "second_windows=$(printf '%s\n' $warning | grep -c .)"
    import -window root "${shot%.png}-warning.png"
    if [ -n "$warning" ]; then
        w=$(printf '%s\n' $warning | head -n 1)
        echo "second_title=$(xdotool getwindowname "$w")"
        eval "$(xdotool getwindowgeometry --shell "$w")"
        echo "second_size=${WIDTH}x${HEIGHT}"
        # OK: 97x32, 16 pixels from the right and 14 from the bottom of the button bar; the
        # point is on it with the 5-pixel shadow margin (a compositing desktop) and without.
        xdotool mousemove $((X + WIDTH - 5 - 16 - 48)) $((Y + HEIGHT - 5 - 30)) click 1
    fi
    for _ in $(seq 1 300); do
        kill -0 "$pid2" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid2" 2>/dev/null; then
        echo "second_exit=running"
        kill "$pid2"
    else
        wait "$pid2"
        echo "second_exit=$?"
    fi
    echo "logs_after_second=$(count_logs)"
fi

window=
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name 'Zorva' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
sleep 1
import -window root "$shot"
X=0 Y=0 WIDTH=0 HEIGHT=0
[ -n "$window" ] && eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window_size=${WIDTH}x${HEIGHT}"
# The client opens with its sign-in dialog: Escape cancels it, which ends the program. Pressed
# again until the program has ended (the dialog may not have the focus yet).
for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    if [ $((i % 5)) -eq 1 ] && [ -n "$window" ]; then
        timeout 3 xdotool windowactivate --sync "$window" 2>/dev/null
        xdotool key --clearmodifiers Escape 2>/dev/null
    fi
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "first_exit=running"
    kill "$pid"
else
    wait "$pid"
    echo "first_exit=$?"
fi
