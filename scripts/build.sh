#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [release|e2e|asan|tsan] [build-dir]
# release builds everything (program, tests, benchmarks). The test flavours build only what they run:
# e2e the program and the end-to-end tests' helpers, asan the unit tests, tsan the unit tests whose
# code crosses threads.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
dir=${2:-build/$flavour}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Every flavour here is a release or a test build: the web inspector stays out of it.
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_WERROR=ON -DTAVOLIX_DEVTOOLS=OFF)
# The test flavours keep line tables only (enough for sanitizer reports and backtraces); the
# sanitizer flavours also optimize less, which halves their compile time and is what the
# sanitizers are meant to run with.
test_flags='-g1 -DNDEBUG'
case "$flavour" in
  release) ;;
  e2e) args+=(-DTAVOLIX_UNIT_TESTS=OFF -DTAVOLIX_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $test_flags") ;;
  asan) args+=(-DTAVOLIX_SANITIZE=ON -DTAVOLIX_E2E=OFF -DTAVOLIX_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 $test_flags") ;;
  tsan) args+=(-DTAVOLIX_SANITIZE_THREAD=ON -DTAVOLIX_E2E=OFF -DTAVOLIX_BENCH=OFF
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 $test_flags") ;;
  *) echo "build.sh: unknown flavour '$flavour' (release, e2e, asan or tsan)" >&2; exit 2 ;;
esac
targets=()
[ "$flavour" = asan ] && targets=(--target unit_tests)
[ "$flavour" = tsan ] && targets=(--target thread_tests)
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs" "${targets[@]}"
