#!/usr/bin/env bash
# Checks an installed tree: no header internal to the library is installed,
# every project header an installed header includes is installed too, and the
# installed shared libraries carry a RUNPATH of their own folder.
# Usage: tools/check-install.sh <prefix>
set -euo pipefail
prefix="${1:?usage: $0 <prefix>}"
cd "$(dirname "$0")/.."
include="$prefix/include"
status=0

internal=$(sed -n '/^set(IDX_INTERNAL_HEADERS/,/)/p' cmake/IdxInstall.cmake |
  grep -oE '[A-Za-z_/]+\.h')
for header in $internal; do
  if [ -e "$include/$header" ]; then
    echo "internal header installed: $header"
    status=1
  fi
done

while IFS= read -r -d '' header; do
  while IFS= read -r included; do
    if [ ! -e "$include/$included" ]; then
      echo "${header#"$include"/} includes $included, which is not installed"
      status=1
    fi
  done < <(grep -oE '^#include "[^"]+"' "$header" | sed -E 's/#include "(.*)"/\1/')
done < <(find "$include" -name '*.h' -print0)

for library in "$prefix"/lib*/libIdx*.so; do
  if ! readelf -d "$library" | grep -q 'RUNPATH.*\$ORIGIN'; then
    echo "no RUNPATH \$ORIGIN in $library"
    status=1
  fi
done
exit "$status"
