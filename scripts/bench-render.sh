#!/usr/bin/env bash
# Page rendering side by side with mutool draw (alternating runs, medians):
#   scripts/bench-render.sh [BUILD_DIR] [ROUNDS] [--only WORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 benchmarks/render_bench.py "${1:-build}" "${2:-5}" "${@:3}"
