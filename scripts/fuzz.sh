#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs one of them, or all three side
# by side, each for a given time. The seeds in tests/data/fuzz are copied into a corpus folder inside
# the build folder, so what the fuzzer finds stays out of the source tree.
#   scripts/fuzz.sh [manifest|call_body|event_payload|all] [seconds] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
seconds=${2:-600}
dir=${3:-build/fuzz}
jobs=${JOBS:-3}
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVOLIX_FUZZ=ON -DTAVOLIX_TESTS=OFF -DTAVOLIX_BENCH=OFF -DTAVOLIX_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
targets=(manifest call_body event_payload)
[ "$which" != all ] && targets=("$which")
cmake --build "$dir" -j"$jobs" --target "${targets[@]/%/_fuzz}"
pids=()
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  cp -n tests/data/fuzz/"$target"/* "$corpus"/
  # A body up to 128 KiB: room for values nested far beyond the bound.
  "$dir/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/${target}-" "$corpus" >"$dir/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then result=clean; else result=FAILED; status=1; fi
  echo "${targets[$i]}: $result; $(grep -E '^(#[0-9]+|Done)' "$dir/${targets[$i]}.log" | tail -1)"
done
exit $status
