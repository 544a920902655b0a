#!/usr/bin/env bash
# The main job: builds qelthost and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build-run" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF
"$root/build-run/host/qelthost" --version
