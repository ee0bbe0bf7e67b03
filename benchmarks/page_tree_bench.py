#!/usr/bin/env python3
"""Opening a flat page tree side by side with `qpdf --show-npages`.

    page_tree_bench.py BUILD_DIR [ROUNDS]

Writes a PDF whose one /Kids array holds 65,535 pages (opens) and one of
65,536 (refused), then for each runs `engine_bench first FILE` (open and the
first page) and `qpdf --show-npages FILE` ROUNDS times, alternating, and
prints the medians and the ratio engine / qpdf.
"""
import os
import statistics
import subprocess
import sys
import time


def flat_tree(path, pages):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []

    def obj(body):
        offsets.append(len(out))
        out.extend(b"%d 0 obj\n%s\nendobj\n" % (len(offsets), body))

    obj(b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(pages))
    obj(b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages))
    for _ in range(pages):
        obj(b"<< /Type /Page /Parent 2 0 R >>")
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
    for at in offsets:
        out.extend(b"%010d 00000 n \n" % at)
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
    with open(path, "wb") as f:
        f.write(out)


def timed(cmd):
    start = time.monotonic()
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return time.monotonic() - start, res.stdout.strip().splitlines()[-1:]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: page_tree_bench.py BUILD_DIR [ROUNDS]")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    bench = os.path.join(build, "bin", "engine_bench")
    work = os.path.join(build, "bench-page-tree")
    os.makedirs(work, exist_ok=True)
    for pages in (65535, 65536):
        path = os.path.join(work, "flat-%d.pdf" % pages)
        flat_tree(path, pages)
        ours, theirs = [], []
        for _ in range(rounds):
            t, said = timed([bench, "first", path, "--width", "100"])
            ours.append(t)
            q, counted = timed(["qpdf", "--show-npages", path])
            theirs.append(q)
        a, b = statistics.median(ours), statistics.median(theirs)
        print("%d-page flat tree: engine %.3f s (%s), qpdf %.3f s (%s pages), ratio %.1f" %
              (pages, a, " ".join(said), b, " ".join(counted), a / b))


if __name__ == "__main__":
    main()
