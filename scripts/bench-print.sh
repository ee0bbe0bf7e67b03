#!/usr/bin/env bash
# The print benchmark on the real program: under Xvfb in a private D-Bus
# session, as the end-to-end tests run. Prints its figures as JSON.
# PAGES=n (default 280) pages; RUNS=n (default 1) alternates n print runs with
# n mutool runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
unset WEBKIT_DISABLE_COMPOSITING_MODE
export NO_AT_BRIDGE=1 QV_BUILD_DIR="$build"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" node benchmarks/print/print.bench.mjs
