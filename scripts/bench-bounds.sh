#!/usr/bin/env bash
# Bounds for every page shape and every job, side by side with mutool,
# pdftoppm, Ghostscript and qpdf in one run (their figures are the ratios'
# denominators). Each of ours runs in a fresh export_bench process, each
# peer in its own, all measured by GNU time: wall and processor seconds,
# peak memory, the answer.
#
#   scripts/bench-bounds.sh [BUILD] [LOOPS]
#
# LOOPS busy loops run beside it (none by default), to take the figures on a
# busy machine. The pdf.js corpus files (issue13447, calrgb, bomb_giant,
# bug1978317) are used when its mirror is on this machine.
set -uo pipefail
build=${1:-build}
loops_wanted=${2:-0}
bench=$build/bin/export_bench
host_bench=$build/bin/export_bench_host  # print and portfolio
for b in "$bench" "$host_bench"; do
  [ -x "$b" ] || { echo "no $b: cmake --build $build --target export_bench export_bench_host" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/qv-bench-bounds-XXXXXX)
loops=""
trap 'for p in $loops; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

python3 "$here/benchmarks/bounds/make_shapes.py" "$work"
corpus=/work/.mirror/mozilla+pdf.js/repo
for name in issue13447 calrgb bomb_giant bug1978317; do
  [ -d "$corpus" ] && git --git-dir="$corpus" show "HEAD:test/pdfs/$name.pdf" >"$work/$name.pdf" 2>/dev/null ||
    rm -f "$work/$name.pdf"
done

for _ in $(seq 1 "$loops_wanted"); do
  timeout 3600 sh -c 'while :; do :; done' &
  loops="$loops $!"
done
[ "$loops_wanted" -gt 0 ] && sleep 5
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $loops_wanted busy loops"

# One measured command: its label, then the command. Prints the figures and
# leaves processor seconds in $cpu for ratios.
cpu=0
measure() {
  local label=$1
  shift
  local stats="$work/stats" err="$work/err" status=0
  /usr/bin/time -f "%e %U %S %M" -o "$stats" timeout 300 "$@" >/dev/null 2>"$err" || status=$?
  local wall user sys peak
  read -r wall user sys peak < <(tail -1 "$stats")
  cpu=$(echo "$user + $sys" | bc)
  local answer="ok"
  [ "$status" -eq 0 ] || answer="answered $status: $(grep -v '^Command' "$err" | head -c 100 | tr '\n' ' ')"
  printf '%-34s wall %7.2f s  cpu %7.2f s  peak %7.1f MiB  %s\n' "$label" "$wall" "$cpu" \
    "$(echo "$peak / 1024" | bc -l)" "$answer"
}
ours() {
  local b=$bench
  case $3 in print | portfolio) b=$host_bench ;; esac
  measure "$2 $3${4:+ @$4}" "$b" "$work/$1.pdf" "$3" "$work/out" ${4:+"$4"}
}
ratio() { printf '%-34s %s\n' "  ratio $1" "$(echo "scale=2; $2 / ($3 + 0.001)" | bc)"; }

echo "== page shapes through every rasteriser (ours at 150 dpi; mutool and pdftoppm beside)"
for shape in ordinary thin square p14400; do
  for format in view png tiff ps pptx pdf_a thumbnails portfolio print; do
    ours "$shape" "$shape" "$format" 150
  done
  # mutool draws the 14400 pt page whole at 150 dpi: 70 s and 5 GiB.
  [ "$shape" = p14400 ] ||
    measure "$shape mutool draw -r 150" mutool draw -q -r 150 -o "$work/m.png" "$work/$shape.pdf"
  measure "$shape pdftoppm -r 150" pdftoppm -r 150 -png "$work/$shape.pdf" "$work/p"
done

echo "== heavy ordinary pages: the viewer at 300 dpi and PDF/A beside mutool draw -r 300"
for doc in scatter issue13447; do
  [ -f "$work/$doc.pdf" ] || continue
  measure "$doc mutool draw -r 300" mutool draw -q -r 300 -o "$work/m%d.png" "$work/$doc.pdf"
  peer=$cpu
  ours "$doc" "$doc" view 300
  ratio "view / mutool" "$cpu" "$peer"
  ours "$doc" "$doc" archival_picture 300
  ratio "archival picture / mutool" "$cpu" "$peer"
  ours "$doc" "$doc" pdf_a 300
  ratio "pdf_a / mutool" "$cpu" "$peer"
done

echo "== jobs: PDF/A beside Ghostscript, Optimise beside qpdf"
for doc in calrgb bug1978317 bomb_giant; do
  [ -f "$work/$doc.pdf" ] || continue
  measure "$doc gs PDF/A-2" gs -q -dBATCH -dNOPAUSE -dSAFER -dPDFA=2 -dPDFACompatibilityPolicy=1 \
    -sColorConversionStrategy=RGB -sDEVICE=pdfwrite -o "$work/gs.pdf" "$work/$doc.pdf"
  peer=$cpu
  ours "$doc" "$doc" pdf_a
  ratio "pdf_a / gs" "$cpu" "$peer"
  measure "$doc qpdf rewrite" qpdf --object-streams=generate "$work/$doc.pdf" "$work/q.pdf"
  peer=$cpu
  ours "$doc" "$doc" pdf_optimized
  ratio "optimise / qpdf" "$cpu" "$peer"
done

echo "== one page listed 65535 and 65536 times (65536 is refused by every command)"
for n in 65535 65536; do
  for format in txt thumbnails pdf_optimized pdf_a; do
    ours "listed$n" "listed$n" "$format"
  done
done
measure "listed65535 qpdf rewrite" qpdf "$work/listed65535.pdf" "$work/q.pdf"
measure "listed65535 pdftotext" pdftotext "$work/listed65535.pdf" "$work/p.txt"
