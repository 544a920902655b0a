#!/usr/bin/env bash
# The main job: builds qelthost with the sample game's translated code and boots the sample game in a
# temporary HOME. The sample's entry point returns 42 when every step of the boot worked.
#   scripts/run.sh [qelthost options...]   e.g. -vv to trace every host call
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
dir="$root/build-run"
cmake -S "$root" -B "$dir" -G Ninja -DQELT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target qelthost qelthost_sample make_sample_game
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/game"
"$dir/tests/guest/make_sample_game" "$home/game"
set +e
HOME="$home" "$dir/tests/guest/qelthost_sample" --game-dir "$home/game" "$@"
code=$?
set -e
echo "sample game exited with $code (42 = every step worked)"
[ "$code" -eq 42 ]
