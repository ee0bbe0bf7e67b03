#!/usr/bin/env bash
# Runs a command on a private Xvfb display of its own (the display number is
# the one the server picks, so parallel runs never collide).
set -uo pipefail
# Listing the tests needs no display.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
tmp=$(mktemp -d)
mkfifo "$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$tmp/display" 2>"$tmp/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
if ! read -r display <"$tmp/display" || [ -z "$display" ]; then
  cat "$tmp/log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$display" NO_AT_BRIDGE=1 "$@"
