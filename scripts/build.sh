#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configures (once) and builds the tree into DIR
# (only the targets listed in QELT_BUILD_TARGETS when it is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" ${QELT_BUILD_TARGETS:+--target $QELT_BUILD_TARGETS}
