#!/usr/bin/env bash
# Certifying a 100 MB document side by side with its peer: `openssl cms -sign`
# over the same bytes plus a plain copy of the file. Prints both times (best
# of three), their ratio and the verifiers' verdicts on the certified copy.
set -euo pipefail
build=${1:-build}
bench="$build/bin/sign_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-sign-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/big.pdf" <<'PY'
import os, sys
side = 10240  # a 100 MiB grey image
payload = os.urandom(side * side)
objs = [b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</XObject<</Im1 4 0 R>>>>/Contents 5 0 R>>"]
out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out)); out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
offsets.append(len(out))
out += (b"4 0 obj\n<</Type/XObject/Subtype/Image/Width %d/Height %d/ColorSpace/DeviceGray/BitsPerComponent 8"
        b"/Length %d>>\nstream\n" % (side, side, len(payload))) + payload + b"\nendstream\nendobj\n"
offsets.append(len(out))
content = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
out += b"5 0 obj\n<</Length %d>>\nstream\n" % len(content) + content + b"\nendstream\nendobj\n"
xref = len(out)
out += b"xref\n0 6\n0000000000 65535 f\r\n" + b"".join(b"%010d 00000 n\r\n" % o for o in offsets)
out += b"trailer\n<</Size 6/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[1], "wb").write(out)
PY

openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Benchmark" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/id.p12" -passout pass:bench

best() { sort -n | head -1; }

# The harness prints the command's own time (bytes in memory to the written
# copy) and the time reading the file took, which the bridge does for it.
runs=$(for i in 1 2 3; do "$bench" "$work/big.pdf" "$work/out.pdf" "$work/id.p12" bench; done)
ours=$(echo "$runs" | awk '{print $1}' | best)
with_read=$(echo "$runs" | awk '{print $1 + $2}' | best)
peer=$(for i in 1 2 3; do
  s=$(date +%s.%N)
  openssl cms -sign -binary -in "$work/big.pdf" -signer "$work/cert.pem" -inkey "$work/key.pem" \
    -outform DER -out "$work/peer.der"
  cp "$work/big.pdf" "$work/copy.pdf"
  echo "$(date +%s.%N) - $s" | bc -l
done | best)
printf 'certify (sign + atomic write, fsync):   %.3f s\n' "$ours"
printf 'openssl cms -sign + cp:                %.3f s\n' "$peer"
printf 'ratio:                                 %.2f\n' "$(echo "$ours / $peer" | bc -l)"
printf 'with reading the file into memory:     %.3f s (ratio %.2f)\n' "$with_read" "$(echo "$with_read / $peer" | bc -l)"

echo "--- pdfsig"
pdfsig "$work/out.pdf" | sed -n '2,12p'
echo "--- qpdf --check"
qpdf --check "$work/out.pdf" | tail -1
echo "--- openssl cms -verify over the byte range"
python3 - "$work/out.pdf" "$work" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
m = re.findall(rb"/ByteRange\[(\d+) (\d+) +(\d+) +(\d+) *\]", data)[-1]
a, b, c, d = map(int, m)
open(sys.argv[2] + "/range.bin", "wb").write(data[a:a + b] + data[c:c + d])
der = bytes.fromhex(data[b + 1:c - 1].decode())
n = der[1] & 0x7F  # the DER's own length says where the padding starts
open(sys.argv[2] + "/sig.der", "wb").write(der[:2 + n + int.from_bytes(der[2:2 + n], "big")])
PY
openssl cms -verify -binary -inform DER -in "$work/sig.der" -content "$work/range.bin" -noverify -out /dev/null 2>&1 | tail -1 || true
