#!/usr/bin/env bash
# Large image files made into PDF pages, side by side with `mutool convert`
# on the same files: a 20000 x 20000 PNG (converted; the page keeps at most
# 25 megapixels) and an 800-byte PNG declaring 60000 x 60000 (refused from its
# header). Prints each one's time and peak memory and the ratios.
set -euo pipefail
build=${1:-build}
bench="$build/bin/image_bench"
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/make_png.py" "$work/big.png" 20000 20000
python3 "$here/make_png.py" "$work/huge.png" 60000 60000 declared-only

# "seconds peak-MB" of a command, from GNU time.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || true
  read -r s kb < <(tail -n 1 "$work/time")
  echo "$s $((kb / 1024))"
}

for name in big huge; do
  read -r qs qm < <(measure "$bench" "$work/$name.png" "$work/$name-qv.pdf")
  echo "$name.png: image_to_pdf $qs s, $qm MB — $(cat "$work/out")"
  # mutool decodes the whole picture; the huge one is given a minute.
  read -r ms mm < <(measure timeout 60 mutool convert -o "$work/$name-mu.pdf" "$work/$name.png")
  echo "$name.png: mutool convert $ms s, $mm MB"
  python3 -c "import sys; q,m,qm,mm=map(float,sys.argv[1:]); print(f'  ratio (ours / mutool): time {q/max(m,0.01):.3f}, memory {qm/max(mm,1):.3f}')" \
    "$qs" "$ms" "$qm" "$mm"
done
