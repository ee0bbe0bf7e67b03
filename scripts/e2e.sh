#!/usr/bin/env bash
# Runs the end-to-end tests: the real program under Xvfb, in a private D-Bus
# session (its single-instance name and the secret store live there), driven
# through WebKitWebDriver. Screenshots go to <build>/e2e.
#
#   scripts/e2e.sh [BUILD] [FILE...]      all of e2e/ by default
#
# Files run side by side in lanes (QV_E2E_LANES, by default four): each file
# gets an X display and a D-Bus session of its own, since the program is
# single-instance per session. A lane takes the next file from a shared
# queue, the slowest files first; each file's output is printed whole when it
# ends, and its time is listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

# One file, inside its own D-Bus session and X server.
if [ -n "${QV_E2E_FILE:-}" ]; then
  # Compositing stays on: WebDriver screenshots need it.
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  export NO_AT_BRIDGE=1
  exec node --test --test-concurrency=1 --test-reporter=spec "$QV_E2E_FILE"
fi

export QV_BUILD_DIR="$build"
# Each run starts from fresh data folders.
rm -rf "$build"/e2e/run-* "$build"/e2e/chrome-* "$build"/e2e/viewer-*
logs="$build/e2e/logs"
rm -rf "$logs"
mkdir -p "$logs"

# The slowest files first, so that no lane is left with a long one at the end.
slow_first=(saving textflows protection typed-input create-inputs stowbox saveas create stowbox-checks combine-identity certify rotated esign)
if [ $# -eq 0 ]; then
  set --
  for name in "${slow_first[@]}"; do [ -f "e2e/$name.e2e.mjs" ] && set -- "$@" "e2e/$name.e2e.mjs"; done
  for f in e2e/*.e2e.mjs; do
    case " $* " in *" $f "*) ;; *) set -- "$@" "$f" ;; esac
  done
fi

# A file spends most of its time waiting for the program, not running it, so
# four lanes pay off even on two cores.
lanes=${QV_E2E_LANES:-4}
[ "$lanes" -lt 1 ] && lanes=1
[ "$lanes" -gt $# ] && lanes=$#

queue="$logs/queue"
printf '%s\n' "$@" > "$queue"

# Takes the first file off the queue, under a lock; empty when none is left.
next_file() {
  (
    flock 9
    local f
    f=$(head -n 1 "$queue")
    [ -n "$f" ] && sed -i 1d "$queue"
    printf '%s' "$f"
  ) 9> "$queue.lock"
}

lane() {
  local n=$1 f name start took status
  while f=$(next_file) && [ -n "$f" ]; do
    name=$(basename "$f" .e2e.mjs)
    start=$(date +%s)
    status=0
    # Displays of a lane start at a number of its own, so that lanes never
    # race for one.
    QV_E2E_FILE="$f" dbus-run-session -- \
      xvfb-run -a -n $((100 + 20 * n)) -s "-screen 0 1600x1000x24" "$0" "$build" \
      > "$logs/$name.log" 2>&1 || status=$?
    took=$(($(date +%s) - start))
    (
      flock 9
      cat "$logs/$name.log"
      if [ "$status" -eq 0 ]; then echo "e2e: $f passed in ${took} s"; else echo "e2e: $f FAILED (exit $status) in ${took} s"; fi
      echo "$took $f $status" >> "$logs/times"
    ) 9> "$logs/print.lock"
  done
}

pids=()
for ((i = 0; i < lanes; i++)); do
  lane "$i" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

echo "e2e: $# files in $lanes lanes; slowest first:"
sort -rn "$logs/times" | awk '{ printf "  %5d s  %s%s\n", $1, $2, ($3 == 0 ? "" : "  FAILED") }'
failed=$(awk '$3 != 0' "$logs/times" | wc -l)
ran=$(wc -l < "$logs/times")
if [ "$failed" -ne 0 ] || [ "$ran" -ne $# ]; then
  echo "e2e: $failed of $# files failed ($ran ran)"
  exit 1
fi
