#!/usr/bin/env python3
"""Text recognition side by side with the `tesseract` command, in one run.

    ocr_bench.py BUILD_DIR [ROUNDS]

Makes one A4 page of two-column text (`mutool create`) and draws it at
300 dpi (`mutool draw`). Each round starts one `ocr_bench` process (the
program's recognition, each request on a thread of its own, as the bridge
command runs it) and asks it for ten requests one after another, then four
at once; before the first step and after each step it runs
`tesseract IMAGE OUT` once on the same image (same library and English data,
the same page segmentation, with OMP_THREAD_LIMIT=1: the program recognises
on one thread). Each request's time is divided by the mean of the tesseract
runs just before and just after its step; the script prints the median of
those ratios over the rounds for the 1st, 2nd and 10th request and each of
the four at once.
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
    return took


SEQUENCE = [1] * 10 + [4]   # counts of requests started together, in order


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: ocr_bench.py BUILD_DIR [ROUNDS]")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    work = os.path.join(build, "bench-ocr")
    os.makedirs(work, exist_ok=True)
    stream, pdf, png = (os.path.join(work, n) for n in ("page.txt", "page.pdf", "page.png"))
    with open(stream, "w") as f:
        f.write(page(random.Random(20)))
    subprocess.run(["mutool", "create", "-o", pdf, stream], check=True)
    subprocess.run(["mutool", "draw", "-q", "-r", "300", "-o", png, pdf, "1"], check=True)
    theirs = ["tesseract", png, os.path.join(work, "tesseract")]
    one_thread = dict(os.environ, OMP_THREAD_LIMIT="1")

    labels = ["one-by-one %d" % (i + 1) for i in range(10)] + ["at once %d" % (i + 1) for i in range(4)]
    ratios = {label: [] for label in labels}
    ours_s = {label: [] for label in labels}
    theirs_s = []
    words = set()
    for _ in range(rounds):
        proc = subprocess.Popen([os.path.join(build, "bin", "ocr_bench"), png], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, bufsize=1)
        at = 0
        cli_before = timed(theirs, one_thread)
        theirs_s.append(cli_before)
        for count in SEQUENCE:
            proc.stdin.write("%d\n" % count)
            proc.stdin.flush()
            answers = [proc.stdout.readline().split() for _ in range(count)]
            cli_after = timed(theirs, one_thread)
            theirs_s.append(cli_after)
            cli = (cli_before + cli_after) / 2
            cli_before = cli_after
            for a in answers:
                if len(a) != 2:
                    sys.exit("ocr_bench: %s" % " ".join(a))
                took, n = float(a[0]), int(a[1])
                words.add(n)
                ours_s[labels[at]].append(took)
                ratios[labels[at]].append(took / cli)
                at += 1
        proc.stdin.close()
        if proc.wait() != 0:
            sys.exit("ocr_bench failed")
    with open(os.path.join(work, "tesseract.txt")) as f:
        their_words = len(f.read().split())

    print("A4 at 300 dpi (%s), %d rounds; words: ours %s, tesseract %d" %
          (png, rounds, "/".join(str(w) for w in sorted(words)), their_words))
    print("tesseract (OMP_THREAD_LIMIT=1) median %.3f s over %d runs" %
          (statistics.median(theirs_s), len(theirs_s)))
    print("%-14s %9s %8s" % ("request", "ours (s)", "ratio"))
    for label in labels:
        if label in ("one-by-one 1", "one-by-one 2", "one-by-one 10") or label.startswith("at once"):
            print("%-14s %9.3f %8.3f" % (label, statistics.median(ours_s[label]),
                                         statistics.median(ratios[label])))
    worst = max(statistics.median(r) for r in ratios.values())
    print("worst median ratio over every request: %.3f" % worst)


if __name__ == "__main__":
    main()
