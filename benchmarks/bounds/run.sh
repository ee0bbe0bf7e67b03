#!/usr/bin/env bash
# Work bounds on a busy machine, in one run: with eight busy loops beside
# it, ordinary multi-page documents exported as PDF/A and as 600 dpi PNG
# (each must succeed); every hostile page of make_hostile.py through a page
# render (PNG at 141 dpi, 1200 pixels wide) and PDF/A, with the processor
# seconds the export process spent to its answer and its peak memory; the
# absurd MediaBox page through every rasteriser. Each export runs in a fresh
# export_bench process, measured by GNU time.
#
#   benchmarks/bounds/run.sh BUILD [ORDINARY.pdf ...]
#
# Without documents it makes two: a 14-page paper (make_pages.py) and a
# 6-page scan of 300 dpi grey JPEG pages.
set -euo pipefail
build=${1:?usage: run.sh BUILD [ORDINARY.pdf ...]}
shift
bench=$build/bin/export_bench
[ -x "$bench" ] || bench=$(find "$build" -name export_bench -type f -perm -u+x | head -1)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/qv-bounds-XXXXXX)
trap 'for p in ${loops:-}; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

python3 "$here/make_hostile.py" "$work/hostile"
docs=("$@")
if [ ${#docs[@]} -eq 0 ]; then
  python3 "$here/../make_pages.py" "$work/paper.pdf" 14
  convert -size 2550x3300 plasma:grey50-grey90 -colorspace gray -quality 85 "$work/scan.jpg"
  python3 "$here/make_hostile.py" --scan "$work/scan.jpg" 6 "$work/scan.pdf"
  docs=("$work/paper.pdf" "$work/scan.pdf")
fi

# Eight busy loops, each ended after 20 minutes at the latest.
loops=""
for _ in 1 2 3 4 5 6 7 8; do
  timeout 1200 sh -c 'while :; do :; done' &
  loops="$loops $!"
done
echo "load with the loops: $(cut -d' ' -f1-3 /proc/loadavg)"

# One export: wall seconds, processor seconds (user + system), peak MiB, answer.
run() {
  local file=$1 format=$2 dpi=$3
  local out="$work/out.$format" stats="$work/stats" err="$work/err"
  rm -f "$out"
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$stats" "$bench" "$file" "$format" "$out" "$dpi" >/dev/null 2>"$err" || status=$?
  read -r wall user sys peak < <(tail -1 "$stats")
  local answer="ok"
  [ "$status" -eq 0 ] || answer="refused: $(head -c 110 "$err" | tr '\n' ' ')"
  printf '%-22s %-10s %5s  wall %6.2f s  cpu %6.2f s  peak %7.1f MiB  %s\n' "$(basename "$file")" "$format" "$dpi" \
    "$wall" "$(echo "$user + $sys" | bc)" "$(echo "$peak / 1024" | bc -l)" "$answer"
}

echo "== ordinary documents"
for f in "${docs[@]}"; do
  run "$f" pdf_a 150
  run "$f" png 600
done
echo "== hostile pages"
for f in text_bomb operator_bomb line_bomb type3_loop image_bomb; do
  run "$work/hostile/$f.pdf" png 141
  run "$work/hostile/$f.pdf" pdf_a 150
done
echo "== the absurd MediaBox through every rasteriser"
for format in png tiff ps pptx pdf_a thumbnails; do
  run "$work/hostile/media_box.pdf" "$format" 150
done
run "$work/hostile/media_box.pdf" png 600
if command -v mutool >/dev/null; then
  /usr/bin/time -f "mutool draw -r 150: wall %e s, peak %M KiB, exit %x" mutool draw -r 150 -o "$work/m.png" \
    "$work/hostile/media_box.pdf" 1 >/dev/null 2>"$work/m.err" || true
  tail -1 "$work/m.err"
fi
