#!/usr/bin/env python3
"""Text recognition side by side with the `tesseract` command, in one run.

    ocr_bench.py BUILD_DIR [ROUNDS]

Makes one A4 page of two-column text (`mutool create`), draws it at 300 dpi
(`mutool draw`), then recognises that PNG ROUNDS times with `ocr_bench` (the
program's recognition) and with `tesseract IMAGE OUT` (same library, same
English language data, its default page segmentation), alternating, and
prints the medians of the whole runs and the ratio ocr_bench / tesseract.
The program runs each recognition on one thread (Tesseract's OpenMP teams
off), so tesseract is also timed with OMP_THREAD_LIMIT=1.
"""
import os
import random
import statistics
import subprocess
import sys
import time

WORDS = ("the of and to in is that for as with by on are this be from at an or which "
         "harbour market morning bread village weather ferry festival church street school "
         "window table letter garden river bridge station evening summer winter people "
         "children workers visitors coffee apples cheese flour money order weekend").split()


def page(rng):
    out = ["%%MediaBox 0 0 595 842", "%%Font TR Times-Roman", "%%Font TB Times-Bold"]
    out.append("BT /TB 16 Tf 56 780 Td (A Day in the Harbour Village) Tj ET")
    for x in (56, 310):
        out.append("BT /TR 10 Tf 12.5 TL %d 750 Td" % x)
        for _ in range(56):
            words = " ".join(rng.choice(WORDS) for _ in range(9))
            out.append("(%s) '" % words[:46])
        out.append("ET")
    return "\n".join(out) + "\n"


def timed(cmd, env=None):
    start = time.monotonic()
    res = subprocess.run(cmd, capture_output=True, text=True, env=env)
    took = time.monotonic() - start
    if res.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), res.stdout, res.stderr))
    return took, res.stdout.strip()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: ocr_bench.py BUILD_DIR [ROUNDS]")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    work = os.path.join(build, "bench-ocr")
    os.makedirs(work, exist_ok=True)
    stream, pdf, png = (os.path.join(work, n) for n in ("page.txt", "page.pdf", "page.png"))
    with open(stream, "w") as f:
        f.write(page(random.Random(20)))
    subprocess.run(["mutool", "create", "-o", pdf, stream], check=True)
    subprocess.run(["mutool", "draw", "-q", "-r", "300", "-o", png, pdf, "1"], check=True)
    ours = [os.path.join(build, "bin", "ocr_bench"), png]
    theirs = ["tesseract", png, os.path.join(work, "tesseract")]
    one_thread = dict(os.environ, OMP_THREAD_LIMIT="1")
    our_times, their_times, their_one_times = [], [], []
    for _ in range(rounds):
        took, summary = timed(theirs)
        their_times.append(took)
        their_one_times.append(timed(theirs, one_thread)[0])
        took, summary = timed(ours)
        our_times.append(took)
    t, o = statistics.median(their_times), statistics.median(our_times)
    t1 = statistics.median(their_one_times)
    with open(os.path.join(work, "tesseract.txt")) as f:
        their_words = len(f.read().split())
    print("A4 at 300 dpi (%s), %d rounds, medians" % (png, rounds))
    print("tesseract %7.3f s (%d words)  ocr_bench %7.3f s (%s)  ratio %.3f"
          % (t, their_words, o, summary, o / t))
    print("tesseract with OMP_THREAD_LIMIT=1 %7.3f s  ratio ocr_bench / it %.3f" % (t1, o / t1))


if __name__ == "__main__":
    main()
