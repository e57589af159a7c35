#!/usr/bin/env bash
# Builds and runs every test: the end-to-end tests on the normal build of the program, the unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the unit tests whose code crosses
# threads under ThreadSanitizer. Each flavour builds only what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh e2e build/e2e
(cd build/e2e && ctest --output-on-failure -j"$jobs" --timeout 300 -L e2e)

bash scripts/build.sh asan build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j"$jobs" --timeout 300 -LE e2e)

bash scripts/build.sh tsan build/tsan
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build/tsan && ctest --output-on-failure -j"$jobs" --timeout 300 -L threads)
