#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [release|asan|tsan] [build-dir]
# Each flavour builds only what its tests run: tsan builds the tests whose code crosses threads.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
dir=${2:-build/$flavour}
jobs=$(nproc 2>/dev/null || echo 2)
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_WERROR=ON)
case "$flavour" in
  release) ;;
  asan) args+=(-DTAVOLIX_SANITIZE=ON -DTAVOLIX_E2E=OFF -DTAVOLIX_BENCH=OFF) ;;
  tsan) args+=(-DTAVOLIX_SANITIZE_THREAD=ON -DTAVOLIX_E2E=OFF -DTAVOLIX_BENCH=OFF) ;;
  *) echo "build.sh: unknown flavour '$flavour' (release, asan or tsan)" >&2; exit 2 ;;
esac
targets=()
[ "$flavour" = tsan ] && targets=(--target thread_tests)
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs" "${targets[@]}"
