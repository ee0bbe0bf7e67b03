#!/usr/bin/env python3
"""Reading order of an export against the layout's text.

  order.py LAYOUT.txt FORMAT EXPORTED

FORMAT says how to read EXPORTED: "txt" (and "txt_accessible", less its
figure marks) as plain text, "html" by its elements' text (less the
outline), "xml10" by its XML elements' text (less the metadata), "docx" by
its paragraphs' runs. Prints "WORDS pairs P seq S": P the share of
the layout's neighbouring word pairs found next to each other in the export,
S the longest run of the layout's words found in the same order, as a share
of its words.
"""
import bisect
import collections
import html.parser
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET
import zipfile


def words(text):
    out = []
    for w in text.split():
        a, b = 0, len(w)
        while a < b and unicodedata.category(w[a]).startswith("P"):
            a += 1
        while b > a and unicodedata.category(w[b - 1]).startswith("P"):
            b -= 1
        if b > a:
            out.append(w[a:b])
    return out


def pairs(expected, got):
    if len(expected) < 2:
        return 1.0
    found = collections.Counter(zip(got, got[1:]))
    n = 0
    for p in zip(expected, expected[1:]):
        if found[p] > 0:
            found[p] -= 1
            n += 1
    return n / (len(expected) - 1)


def sequence(expected, got):
    if not expected:
        return 1.0
    at = collections.defaultdict(list)
    for i, w in enumerate(expected):
        at[w].append(i)
    seen = collections.Counter()
    tails = []
    for w in got:
        if seen[w] >= len(at.get(w, ())):
            continue
        p = at[w][seen[w]]
        seen[w] += 1
        k = bisect.bisect_left(tails, p)
        if k == len(tails):
            tails.append(p)
        else:
            tails[k] = p
    return len(tails) / len(expected)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.out, self.skip = [], 0

    # Not page text: the outline's links among them.
    SKIP = ("style", "title", "script", "nav")
    # Elements that end a word; runs inside a paragraph join as they are.
    BLOCKS = ("p", "h1", "h2", "h3", "h4", "h5", "h6", "div", "li", "br", "tr", "td", "th", "img")

    def handle_starttag(self, tag, attrs):
        self.skip += tag in self.SKIP
        if tag in self.BLOCKS:
            self.out.append(" ")

    def handle_endtag(self, tag):
        self.skip -= tag in self.SKIP
        if tag in self.BLOCKS:
            self.out.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


def text_of(fmt, path):
    if fmt == "txt":
        return open(path, encoding="utf-8", errors="replace").read()
    if fmt == "txt_accessible":
        # Its figure marks are no page text.
        text = open(path, encoding="utf-8", errors="replace").read()
        return re.sub(r"\[Image(: [^\]\n]*)?\]", " ", text)
    if fmt == "html":
        p = Page()
        p.feed(open(path, encoding="utf-8", errors="replace").read())
        return "".join(p.out)
    if fmt == "xml10":
        root = ET.parse(path).getroot()
        for meta in root.findall("xmp"):  # the document's metadata
            root.remove(meta)
        return " ".join(root.itertext())
    if fmt == "docx":
        body = zipfile.ZipFile(path).read("word/document.xml").decode("utf-8")
        ns = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
        root = ET.fromstring(body)
        return "\n".join("".join(t.text or "" for t in p.iter(ns + "t")) for p in root.iter(ns + "p"))
    raise SystemExit("unknown format " + fmt)


def main():
    layout = words(open(sys.argv[1], encoding="utf-8", errors="replace").read())
    got = words(text_of(sys.argv[2], sys.argv[3]))
    print("%d pairs %.3f seq %.3f" % (len(layout), pairs(layout, got), sequence(layout, got)))


if __name__ == "__main__":
    main()
