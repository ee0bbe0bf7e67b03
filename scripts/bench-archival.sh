#!/usr/bin/env bash
# PDF/A-2b conversion of a 100-page document side by side with Ghostscript's
# pdfwrite (alternating runs, medians of the wall-clock time of each command):
#   scripts/bench-archival.sh [BUILD_DIR] [ROUNDS] [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
pages=${3:-100}
tool="$build/bin/archival_bench"
[ -x "$tool" ] || { echo "build $tool first (make build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 benchmarks/make_archival_doc.py "$work/in.pdf" "$pages"

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now); "$tool" "$work/in.pdf" "$work/ours.pdf" pdf_a >/dev/null; t1=$(now)
  gs -q -dPDFA=2 -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sColorConversionStrategy=RGB -dPDFACompatibilityPolicy=1 \
    -sOutputFile="$work/gs.pdf" "$work/in.pdf"
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)") theirs+=("$(echo "$t2 - $t1" | bc -l)")
done
qpdf --check "$work/ours.pdf" >/dev/null
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mo=$(median "${ours[@]}") mg=$(median "${theirs[@]}")
printf 'input: %s pages, %s bytes\n' "$pages" "$(stat -c %s "$work/in.pdf")"
printf 'ours (PDF/A-2b):  %.3f s, %s bytes\n' "$mo" "$(stat -c %s "$work/ours.pdf")"
printf 'gs -dPDFA=2:      %.3f s, %s bytes\n' "$mg" "$(stat -c %s "$work/gs.pdf")"
printf 'ratio ours/gs:    %.2fx (target <= 1.0x)\n' "$(echo "$mo / $mg" | bc -l)"
