#!/usr/bin/env bash
# Opening a 65,535-page flat page tree side by side with qpdf --show-npages:
#   scripts/bench-page-tree.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 benchmarks/page_tree_bench.py "${1:-build}" "${2:-5}"
