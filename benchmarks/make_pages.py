#!/usr/bin/env python3
"""Writes a text-heavy PDF of N pages for the render benchmark.

Each page looks like a typeset article page: a heading, two columns of
justified-looking body text in Times, a grey figure with a curve and a rule
and a page number. The pages are made with `mutool create` and differ in
their words, so no two compress alike.

    make_pages.py OUT.pdf PAGES
"""
import os
import random
import subprocess
import sys
import tempfile

WORDS = ("the of and to in is that for as with by on are this be from at an or which "
         "render page engine document stream object font glyph image colour vector path "
         "matrix transform device display list buffer pixel sample filter deflate block "
         "window table index entry record field value number string name array dictionary "
         "cross reference trailer header version linear tree node parent child kids count "
         "resource content operator operand graphics state clip mask shading pattern").split()


def paragraph(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def page_stream(rng, number):
    out = ["%%MediaBox 0 0 612 792", "%%Font TR Times-Roman", "%%Font TB Times-Bold",
           "%%Font HV Helvetica"]
    out.append("BT /TB 16 Tf 72 730 Td (Section %d: %s) Tj ET" % (number, paragraph(rng, 4)))
    for col, x in enumerate((72, 321)):
        y = 700
        out.append("BT /TR 9.5 Tf 11 TL %d %d Td" % (x, y))
        lines = 56 if col else 30
        for _ in range(lines):
            text = paragraph(rng, 8).replace("(", "").replace(")", "")
            out.append("(%s) '" % text[:52])
        out.append("ET")
    # A figure under the first column: frame, grey fill, a curve and a label.
    out.append("q 0.9 g 72 120 219 200 re f Q")
    out.append("q 0.2 0.3 0.7 RG 1.5 w 80 130 m")
    for i in range(1, 9):
        out.append("%d %d %d %d %d %d c" % (80 + i * 25 - 12, 130 + rng.randint(0, 180),
                                            80 + i * 25 - 6, 130 + rng.randint(0, 180),
                                            80 + i * 25, 130 + rng.randint(20, 170)))
    out.append("S Q q 0 G 0.5 w 72 120 219 200 re S Q")
    out.append("BT /HV 8 Tf 72 108 Td (Figure %d. %s) Tj ET" % (number, paragraph(rng, 5)))
    out.append("q 0 G 0.4 w 72 60 m 540 60 l S Q")
    out.append("BT /TR 9 Tf 300 45 Td (%d) Tj ET" % number)
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_pages.py OUT.pdf PAGES")
    target, pages = sys.argv[1], int(sys.argv[2])
    rng = random.Random(117)
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i in range(pages):
            path = os.path.join(tmp, "p%05d.txt" % i)
            with open(path, "w") as f:
                f.write(page_stream(rng, i + 1))
            files.append(path)
        subprocess.run(["mutool", "create", "-O", "compress", "-o", target] + files, check=True)


if __name__ == "__main__":
    main()
