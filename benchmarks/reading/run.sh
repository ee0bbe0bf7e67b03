#!/usr/bin/env bash
# The text exports' reading order against the layout's, file by file:
#
#   benchmarks/reading/run.sh [BUILD] FILE... [-- FORMAT...]
#
# Each file's text as the layout reads it (layout_text) beside each format
# exported from it (export_bench; txt when no format is given), as word
# pairs kept and the longest run in order (order.py). Prints one line a
# file and format: "FILE FORMAT WORDS pairs P seq S", or why it has none.
set -uo pipefail
build=build
if [[ $# -gt 0 && -d "$1" && ! "$1" == *.pdf ]]; then build=$1; shift; fi
here=$(dirname "$0")
files=() formats=()
while [[ $# -gt 0 && "$1" != "--" ]]; do files+=("$1"); shift; done
[[ $# -gt 0 ]] && shift
formats=("$@")
[[ ${#formats[@]} -eq 0 ]] && formats=(txt)
declare -A ext=([txt]=txt [txt_accessible]=txt [html]=html [xml10]=xml [docx]=docx)
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-reading.XXXXXX")
trap 'rm -rf "$work"' EXIT

for f in "${files[@]}"; do
  name=$(basename "$f")
  if ! timeout 120 "$build/bin/layout_text" "$f" >"$work/layout.txt" 2>"$work/err"; then
    echo "$name - no layout: $(head -c 200 "$work/err" | tr '\n' ' ')"
    continue
  fi
  for fmt in "${formats[@]}"; do
    out="$work/out.${ext[$fmt]:-$fmt}"
    rm -f "$out"
    if ! timeout 300 "$build/bin/export_bench" "$f" "$fmt" "$out" >"$work/err" 2>&1 || [[ ! -s "$out" ]]; then
      echo "$name $fmt no export: $(head -c 200 "$work/err" | tr '\n' ' ')"
      continue
    fi
    echo "$name $fmt $(python3 "$here/order.py" "$work/layout.txt" "$fmt" "$out" 2>&1 | tail -n 1)"
  done
done
