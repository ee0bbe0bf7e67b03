#!/usr/bin/env bash
# Runs the end-to-end tests: the real program under Xvfb, in a private D-Bus
# session (its single-instance name and the secret store live there), driven
# through WebKitWebDriver. Screenshots go to <build>/e2e.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
# Further arguments name the test files to run (all of e2e/ by default).

if [ -z "${QV_E2E_INSIDE:-}" ]; then
  export QV_E2E_INSIDE=1 QV_BUILD_DIR="$build"
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$@"
fi

# Each run starts from fresh data folders.
rm -rf "$build"/e2e/run-* "$build"/e2e/chrome-* "$build"/e2e/viewer-*

# Compositing stays on: WebDriver screenshots need it.
unset WEBKIT_DISABLE_COMPOSITING_MODE
export NO_AT_BRIDGE=1
# One file at a time: each starts the program, which is single-instance per D-Bus session.
if [ $# -eq 0 ]; then set -- e2e/*.e2e.mjs; fi
node --test --test-concurrency=1 --test-reporter=spec "$@"
