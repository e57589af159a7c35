#!/usr/bin/env bash
# Writes the installer kind into the marker of an installed copy of the program, so that it asks
# the update server for packages of its own kind.
#   scripts/mark_installer_kind.sh PROGRAM KIND
set -euo pipefail
program=$1
kind=$2
prefix=UVANTO_KIND_MARKER:
field=8  # the marker is 27 bytes: the prefix and the kind, padded with NUL bytes
case "$kind" in deb|rpm|appimage|msi|nsis) ;; *) echo "mark_installer_kind: unknown kind '$kind'" >&2; exit 2 ;; esac
mapfile -t offsets < <(LC_ALL=C grep -obUaF -- "$prefix" "$program" | cut -d: -f1)
if [ ${#offsets[@]} -ne 1 ]; then
  echo "mark_installer_kind: $program holds the marker ${#offsets[@]} times, not once" >&2
  exit 1
fi
at=$((offsets[0] + ${#prefix}))
{ printf '%s' "$kind"; head -c $((field - ${#kind})) /dev/zero; } |
  dd of="$program" bs=1 seek="$at" conv=notrunc status=none
