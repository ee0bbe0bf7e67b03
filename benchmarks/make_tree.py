#!/usr/bin/env python3
"""Writes a PDF of N pages laid out as many real files are, for the open benchmark.

The pages hang under a tree of /Pages nodes ten wide (two levels of nodes
between the root and the pages); the root gives the media box, some nodes a
crop box and some pages a rotation. Each page has its own resources naming
eight fonts and a compressed text content stream. With --object-streams the
file is rewritten by qpdf with its dictionaries packed in object streams.

    make_tree.py OUT.pdf PAGES [--object-streams]
"""
import os
import random
import subprocess
import sys
import zlib

FONTS = ("Times-Roman", "Times-Bold", "Times-Italic", "Helvetica", "Helvetica-Bold",
         "Helvetica-Oblique", "Courier", "Courier-Bold")
WORDS = "page tree node font glyph stream object count kids parent media crop rotate".split()


def build(pages):
    rng = random.Random(5)
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    nums = iter(range(3, 10 ** 9))
    fonts = []
    for name in FONTS:
        num = next(nums)
        objs[num] = b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % name.encode()
        fonts.append(num)

    def page(parent, index):
        num, content, resources = next(nums), next(nums), next(nums)
        names = b" ".join(b"/F%d %d 0 R" % (k, fonts[(k + index) % len(fonts)]) for k in range(len(fonts)))
        objs[resources] = b"<< /Font << %s >> >>" % names
        lines = [b"BT /F%d 10 Tf 72 %d Td (%s) Tj ET" % (k % len(fonts), 720 - 14 * k,
                                                         " ".join(rng.choice(WORDS) for _ in range(9)).encode())
                 for k in range(45)]
        data = zlib.compress(b"\n".join(lines))
        objs[content] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data)
        rotate = b" /Rotate 90" if index % 7 == 3 else b""
        objs[num] = b"<< /Type /Page /Parent %d 0 R /Resources %d 0 R /Contents %d 0 R%s >>" % (
            parent, resources, content, rotate)
        return num

    def node(parent, first, count, depth):
        num = next(nums)
        if depth == 0:
            kids = [page(num, first + i) for i in range(count)]
        else:
            step = -(-count // 10)
            kids = [node(num, i, min(step, first + count - i), depth - 1)
                    for i in range(first, first + count, step)]
        crop = b" /CropBox [20 20 592 772]" if num % 3 == 1 else b""
        objs[num] = b"<< /Type /Pages /Parent %d 0 R /Kids [%s] /Count %d%s >>" % (
            parent, b" ".join(b"%d 0 R" % k for k in kids), count, crop)
        return num

    step = -(-pages // 10)
    top = [node(2, first, min(step, pages - first), 1) for first in range(0, pages, step)]
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (
        b" ".join(b"%d 0 R" % k for k in top), pages)

    size = max(objs) + 1
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def main():
    args = [a for a in sys.argv[1:] if a != "--object-streams"]
    if len(args) != 2:
        sys.exit("usage: make_tree.py OUT.pdf PAGES [--object-streams]")
    target, pages = args[0], int(args[1])
    data = build(pages)
    if "--object-streams" not in sys.argv:
        with open(target, "wb") as f:
            f.write(data)
        return
    plain = target + ".plain"
    with open(plain, "wb") as f:
        f.write(data)
    try:
        subprocess.run(["qpdf", "--object-streams=generate", plain, target], check=True)
    finally:
        os.remove(plain)


if __name__ == "__main__":
    main()
