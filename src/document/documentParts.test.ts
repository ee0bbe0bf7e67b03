// Combining keeps what each source holds beyond its pages, read back with
// poppler and qpdf rather than only with the library that wrote it.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRef, PDFString, type PDFObject } from "pdf-lib";
import { combinePdfs } from "./combine";

const work = mkdtempSync(join(tmpdir(), "qv-parts-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

// pdfTeX output: a linked table of contents with bookmarks, roman then arabic
// page labels, and on page 2 a layer hidden by default beside a shown one.
const TEX = new Uint8Array(readFileSync(join(__dirname, "testdata/toc-layers.pdf")));

let fileCount = 0;
function write(bytes: Uint8Array): string {
  const path = join(work, `f${fileCount++}.pdf`);
  writeFileSync(path, bytes);
  return path;
}

const run = (tool: string, args: string[]) => execFileSync(tool, args, { encoding: "latin1", maxBuffer: 64 << 20 });

// pdfinfo -dests: name → page number.
function destsOf(path: string): Map<string, number> {
  const dests = new Map<string, number>();
  for (const line of run("pdfinfo", ["-dests", path]).split("\n")) {
    const m = /^\s*(\d+)\s+\[.*\]\s+"(.*)"$/.exec(line);
    if (m) dests.set(m[2], Number(m[1]));
  }
  return dests;
}

interface QpdfJson {
  pages: { object: string }[];
  outlines: Outline[];
  pagelabels: { index: number; label: Record<string, unknown> }[];
}
interface Outline {
  title: string;
  dest: unknown;
  kids: Outline[];
}

function qpdfJson(path: string): QpdfJson {
  return JSON.parse(execFileSync("qpdf", ["--json", "--json-key=pages", "--json-key=outlines", "--json-key=pagelabels", path], { encoding: "utf8", maxBuffer: 64 << 20 }));
}

// Titles with the page each bookmark leads to (1-based), as nested lists.
function outlineTree(json: QpdfJson): unknown[] {
  const pageOf = (dest: unknown): number | null => {
    const array = Array.isArray(dest) ? dest : (dest as { "/D"?: unknown[] } | null)?.["/D"];
    const at = Array.isArray(array) ? json.pages.findIndex((p) => p.object === array[0]) : -1;
    return at < 0 ? null : at + 1;
  };
  const walk = (items: Outline[]): unknown[] => items.map((o) => (o.kids.length ? [o.title, pageOf(o.dest), walk(o.kids)] : [o.title, pageOf(o.dest)]));
  return walk(json.outlines);
}

function labelsOf(json: QpdfJson): [number, string, number?][] {
  return json.pagelabels.map((l) => [l.index, String(l.label["/S"]), l.label["/St"] as number | undefined]);
}

// A page as an 8-bit grey image.
function grey(path: string, page: number): { width: number; height: number; data: Buffer } {
  const out = join(work, `page${fileCount++}`);
  execFileSync("pdftoppm", ["-gray", "-r", "60", "-f", String(page), "-l", String(page), "-singlefile", path, out]);
  const pgm = readFileSync(`${out}.pgm`);
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString("latin1", 0, 64))!;
  return { width: Number(header[1]), height: Number(header[2]), data: pgm.subarray(header[0].length) };
}

function psnr(a: ReturnType<typeof grey>, b: ReturnType<typeof grey>): number {
  expect([a.width, a.height]).toEqual([b.width, b.height]);
  let sum = 0;
  for (let i = 0; i < a.data.length; i++) sum += (a.data[i] - b.data[i]) ** 2;
  const mse = sum / a.data.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

// Every link of the document as [page, target page] (1-based), following
// named destinations the way a reader does.
async function linkTargets(bytes: Uint8Array): Promise<[number, number | null][]> {
  const doc = await PDFDocument.load(bytes);
  const pages = doc.getPages().map((p) => p.ref);
  const names = new Map<string, PDFObject>();
  const visit = (node: PDFDict | undefined) => {
    for (const kid of node?.lookupMaybe(PDFName.of("Kids"), PDFArray)?.asArray() ?? []) visit(doc.context.lookup(kid, PDFDict));
    const leaf = node?.lookupMaybe(PDFName.of("Names"), PDFArray);
    for (let i = 0; leaf && i < leaf.size(); i += 2) names.set((leaf.lookup(i) as PDFString).decodeText(), leaf.get(i + 1));
  };
  visit(doc.catalog.lookupMaybe(PDFName.of("Names"), PDFDict)?.lookupMaybe(PDFName.of("Dests"), PDFDict));
  const pageOf = (dest: PDFObject | undefined): number | null => {
    let d = dest instanceof PDFRef ? doc.context.lookup(dest) : dest;
    if (d instanceof PDFString || d instanceof PDFHexString) d = names.get(d.decodeText());
    else if (d instanceof PDFName) d = doc.catalog.lookupMaybe(PDFName.of("Dests"), PDFDict)?.get(d);
    d = d instanceof PDFRef ? doc.context.lookup(d) : d;
    if (d instanceof PDFDict) d = d.lookup(PDFName.of("D"));
    const at = d instanceof PDFArray ? pages.indexOf(d.get(0) as PDFRef) : -1;
    return at < 0 ? null : at + 1;
  };
  const links: [number, number | null][] = [];
  doc.getPages().forEach((page, i) => {
    for (const ref of page.node.Annots()?.asArray() ?? []) {
      const annot = doc.context.lookup(ref, PDFDict);
      if (annot.get(PDFName.of("Subtype")) !== PDFName.of("Link")) continue;
      const action = annot.lookupMaybe(PDFName.of("A"), PDFDict);
      if (action && action.get(PDFName.of("S")) !== PDFName.of("GoTo")) continue;
      links.push([i + 1, pageOf(action ? action.get(PDFName.of("D")) : annot.get(PDFName.of("Dest")))]);
    }
  });
  return links;
}

const TEX_DESTS: [string, number][] = [
  ["Doc-Start", 1], ["page.i", 1], ["section*.1", 1], ["page.1", 2], ["section.1", 2],
  ["subsection.1.1", 2], ["page.2", 3], ["section.2", 3], ["page.3", 4], ["section.3", 4],
];
const TEX_OUTLINE = [["First", 2, [["Inner", 2]]], ["Second", 3], ["Third", 4]];

describe("combining keeps a pdfTeX file's links, bookmarks, labels and layers", () => {
  const source = write(TEX);

  it("keeps them all for a single file, as From File does", async () => {
    const bytes = await combinePdfs([{ name: "/home/u/toc-layers.pdf", bytes: TEX }]);
    const path = write(bytes);
    expect([...destsOf(path)]).toEqual(TEX_DESTS);
    const json = qpdfJson(path);
    expect(outlineTree(json)).toEqual(TEX_OUTLINE);
    expect(labelsOf(json)).toEqual([[0, "/r", 1], [1, "/D", 1]]);
    expect(await linkTargets(bytes)).toEqual(await linkTargets(TEX));
    for (const page of [1, 2, 3, 4]) expect(psnr(grey(path, page), grey(source, page)), `page ${page}`).toBeGreaterThanOrEqual(40);
  });

  it("keeps two copies apart: clashing names renamed with their links, one bookmark per file, labels per range", async () => {
    const bytes = await combinePdfs([
      { name: "toc-layers.pdf", bytes: TEX },
      { name: "again.pdf", bytes: TEX },
    ]);
    const path = write(bytes);
    const dests = destsOf(path);
    expect(dests.size).toBe(20);
    for (const [name, page] of TEX_DESTS) {
      expect(dests.get(name), name).toBe(page);
      expect(dests.get(`${name} (2)`), `${name} (2)`).toBe(page + 4);
    }
    const sourceLinks = await linkTargets(TEX);
    expect(sourceLinks.length).toBeGreaterThan(0);
    expect(await linkTargets(bytes)).toEqual([...sourceLinks, ...sourceLinks.map(([p, t]) => [p + 4, t === null ? null : t + 4])]);
    const json = qpdfJson(path);
    const shifted = JSON.parse(JSON.stringify(TEX_OUTLINE).replace(/(\d)/g, (d) => String(Number(d) + 4)));
    expect(outlineTree(json)).toEqual([["toc-layers", 1, TEX_OUTLINE], ["again", 5, shifted]]);
    expect(labelsOf(json)).toEqual([[0, "/r", 1], [1, "/D", 1], [4, "/r", 1], [5, "/D", 1]]);
    for (const page of [2, 6]) expect(psnr(grey(path, page), grey(source, 2)), `page ${page}`).toBeGreaterThanOrEqual(40);
  });
});

// Hand-built sources: a layer hidden through BaseState /OFF, names of both
// kinds, labels that start after the first page, and a source with none.
async function built(options: { off?: "base" | "list"; dests?: string[]; oldDests?: string[]; labelsFrom?: number; pages?: number }) {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const pages = Array.from({ length: options.pages ?? 2 }, () => doc.addPage([200, 200]));
  const shown = ctx.register(ctx.obj({ Type: "OCG", Name: PDFString.of("Shown") }));
  const hidden = ctx.register(ctx.obj({ Type: "OCG", Name: PDFString.of("Hidden") }));
  if (options.off) {
    pages[0].node.set(PDFName.of("Resources"), ctx.obj({ Properties: { A: shown, B: hidden } }));
    const content = "/OC /A BDC 0 0 1 rg 10 10 80 80 re f EMC /OC /B BDC 1 0 0 rg 110 110 80 80 re f EMC";
    pages[0].node.set(PDFName.of("Contents"), ctx.register(ctx.flateStream(content)));
    const d = options.off === "base" ? { BaseState: "OFF", ON: [shown], Order: [shown, hidden] } : { OFF: [hidden] };
    doc.catalog.set(PDFName.of("OCProperties"), ctx.obj({ OCGs: [shown, hidden], D: d }));
    // A button that shows the hidden layer, as forms driving layers have.
    const toggle = ctx.obj({ Type: "Annot", Subtype: "Link", Rect: [150, 0, 200, 50], A: { S: "SetOCGState", State: ["Toggle", hidden] } });
    pages[0].node.set(PDFName.of("Annots"), ctx.obj([ctx.register(toggle)]));
  }
  const last = pages.length - 1;
  if (options.dests) {
    const names = options.dests.flatMap((n) => [PDFString.of(n), ctx.obj([pages[last].ref, "Fit"])]);
    doc.catalog.set(PDFName.of("Names"), ctx.obj({ Dests: ctx.register(ctx.obj({ Names: names })) }));
  }
  if (options.oldDests) {
    const dests = ctx.obj({});
    for (const n of options.oldDests) dests.set(PDFName.of(n), ctx.obj({ D: [pages[last].ref, "Fit"] }));
    doc.catalog.set(PDFName.of("Dests"), ctx.register(dests));
  }
  const goTos = [...(options.dests ?? []).map((n) => PDFString.of(n)), ...(options.oldDests ?? []).map((n) => PDFName.of(n))];
  if (goTos.length > 0) {
    const annots = goTos.map((d, i) =>
      ctx.register(ctx.obj({ Type: "Annot", Subtype: "Link", Rect: [0, 20 * i, 20, 20 * i + 20], A: { S: "GoTo", D: d } })),
    );
    pages[0].node.set(PDFName.of("Annots"), ctx.obj(annots));
  }
  if (options.labelsFrom !== undefined) {
    doc.catalog.set(PDFName.of("PageLabels"), ctx.obj({ Nums: [options.labelsFrom, { S: "A", P: PDFString.of("App-") }] }));
  }
  return doc.save();
}

describe("combining hand-built sources", () => {
  it("keeps hidden layers hidden, whether listed as off or off by the base state", async () => {
    const base = await built({ off: "base" });
    const list = await built({ off: "list" });
    const plain = await built({});
    const path = write(await combinePdfs([{ name: "a.pdf", bytes: base }, { name: "b.pdf", bytes: plain }, { name: "c.pdf", bytes: list }]));
    for (const [page, from] of [[1, base], [5, list]] as const) {
      const image = grey(path, page);
      expect(psnr(image, grey(write(from), 1)), `page ${page}`).toBeGreaterThanOrEqual(40);
      // The shown box is drawn, the hidden one is not.
      const at = (x: number, y: number) => image.data[Math.round(image.width * x) + image.width * Math.round(image.height * y)];
      expect([at(0.25, 0.75) < 128, at(0.75, 0.25)]).toEqual([true, 255]);
    }
    const out = await PDFDocument.load(readFileSync(path));
    const d = out.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("D"), PDFDict);
    expect(d.lookup(PDFName.of("OFF"), PDFArray).size()).toBe(2);
    expect(d.lookup(PDFName.of("Order"), PDFArray).size()).toBe(4);
    // Each button still switches a layer of the result, its own file's hidden one.
    const groups = out.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("OCGs"), PDFArray).asArray();
    const switched = [0, 4].map((i) => {
      const annot = out.context.lookup(out.getPages()[i].node.Annots()!.get(0), PDFDict);
      return annot.lookup(PDFName.of("A"), PDFDict).lookup(PDFName.of("State"), PDFArray).get(1);
    });
    expect(switched.map((g) => groups.indexOf(g))).toEqual([1, 3]);
    expect(d.lookup(PDFName.of("OFF"), PDFArray).asArray()).toEqual(switched);
  });

  it("renames clashing names of either kind and points the links at them", async () => {
    const a = await built({ dests: ["intro", "x (2)"], oldDests: ["old"], pages: 1 });
    const b = await built({ dests: ["intro", "x"], oldDests: ["old"], pages: 3 });
    const bytes = await combinePdfs([{ name: "a.pdf", bytes: a }, { name: "b.pdf", bytes: b }]);
    const path = write(bytes);
    expect(Object.fromEntries(destsOf(path))).toEqual({ intro: 1, "intro (2)": 4, old: 1, "old (2)": 4, x: 4, "x (2)": 1 });
    const out = await PDFDocument.load(bytes);
    const targets = out.getPages()[1].node.Annots()!.asArray().map((r) => out.context.lookup(r, PDFDict).lookup(PDFName.of("A"), PDFDict).get(PDFName.of("D"))!);
    expect(targets.map((t) => (t instanceof PDFName ? t.decodeText() : (t as PDFHexString).decodeText()))).toEqual(["intro (2)", "x", "old (2)"]);
    // Every link of the result lands on the last page of its own file.
    expect(await linkTargets(bytes)).toEqual([[1, 1], [1, 1], [1, 1], [2, 4], [2, 4], [2, 4]]);
  });

  it("moves page labels to the new ranges, numbering unlabelled pages as their file did", async () => {
    const labelled = await built({ labelsFrom: 1, pages: 3 });
    const plain = await built({ pages: 2 });
    const path = write(await combinePdfs([{ name: "p.pdf", bytes: plain }, { name: "l.pdf", bytes: labelled }, { name: "q.pdf", bytes: plain }]));
    const json = qpdfJson(path);
    expect(labelsOf(json)).toEqual([[0, "/D", 1], [2, "/D", 1], [3, "/A", 1], [5, "/D", 1]]);
    expect(json.pagelabels[2].label["/P"]).toBe("u:App-");
    // Without labels anywhere, none are added; nor is an outline.
    const none = qpdfJson(write(await combinePdfs([{ name: "p.pdf", bytes: plain }, { name: "q.pdf", bytes: plain }])));
    expect([none.pagelabels, none.outlines]).toEqual([[], []]);
  });
});
