#!/usr/bin/env bash
# Runs the client as a user would, on the X server that xvfb-run-test.sh gave this script:
# start it, wait for its log file, optionally start a second copy beside it, take a screenshot,
# then press the window's close button and wait for the exit. Prints key=value lines.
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

if [ "$second" = second ]; then
    timeout 60 "$program" >/dev/null 2>&1
    echo "second_exit=$?"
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
# The close button: 28x20, the rightmost of the title bar, inside the 8-pixel frame margin
# and the bar's 4-pixel right margin.
xdotool mousemove $((X + WIDTH - 8 - 4 - 14)) $((Y + 8 + 16)) click 1
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "first_exit=running"
    kill "$pid"
else
    wait "$pid"
    echo "first_exit=$?"
fi
