#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it under the repository's .clang-format. Prints each such file.
# Files go to clang-format in batches, one batch per core at a time: a
# process per file made this check one of CI's slow steps.
# Usage: tools/check-format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${1:-${CLANG_FORMAT:-clang-format}}"
status=0
output=$(git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  xargs -0 -r -n 40 -P "$(nproc)" "$clang_format" --dry-run -Werror --style=file 2>&1) ||
  status=1
if [ "$status" != 0 ]; then
  # Each violation reads "<file>:<line>:<column>: error: ...".
  files=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<< "$output" | cut -d: -f1 | sort -u || true)
  if [ -z "$files" ]; then
    echo "$output"  # clang-format itself failed
  else
    sed 's/^/not formatted: /' <<< "$files"
  fi
  echo "Run: $clang_format -i <file> (or git clang-format for changed lines only)"
fi
exit "$status"
