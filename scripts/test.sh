#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test through CTest in parallel, then builds the concurrency tests under ThreadSanitizer
# and runs them. Exits non-zero on any failure or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# Includes point only down the layers.
bash scripts/check-layers.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"

# A sanitizer report aborts the test process, which fails its CTest case.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

cmake -S . -B build/asan -G Ninja -DZORVA_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

cmake -S . -B build/tsan -G Ninja -DZORVA_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/tsan -j "$jobs" --target zorva_tsan_tests
# Only the concurrency test programs are built here; the others show up as *_NOT_BUILT.
ctest --test-dir build/tsan -j "$jobs" -E '_NOT_BUILT$' --output-on-failure --timeout 600
