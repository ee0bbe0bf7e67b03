#!/usr/bin/env bash
# Runs every test suite: C++ units and engine tests under CTest, the front
# end's type check and units, then the end-to-end tests of the program.
# Every suite runs even when an earlier one fails; the exit status is the
# run's, and each suite's time is listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)

mkdir -p "$build/test-tmp"
failed=()
times=()
suite() {
  local name=$1 start=$SECONDS
  shift
  if ! "$@"; then failed+=("$name"); fi
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

suite ctest ctest --test-dir "$build" -j"$jobs" --timeout 600 --output-on-failure
# Front end: type check, lint (only src/bridge/ calls the bridge) and units (Vitest).
suite tsc npx tsc --noEmit
suite eslint npx eslint src
suite vitest npx vitest run --passWithNoTests
# End to end: the real program under Xvfb, driven by WebKitWebDriver.
suite e2e scripts/e2e.sh "$build"

echo "test: suites and their times:"
printf '  %s\n' "${times[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]}"
  exit 1
fi
echo "test: every suite passed"
