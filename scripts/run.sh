#!/usr/bin/env bash
# Installs what is missing, builds the client (Release, no sanitizers, no tests) into
# build/release and starts it. Needs a desktop session (X11 or Wayland). JOBS limits the build's
# parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: ZorvaUtility needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
    exit 1
fi

bash scripts/install-deps.sh

# The same compiler cache as the test build, so that a warm machine rebuilds little.
source scripts/build-env.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_SANITIZE= \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target ZorvaUtility -j "${JOBS:-$(nproc)}"
exec build/release/bin/ZorvaUtility "$@"
