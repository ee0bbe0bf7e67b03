#!/usr/bin/env python3
"""Writes a PDF of N article-like pages whose fonts are embedded, for the
archival conversion benchmark: a heading, two columns of body text in
Liberation Serif, a grey figure, a coloured rule and a page number. Made
with `mutool create`; the pages differ in their words.

    make_archival_doc.py OUT.pdf PAGES
"""
import os
import random
import subprocess
import sys
import tempfile

FONTS = "/usr/share/fonts/truetype/liberation2"
WORDS = ("the of and to in is that for as with by on are this be from at an or which "
         "archive page document stream object font glyph image colour vector path matrix "
         "profile intent metadata packet schema record field value number string name array "
         "dictionary reference trailer header version tree node resource content operator").split()


def page(rng, number):
    out = ["%%MediaBox 0 0 612 792",
           "%%Font TR " + FONTS + "/LiberationSerif-Regular.ttf",
           "%%Font TB " + FONTS + "/LiberationSerif-Bold.ttf",
           "BT /TB 18 Tf 72 740 Td (%s) Tj ET" % " ".join(rng.choice(WORDS) for _ in range(5)).title()]
    for col, x in enumerate((72, 320)):
        out.append("BT /TR 9.5 Tf 11.5 TL %d 712 Td" % x)
        for _ in range(48 if col else 30):
            out.append("(%s) '" % " ".join(rng.choice(WORDS) for _ in range(7)))
        out.append("ET")
    out.append("0.85 g 72 180 220 150 re f 0 0.3 0.6 rg 72 170 220 2 re f")
    out.append("0 G 1 w 80 190 m 140 300 200 200 280 320 c S")
    out.append("BT /TR 9 Tf 300 40 Td (%d) Tj ET" % number)
    return "\n".join(out) + "\n"


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i in range(pages):
            path = os.path.join(tmp, "p%03d.txt" % i)
            with open(path, "w") as f:
                f.write(page(rng, i + 1))
            files.append(path)
        subprocess.run(["mutool", "create", "-o", out] + files, check=True)


if __name__ == "__main__":
    main()
