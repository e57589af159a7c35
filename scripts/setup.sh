#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libxss-dev
  nlohmann-json3-dev libsodium-dev libbrotli-dev libcurl4-openssl-dev libzip-dev libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus dbus-x11 openbox xdotool x11-utils x11-xserver-utils imagemagick minisign trayer dunst weston
  openssl python3 util-linux iproute2 procps curl nodejs
  dpkg-dev desktop-file-utils appstream lintian pkexec apt-utils xz-utils gnupg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
