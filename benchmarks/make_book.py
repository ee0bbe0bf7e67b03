#!/usr/bin/env python3
"""A book as pdfTeX makes one, and longer joins of it, for the benchmarks.

    make_book.py DIR

Writes DIR/book-117.pdf (chapters of prose with sections, footnotes, a table
and display maths a chapter, Computer Modern Type 1 fonts, made by pdflatex
and cut to 117 pages with qpdf) and its joins made with `qpdf --pages`:
book-14.pdf, book-351.pdf, book-500.pdf, book-1053.pdf and book-1056.pdf.
Files already there are kept.
"""
import os
import random
import subprocess
import sys
import tempfile

WORDS = ("the of and a to in is was that for it with as his on be at by had are but from or have an they which "
         "one you were her all she there would their we him been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now such "
         "like our over man me even most made after also did many before must through back years where much your "
         "way well down should because each just those people how too little state good very make world still own "
         "see men work long get here between both life being under never day same another know while last might "
         "us great old year off come since against go came right used take three place without again around power "
         "harbour lantern meridian orchard quarry river signal theorem tower valley window yield zephyr").split()


def sentence(rng):
    n = rng.randint(8, 22)
    words = [rng.choice(WORDS) for _ in range(n)]
    words[0] = words[0].capitalize()
    if rng.random() < 0.15:
        words[rng.randrange(1, n)] = "\\emph{%s}" % rng.choice(WORDS)
    return " ".join(words) + rng.choice([".", ".", ".", ";", ":", "?"]).replace(";", ".").replace(":", ".")


def paragraph(rng):
    text = " ".join(sentence(rng) for _ in range(rng.randint(4, 9)))
    if rng.random() < 0.2:
        text += "\\footnote{%s}" % sentence(rng)
    return text


def chapter(rng, k):
    out = ["\\chapter{Chapter %d: %s %s}" % (k, rng.choice(WORDS).capitalize(), rng.choice(WORDS))]
    for s in range(4):
        out.append("\\section{%s %s}" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS)))
        for _ in range(rng.randint(4, 7)):
            out.append(paragraph(rng) + "\n")
        if s == 1:
            out.append("\\begin{equation} \\int_0^{%d} e^{-x^2}\\,dx = \\sum_{n=0}^{\\infty} \\frac{(-1)^n x^{2n+1}}"
                       "{n!(2n+1)} \\end{equation}" % k)
        if s == 2:
            rows = " \\\\\n".join("%s & %d & %.2f" % (rng.choice(WORDS), rng.randint(1, 999), rng.random() * 100)
                                  for _ in range(6))
            out.append("\\begin{center}\\begin{tabular}{lrr}\\hline Item & Count & Share \\\\ \\hline\n%s \\\\ \\hline"
                       "\\end{tabular}\\end{center}" % rows)
    return "\n".join(out)


def pages(path):
    return int(subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True, check=True).stdout)


def make_book(out):
    rng = random.Random(117)
    body = "\n".join(chapter(rng, k) for k in range(1, 31))
    tex = ("\\documentclass[11pt]{book}\n\\usepackage{amsmath}\n\\begin{document}\n\\title{A Benchmark Book}"
           "\\author{Quorvane}\\maketitle\n\\tableofcontents\n%s\n\\end{document}\n" % body)
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "book.tex"), "w") as f:
            f.write(tex)
        for _ in range(2):
            subprocess.run(["pdflatex", "-interaction=batchmode", "book.tex"], cwd=tmp, check=True,
                           stdout=subprocess.DEVNULL)
        made = os.path.join(tmp, "book.pdf")
        if pages(made) < 117:
            sys.exit("the book came out shorter than 117 pages")
        subprocess.run(["qpdf", made, "--pages", ".", "1-117", "--", out], check=True)


def join(book, out, count):
    copies, rest = divmod(count, 117)
    args = [book] * copies + ([book, "1-%d" % rest] if rest else [])
    subprocess.run(["qpdf", "--empty", "--pages"] + args + ["--", out], check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_book.py DIR")
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    book = os.path.join(d, "book-117.pdf")
    if not os.path.exists(book):
        make_book(book)
    for n in (14, 351, 500, 1053, 1056):
        p = os.path.join(d, "book-%d.pdf" % n)
        if not os.path.exists(p):
            if n < 117:
                subprocess.run(["qpdf", book, "--pages", ".", "1-%d" % n, "--", p], check=True)
            else:
                join(book, p, n)
        assert pages(p) == n, p


if __name__ == "__main__":
    main()
