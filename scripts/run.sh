#!/usr/bin/env bash
# Builds the program and what it ships with (its helpers and web process extension), nothing else,
# and starts it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/run
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# The web inspector stays out, as in every build of scripts/build.sh.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_WERROR=ON -DTAVOLIX_DEVTOOLS=OFF \
      -DTAVOLIX_TESTS=OFF -DTAVOLIX_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target tavolix_shipped
exec "$dir/src/tavolix-desktop" "$@"
