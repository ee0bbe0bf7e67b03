#!/usr/bin/env bash
# Runs every test suite: C++ units and engine tests under CTest, the front
# end's type check and units, then the end-to-end tests of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)

mkdir -p "$build/test-tmp"
ctest --test-dir "$build" -j"$jobs" --timeout 600 --output-on-failure

# Front end: type check, lint (only src/bridge/ calls the bridge) and units (Vitest).
npx tsc --noEmit
npx eslint src
npx vitest run --passWithNoTests

# End to end: the real program under Xvfb, driven by WebKitWebDriver.
scripts/e2e.sh "$build"
