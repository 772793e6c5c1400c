#!/usr/bin/env bash
# Proves that clang's thread-safety analysis is live for our lock types: a
# file that breaks two lock rules must fail to compile with the flags the
# annotated build uses, and compile once the analysis is off.
# Usage: tools/check-thread-safety.sh [clang++ binary]
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${1:-clang++}"
source=tools/checks/ThreadSafetyViolation.cc
flags=(-std=c++17 -fsyntax-only -I. -Wthread-safety -Werror=thread-safety)
if ! "$cxx" "${flags[@]}" -Wno-thread-safety "$source"; then
  echo "$source does not compile even without the analysis"
  exit 1
fi
if output=$("$cxx" "${flags[@]}" "$source" 2>&1); then
  echo "the thread-safety analysis accepted $source: annotations are not live"
  exit 1
fi
errors=$(grep -c 'error:.*-Wthread-safety' <<< "$output" || true)
if [ "$errors" -ne 2 ]; then
  echo "expected 2 thread-safety errors, got $errors:"
  echo "$output"
  exit 1
fi
echo "thread-safety analysis: live"
