#!/usr/bin/env python3
"""Writes the page shapes and heavy ordinary pages of bench-bounds.sh.

    make_shapes.py DIR

ordinary.pdf   a Letter page of text and a square
thin.pdf       MediaBox 18446744073709551615 x 2147483647 (MuPDF: 1 x 2^31)
square.pdf     MediaBox 2147483647 points square
p14400.pdf     14400 points square, the largest page without a user unit
scatter.pdf    a 300,000-point scatter plot (small filled circles) on Letter
listed65535.pdf / listed65536.pdf   one page listed that many times
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_hostile import pdf, stream  # noqa: E402


def page(box, content, kids=b"3 0 R", count=1):
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count,
        b"<< /Type /Page /Parent 2 0 R /MediaBox " + box +
        b" /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(b"", content),
        b"<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FirstChar 32 /LastChar 126 >>",
    ])


def scatter(points):
    rnd = random.Random(12345)
    parts = [b"0 0 0.6 rg"]
    r, k = 0.8, 0.44
    for _ in range(points):
        x, y = 36 + rnd.random() * 540, 36 + rnd.random() * 720
        parts.append(("%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c "
                      "%.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c f" % (
                          x + r, y, x + r, y + k, x + k, y + r, x, y + r, x - k, y + r, x - r, y + k, x - r, y,
                          x - r, y - k, x - k, y - r, x, y - r, x + k, y - r, x + r, y - k, x + r, y)).encode())
    return b"\n".join(parts)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = b"BT /F1 24 Tf 72 700 Td (Hello) Tj ET 0 0 100 100 re f"
    shapes = {
        "ordinary": b"[0 0 612 792]",
        "thin": b"[0 0 18446744073709551615 2147483647]",
        "square": b"[0 0 2147483647 2147483647]",
        "p14400": b"[0 0 14400 14400]",
    }
    for name, box in shapes.items():
        with open(os.path.join(out, name + ".pdf"), "wb") as f:
            f.write(page(box, text))
    with open(os.path.join(out, "scatter.pdf"), "wb") as f:
        f.write(page(b"[0 0 612 792]", scatter(300000)))
    for n in (65535, 65536):
        with open(os.path.join(out, "listed%d.pdf" % n), "wb") as f:
            f.write(page(b"[0 0 612 792]", text, b"3 0 R " * n, n))


if __name__ == "__main__":
    main()
