#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it under the repository's .clang-format. Prints each such file.
# Usage: tools/check-format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${1:-${CLANG_FORMAT:-clang-format}}"
status=0
while IFS= read -r -d '' file; do
  if ! "$clang_format" --dry-run -Werror --style=file "$file" > /dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done < <(git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp')
if [ "$status" != 0 ]; then
  echo "Run: $clang_format -i <file> (or git clang-format for changed lines only)"
fi
exit "$status"
