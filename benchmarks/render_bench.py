#!/usr/bin/env python3
"""Page rendering and the batch exports side by side with the peer tools, in
one run on one machine.

    render_bench.py BUILD_DIR [ROUNDS] [--only WORDS]

The documents are a 117-page pdfTeX book and its joins made with
`qpdf --pages` (make_book.py; 351 and 1,053 pages), and 1000-page ones laid
out as many real files are (make_pages.py, make_tree.py: a deeper page tree,
inherited boxes, eight fonts a page; plain and in object streams). Each pair
of commands runs ROUNDS times, alternating ours and the peer's, and the
medians and the ratio ours / peer's are printed:

  - every page of the book to PNG files at 150 and 300 dpi, with 1 and 8
    page workers, beside `mutool draw` (one thread), and 8 workers beside 1;
  - the draw-only line: 8 workers writing PNGs beside `mutool draw` drawing
    the same pages and writing nothing;
  - open + first page of 1,053 and 1,000 pages beside `mutool draw` of page 1;
  - the first HTML export of 351 pages in a fresh process beside
    `mutool convert -F html`, and the first txt export beside `pdftotext`;
  - page thumbnails embedded in 351 pages beside `mutool draw -w 120`.

--only runs just the lines whose names hold one of the comma-separated
WORDS (e.g. --only "threads,thumbnails").

Also prints the load average before and after, the peak memory of the 1- and
8-worker runs, the PNG bytes and how many pixels of three pages differ from
mutool's drawing of them.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, env=None):
    """Runs cmd under /usr/bin/time; answers (seconds, peak KiB)."""
    start = time.monotonic()
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, env=env)
    took = time.monotonic() - start
    if res.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), res.stderr))
    return took, int(res.stderr.strip().splitlines()[-1])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def png_bytes(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))


def load():
    return "load average %.2f, %.2f, %.2f" % os.getloadavg()


def main():
    args = sys.argv[1:]
    only = []
    if "--only" in args:
        at = args.index("--only")
        if at + 1 >= len(args):
            sys.exit("usage: render_bench.py BUILD_DIR [ROUNDS] [--only WORDS]")
        only = [w for w in args[at + 1].split(",") if w]
        del args[at:at + 2]
    if len(args) not in (1, 2):
        sys.exit("usage: render_bench.py BUILD_DIR [ROUNDS] [--only WORDS]")
    build = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) == 2 else 5
    bench = os.path.join(build, "bin", "engine_bench")
    export = os.path.join(build, "bin", "export_bench")
    work = os.path.join(build, "bench-render")
    os.makedirs(work, exist_ok=True)
    books = os.path.join(build, "bench-book")
    subprocess.run([sys.executable, os.path.join(HERE, "make_book.py"), books], check=True)
    book = {n: os.path.join(books, "book-%d.pdf" % n) for n in (117, 351, 1053)}
    docs = {1000: os.path.join(work, "pages-1000.pdf")}
    if not os.path.exists(docs[1000]):
        subprocess.run([sys.executable, os.path.join(HERE, "make_pages.py"), docs[1000], "1000"], check=True)
    for name, extra in (("tree", []), ("tree-objstm", ["--object-streams"])):
        docs[name] = os.path.join(work, "%s-1000.pdf" % name)
        if not os.path.exists(docs[name]):
            subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), docs[name], "1000"]
                           + extra, check=True)
    mu_out, qv_out = os.path.join(work, "mutool"), os.path.join(work, "engine")
    doc = book[117]

    def mutool_all(dpi, output=True):
        out = ["-o", mu_out + "/page-%d.png"] if output else []
        return ["mutool", "draw", "-q", "-r", str(dpi)] + out + [doc]

    def engine_all(dpi, threads):
        return [bench, "render", doc, "--dpi", str(dpi), "--threads", str(threads), "--out", qv_out]

    def exporting(fmt, threads=None):
        env = dict(os.environ)
        if threads:
            env["QV_BENCH_THREADS"] = str(threads)
        return [export, book[351], fmt, qv_out + "/out." + fmt], env

    html, html_env = exporting("html")
    txt, txt_env = exporting("txt")
    thumbs, thumbs_env = exporting("thumbnails")
    # (name, peer's command, our command, our environment)
    cases = [
        ("150 dpi, all pages, 1 thread", mutool_all(150), engine_all(150, 1), None),
        ("150 dpi, all pages, 8 threads", mutool_all(150), engine_all(150, 8), None),
        ("300 dpi, all pages, 1 thread", mutool_all(300), engine_all(300, 1), None),
        ("300 dpi, all pages, 8 threads", mutool_all(300), engine_all(300, 8), None),
        ("150 dpi, 8 threads vs draw only", mutool_all(150, output=False), engine_all(150, 8), None),
    ] + [
        ("open + first page, " + label,
         ["mutool", "draw", "-q", "-o", mu_out + "/x.png", path, "1"],
         [bench, "first", path, "--dpi", "72", "--out", qv_out], None)
        for label, path in (("book 1053 pages", book[1053]), ("1000 pages", docs[1000]),
                            ("1000 pages, tree", docs["tree"]),
                            ("1000 pages, tree, object streams", docs["tree-objstm"]))
    ] + [
        ("HTML export, 351 pages", ["mutool", "convert", "-F", "html", "-o", mu_out + "/out.html", book[351]],
         html, html_env),
        ("txt export, 351 pages", ["pdftotext", book[351], mu_out + "/out.txt"], txt, txt_env),
        ("thumbnails, 351 pages", ["mutool", "draw", "-q", "-w", "120", "-o", mu_out + "/t-%d.png", book[351]],
         thumbs, thumbs_env),
    ]
    if only:
        cases = [c for c in cases if any(w in c[0] for w in only)]
    print("rounds %d, medians; book %s; %s" % (rounds, doc, load()))
    memory, ours = {}, {}
    for name, mu_cmd, qv_cmd, qv_env in cases:
        mu_times, qv_times, qv_peaks = [], [], []
        for _ in range(rounds):
            fresh(mu_out)
            mu_times.append(run(mu_cmd)[0])
            fresh(qv_out)
            took, peak = run(qv_cmd, qv_env)
            qv_times.append(took)
            qv_peaks.append(peak)
        mu_t, qv_t = statistics.median(mu_times), statistics.median(qv_times)
        memory[name], ours[name] = statistics.median(qv_peaks), qv_t
        print("%-40s peer %7.3f s  ours %7.3f s  ratio %.3f  (our peak %d KiB)"
              % (name, mu_t, qv_t, qv_t / mu_t, memory[name]))
        print("    " + " ".join(mu_cmd) + "\n    " + " ".join(qv_cmd))
        if name.endswith("8 threads") and name.replace("8 threads", "1 thread") in ours:
            one = name.replace("8 threads", "1 thread")
            print("    8 threads / 1 thread: time %.3f, peak memory %.2f"
                  % (qv_t / ours[one], memory[name] / memory[one]))
        print("    " + load())

    # Bytes and pixels of the 150 dpi pages (in emptied folders: the last
    # line may have left its own files there).
    fresh(mu_out)
    run(mutool_all(150))
    fresh(qv_out)
    run(engine_all(150, 8))
    mu_b, qv_b = png_bytes(mu_out), png_bytes(qv_out)
    print("PNG bytes at 150 dpi: mutool %d, engine %d, ratio %.3f" % (mu_b, qv_b, qv_b / mu_b))
    for page in (1, 60, 117):
        a, b = "%s/page-%d.png" % (mu_out, page), "%s/page-%d.png" % (qv_out, page)
        res = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                             text=True)
        print("page %d: pixels that differ from mutool's: %s" % (page, res.stderr.strip()))
    print(load())


if __name__ == "__main__":
    main()
