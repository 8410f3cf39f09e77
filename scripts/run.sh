#!/usr/bin/env bash
# Installs what is missing, builds the client (Release, no sanitizers, no tests) into
# build/release and runs it. Needs a desktop session (X11 or Wayland). JOBS limits the build's
# parallel jobs (default: every core).
#
#   run.sh [--server HOST:PORT] [client arguments...]
#
# Without a server named (--server, or ZORVA_SERVER=HOST:PORT in the environment) the demo site
# of tools/sim/ starts on loopback first: a management server with a demo project and cameras.
# Its state (certificate, key, HTTPS port, request log, output) is kept in
# build/release/sim/state/; a later run serves on the same port while it is free. The script
# prints the demo account to sign in with.
#
# The client keeps its data under build/release/sim/home/ (its XDG folders point there), never in
# the user's own folders: a demo run does not change the user's server setting, login history
# or trusted certificates. The server's address is set there before the client starts.
#
# The script waits for the client. Closing the client, or Ctrl-C, ends both the client and the
# site; the site also ends by itself when this script is gone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: ZorvaUtility needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
    exit 1
fi

server=${ZORVA_SERVER:-}
client_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --server)
            if [ $# -lt 2 ]; then
                echo "run: --server wants HOST:PORT" >&2
                exit 2
            fi
            server=$2
            shift 2
            ;;
        --server=*)
            server=${1#--server=}
            shift
            ;;
        *)
            client_args+=("$1")
            shift
            ;;
    esac
done

server_host=
server_port=
if [ -n "$server" ]; then
    # The client's address field holds an IPv4 address or a name of at most 15 characters.
    if [[ ! "$server" =~ ^([A-Za-z0-9.-]{1,15}):([0-9]{1,5})$ ]] ||
        [ "${BASH_REMATCH[2]}" -lt 1 ] || [ "${BASH_REMATCH[2]}" -gt 65535 ]; then
        echo "run: the server must be HOST:PORT (a host of at most 15 characters, a port 1-65535):" \
            "$server" >&2
        exit 2
    fi
    server_host=${BASH_REMATCH[1]}
    server_port=$((10#${BASH_REMATCH[2]}))
fi

bash scripts/install-deps.sh

# The same compiler cache as the test build, so that a warm machine rebuilds little.
source scripts/build-env.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_SANITIZE= \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target ZorvaUtility -j "${JOBS:-$(nproc)}"

sim="$root/build/release/sim"
home="$sim/home"
state="$sim/state"
mkdir -p "$home" "$state"

# One demo run at a time: two would share the client's data folder and the site's state.
exec 9>"$sim/run.lock"
if ! flock -n 9; then
    echo "run: another run of the demo is in progress (its lock: $sim/run.lock)" >&2
    exit 1
fi

# The site needs Debian's own Python, which has the GStreamer bindings; another python3 found
# first on the PATH may not.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

client_pid=
site_pid=
# Ends a process: SIGTERM, then SIGKILL after three seconds.
# Asks a process to end and waits up to $2 tenths of a second (30 by default) before killing it.
stop_process() {
    local pid=$1 tenths=${2:-30} i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq "$tenths"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    # The client ends on SIGTERM as through its own Quit: its players and its core stop first.
    stop_process "$client_pid" 200
    client_pid=
    stop_process "$site_pid"
    site_pid=
}
trap cleanup EXIT
# Started in the background, the client and the site ignore the terminal's Ctrl-C: the script
# ends them itself.
trap 'echo "run: stopping" >&2; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Starts the demo site on the HTTPS port given (0: any free one) and waits for its ports, which
# it prints as "SITE <https> <rtsp>"; leaves them in $ports, empty when the site did not start.
start_site() {
    rm -f "$state/site.out"
    "$python" tools/sim/site.py --state "$state" --parent-pid $$ --https-port "$1" \
        >"$state/site.out" 2>"$state/site.log" &
    site_pid=$!
    ports=
    # Up to five minutes: at a first start the site makes its certificate and GStreamer scans
    # its plugins, slowly on a busy machine; a site that ends stops the wait at once.
    for _ in $(seq 3000); do
        ports=$(sed -n 's/^SITE \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$state/site.out")
        [ -n "$ports" ] && break
        if ! kill -0 "$site_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if [ -z "$ports" ]; then
        stop_process "$site_pid"
        site_pid=
    fi
}

if [ -z "$server" ]; then
    # The client trusts the site's certificate for its address and port: the site keeps the
    # port of the last run while that port is free, so the question comes once, not on each run.
    # When another program holds it now, the site takes a free one and the client asks again.
    last_port=$(sed -n '1{/^[0-9]\{1,5\}$/p}' "$state/https.port" 2>/dev/null || true)
    ports=
    if [ -n "$last_port" ] && [ "$last_port" -ge 1 ] && [ "$last_port" -le 65535 ]; then
        start_site "$last_port"
        if [ -z "$ports" ]; then
            echo "run: port $last_port of the last run is taken; the demo site takes another" \
                "(the client will ask again about the site's certificate)" >&2
        fi
    fi
    if [ -z "$ports" ]; then
        start_site 0
    fi
    if [ -z "$ports" ]; then
        echo "run: the demo site did not start; its output ($state/site.log):" >&2
        cat "$state/site.log" >&2 || true
        exit 1
    fi
    read -r https_port rtsp_port <<<"$ports"
    echo "$https_port" >"$state/https.port"
    server_host=127.0.0.1
    server_port=$https_port
    account=$("$python" -c '
import json, sys
a = json.load(open(sys.argv[1], encoding="utf-8"))["account"]
print(a["user"]); print(a["password"])' tools/sim/site.json)
    echo "run: the demo site serves https://127.0.0.1:$https_port, its cameras" \
        "rtsp://127.0.0.1:$rtsp_port (state and log in $state)"
    echo "run: sign in with the account '$(sed -n 1p <<<"$account")'" \
        "and the password '$(sed -n 2p <<<"$account")'," \
        "and trust the site's certificate when the client asks"
fi

# The client's XDG folders, and so its data folder, lock and configuration, under the demo's
# home; the user's HOME stays, for the X authority and the sound server.
export XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache"
export XDG_STATE_HOME="$home/.local/state"
export XDG_DOCUMENTS_DIR="$home/Documents"
export XDG_DESKTOP_DIR="$home/Desktop"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
    "$XDG_DOCUMENTS_DIR" "$XDG_DESKTOP_DIR"

# The server's address goes into the client's configuration ("/server/ip", "/server/port"), in
# the key/value table the client reads them from.
config="$XDG_DATA_HOME/Quendra/ZorvaUtility/database/appconfig.db"
mkdir -p "$(dirname "$config")"
"$python" - "$config" "$server_host" "$server_port" <<'EOF'
import sqlite3, sys
path, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = sqlite3.connect(path, timeout=10)
# The table's text as the client creates it, blanks included.
db.execute("CREATE TABLE IF NOT EXISTS KXNVRAM                  (KXKEY TEXT PRIMARY KEY,"
           "                  IntValue INTEGER,                 StringValue TEXT);")
if "BlobValue" not in [row[1] for row in db.execute("PRAGMA table_info(KXNVRAM)")]:
    db.execute("ALTER TABLE KXNVRAM ADD COLUMN BlobValue BLOB")
db.execute("REPLACE INTO KXNVRAM (KXKEY, StringValue) VALUES (?, ?)", ("server/ip", host))
db.execute("REPLACE INTO KXNVRAM (KXKEY, IntValue) VALUES (?, ?)", ("server/port", port))
db.commit()
db.close()
EOF
echo "run: the client's data for this run: $home (server $server_host:$server_port)"

status=0
"$root/build/release/bin/ZorvaUtility" ${client_args[@]+"${client_args[@]}"} &
client_pid=$!
wait "$client_pid" || status=$?
client_pid=
exit "$status"
