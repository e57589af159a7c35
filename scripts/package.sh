#!/usr/bin/env bash
# Builds the Debian package tavolix-desktop_<version>_<arch>.deb in the current folder.
#   scripts/package.sh [build-dir]
# A build dir made by scripts/build.sh (any flavour with the program, e2e included) is reused as it
# is; without one, the release program alone is built in build/package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(pwd)
dir=${1:-$root/build/package}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_WERROR=ON -DTAVOLIX_DEVTOOLS=OFF \
        -DTAVOLIX_TESTS=OFF -DTAVOLIX_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j"$jobs" --target tavolix-desktop tavolix-install-helper tavolix-update-hand-over uvanto_web_extension tavolix_changelog
(cd "$dir" && cpack -G DEB -B "$dir/packages" >/dev/null)
deb=$(ls "$dir"/packages/tavolix-desktop_*.deb)
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
