#!/usr/bin/env bash
# Builds and runs every test: scripts/test.sh [--sanitize LIST] [ctest options...]
#   --sanitize address,undefined   the same tests built with those sanitizers, in build-<list>/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=$2
  shift 2
fi
# Test builds keep line tables only (enough for backtraces and sanitizer reports); the sanitizer builds use -O1,
# which compiles in less than half the time of -O2 under instrumentation.
if [ -n "$sanitize" ]; then
  dir="$root/build-${sanitize//,/-}"
  bash "$root/scripts/build.sh" "$dir" -DQELT_SANITIZE="$sanitize" -DQELT_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
else
  dir="$root/build"
  bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
fi
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
