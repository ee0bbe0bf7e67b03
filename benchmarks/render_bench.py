#!/usr/bin/env python3
"""Page rendering side by side with `mutool draw`, in one run on one machine.

    render_bench.py BUILD_DIR [ROUNDS]

Makes a 120-page and a 1000-page document (make_pages.py), and 1000-page
ones laid out as many real files are (make_tree.py: a deeper page tree,
inherited boxes, eight fonts a page; plain and in object streams), then runs
each pair of commands ROUNDS times, alternating, and prints the medians and
the ratio engine / mutool: every page to PNG files at 150 and 300 dpi with
one and eight threads, and open + first page. Also prints the PNG bytes, the peak
memory of the one- and eight-thread runs, and how many pixels of three pages
differ from mutool's drawing of them.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    """Runs cmd under /usr/bin/time; answers (seconds, peak KiB)."""
    start = time.monotonic()
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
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


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: render_bench.py BUILD_DIR [ROUNDS]")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    bench = os.path.join(build, "bin", "engine_bench")
    work = os.path.join(build, "bench-render")
    os.makedirs(work, exist_ok=True)
    docs = {}
    for pages in (120, 1000):
        docs[pages] = os.path.join(work, "pages-%d.pdf" % pages)
        if not os.path.exists(docs[pages]):
            subprocess.run([sys.executable, os.path.join(HERE, "make_pages.py"), docs[pages],
                            str(pages)], check=True)
    for name, extra in (("tree", []), ("tree-objstm", ["--object-streams"])):
        docs[name] = os.path.join(work, "%s-1000.pdf" % name)
        if not os.path.exists(docs[name]):
            subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), docs[name], "1000"]
                           + extra, check=True)
    mu_out, qv_out = os.path.join(work, "mutool"), os.path.join(work, "engine")
    doc = docs[120]

    def mutool_all(dpi):
        return ["mutool", "draw", "-q", "-r", str(dpi), "-o", mu_out + "/page-%d.png", doc]

    def engine_all(dpi, threads):
        return [bench, "render", doc, "--dpi", str(dpi), "--threads", str(threads), "--out", qv_out]

    cases = [
        ("150 dpi, all pages, 1 thread", mutool_all(150), engine_all(150, 1)),
        ("150 dpi, all pages, 8 threads", mutool_all(150), engine_all(150, 8)),
        ("300 dpi, all pages, 1 thread", mutool_all(300), engine_all(300, 1)),
        ("300 dpi, all pages, 8 threads", mutool_all(300), engine_all(300, 8)),
    ] + [
        ("open + first page, 1000 pages" + label,
         ["mutool", "draw", "-q", "-o", mu_out + "/x.png", docs[key], "1"],
         [bench, "first", docs[key], "--dpi", "72", "--out", qv_out])
        for label, key in (("", 1000), (", tree", "tree"), (", tree, object streams", "tree-objstm"))
    ]
    print("rounds %d, medians; document %s" % (rounds, doc))
    memory = {}
    for name, mu_cmd, qv_cmd in cases:
        mu_times, qv_times, qv_peaks = [], [], []
        for _ in range(rounds):
            fresh(mu_out)
            mu_times.append(run(mu_cmd)[0])
            fresh(qv_out)
            took, peak = run(qv_cmd)
            qv_times.append(took)
            qv_peaks.append(peak)
        mu_t, qv_t = statistics.median(mu_times), statistics.median(qv_times)
        memory[name] = statistics.median(qv_peaks)
        print("%-32s mutool %7.3f s  engine %7.3f s  ratio %.3f  (engine peak %d KiB)"
              % (name, mu_t, qv_t, qv_t / mu_t, memory[name]))
        print("    " + " ".join(mu_cmd) + "\n    " + " ".join(qv_cmd))
        if name.endswith("8 threads"):
            one = memory[name.replace("8 threads", "1 thread")]
            print("    peak memory 8 threads / 1 thread: %.2f" % (memory[name] / one))

    # Bytes and pixels of the 150 dpi pages.
    run(mutool_all(150))
    run(engine_all(150, 8))
    mu_b, qv_b = png_bytes(mu_out), png_bytes(qv_out)
    print("PNG bytes at 150 dpi: mutool %d, engine %d, ratio %.3f" % (mu_b, qv_b, qv_b / mu_b))
    for page in (1, 60, 120):
        a, b = "%s/page-%d.png" % (mu_out, page), "%s/page-%d.png" % (qv_out, page)
        res = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                             text=True)
        print("page %d: pixels that differ from mutool's: %s" % (page, res.stderr.strip()))


if __name__ == "__main__":
    main()
