# Sourced by the build, test, run, benchmark and fuzz scripts: one compiler cache per machine,
# outside the checkout, shared by every build of every clone, so that a warm machine reuses the
# objects of the test build in the run and benchmark builds and in a second clone.
#   root    the checkout's root (the sourcing script sets it first)
# Paths under the checkout are hashed relative to it and the compiler's working folder is left
# out of the hash, so a fresh clone in another folder hits the same objects.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorva-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The Qt targets' precompiled header is made during the build: without this sloppiness every
# object compiled against it would miss the cache.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if command -v ccache >/dev/null 2>&1; then
    ccache -M "$CCACHE_MAXSIZE" >/dev/null 2>&1 || true
fi
