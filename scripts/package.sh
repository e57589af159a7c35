#!/usr/bin/env bash
# Builds the Debian package tavolix-desktop_<version>_<arch>.deb in the current folder.
#   scripts/package.sh [build-dir]
# A build dir made by scripts/build.sh (any flavour with the program, e2e included) is reused as it
# is; without one, the release program alone is built in build/package. The binaries ship stripped;
# their debug information is left in <build-dir>/debug-symbols (usr/lib/debug/.build-id/...).
# Two packagings of one commit give the same bytes: file times are the commit's (SOURCE_DATE_EPOCH,
# unless it is set already).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(pwd)
dir=${1:-$root/build/package}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    # Not a git checkout: the date of the newest change-log entry.
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
  fi
fi
export SOURCE_DATE_EPOCH
# A build folder that exists keeps its settings; it is configured again all the same, so that it knows
# the targets of the checkout as it is now.
settings=()
if [ ! -f "$dir/CMakeCache.txt" ]; then
  settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_WERROR=ON -DTAVOLIX_DEVTOOLS=OFF -DTAVOLIX_TESTS=OFF
            -DTAVOLIX_BENCH=OFF)
fi
cmake -S "$root" -B "$dir" "${settings[@]}" >/dev/null
cmake --build "$dir" -j"$jobs" --target tavolix_shipped
# A work folder of its own: packagings from one build folder at once do not meet.
work=$(mktemp -d "$dir/packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$dir" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/tavolix-desktop_*.deb)
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
