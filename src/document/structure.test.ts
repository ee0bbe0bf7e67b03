// Combining keeps the documents' identity and structure: read back with
// poppler (pdfinfo, its structure tree with the text each element marks)
// and qpdf's JSON, not only with the library that wrote them.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNumber, type PDFObject } from "pdf-lib";
import { combinePdfs } from "./combine";

const work = mkdtempSync(join(tmpdir(), "qv-structure-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

// LibreOffice's tagged exports (sources beside them): two pages each, a
// heading, a list and a link, in British English and in German.
const REPORT = new Uint8Array(readFileSync(join(__dirname, "testdata/tagged-report.pdf")));
const BERICHT = new Uint8Array(readFileSync(join(__dirname, "testdata/tagged-bericht.pdf")));

let fileCount = 0;
function write(bytes: Uint8Array): string {
  const path = join(work, `s${fileCount++}.pdf`);
  writeFileSync(path, bytes);
  return path;
}

const run = (tool: string, args: string[]) => execFileSync(tool, args, { encoding: "utf8", maxBuffer: 64 << 20 });

function info(path: string): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const line of run("pdfinfo", [path]).split("\n")) {
    const m = /^([^:]+):\s*(.*)$/.exec(line);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

// poppler's structure tree with the text of each element, without the
// object numbers of the annotations it names.
function structText(path: string): string[] {
  return run("pdfinfo", ["-struct-text", path])
    .split("\n")
    .filter((l) => !/^\s*Object \d+ \d+$/.test(l) && l.trim() !== "");
}

type Json = Record<string, unknown>;

// qpdf's objects by reference, streams with their data decoded.
function qpdfObjects(path: string): { objects: Map<string, unknown>; trailer: Json } {
  const json = JSON.parse(
    execFileSync("qpdf", ["--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized", path], {
      encoding: "utf8",
      maxBuffer: 256 << 20,
    }),
  ) as { qpdf: [unknown, Record<string, { value?: unknown; stream?: { dict: Json; data?: string } }>] };
  const objects = new Map<string, unknown>();
  let trailer: Json = {};
  for (const [key, entry] of Object.entries(json.qpdf[1])) {
    if (key === "trailer") trailer = entry.value as Json;
    else objects.set(key.replace(/^obj:/, ""), entry.stream ?? entry.value);
  }
  return { objects, trailer };
}

// What a reader needs of the marked content of every page: each page's MCIDs
// and each annotation marked as content are found through the parent tree
// in an element that the root reaches and that names them on that page.
function checkMarkedContent(path: string): { pages: number; mcids: number; annotations: number } {
  const { objects, trailer } = qpdfObjects(path);
  const get = (v: unknown): unknown => (typeof v === "string" && / \d+ R$/.test(v) ? objects.get(v) : v);
  const dict = (v: unknown) => get(v) as Json;
  const root = dict(trailer["/Root"]);
  const structRoot = dict(root["/StructTreeRoot"]);
  // Reachable elements and the marked content they own.
  const owned = new Set<string>();
  const elements = new Set<unknown>();
  const walk = (kid: unknown, page: unknown, parent: unknown) => {
    if (typeof kid === "number") {
      owned.add(`${parent as string}|${page as string}|${kid}`);
      return;
    }
    const node = dict(kid);
    if (!node) return;
    if (node["/Type"] === "/MCR") owned.add(`${parent as string}|${(node["/Pg"] ?? page) as string}|${node["/MCID"] as number}`);
    else if (node["/Type"] === "/OBJR") owned.add(`${parent as string}|obj|${node["/Obj"] as string}`);
    else {
      if (elements.has(kid)) return;
      elements.add(kid);
      const kids = node["/K"];
      for (const k of Array.isArray(kids) ? kids : kids === undefined ? [] : [kids]) walk(k, node["/Pg"] ?? page, kid);
    }
  };
  const top = structRoot["/K"];
  for (const k of Array.isArray(top) ? top : [top]) walk(k, undefined, undefined);
  const parentTree = new Map<number, unknown>();
  const nums = (node: Json) => {
    for (const kid of (node["/Kids"] as unknown[]) ?? []) nums(dict(kid));
    const n = (node["/Nums"] as unknown[]) ?? [];
    for (let i = 0; i + 1 < n.length; i += 2) parentTree.set(n[i] as number, n[i + 1]);
  };
  nums(dict(structRoot["/ParentTree"]));

  const pages: string[] = [];
  const collect = (node: string) => {
    const d = dict(node);
    if (d["/Type"] === "/Pages") for (const kid of d["/Kids"] as string[]) collect(kid);
    else pages.push(node);
  };
  collect(root["/Pages"] as string);
  let mcids = 0;
  let annotations = 0;
  for (const page of pages) {
    const node = dict(page);
    const contents = [node["/Contents"]].flat() as string[];
    const text = contents.map((c) => Buffer.from((objects.get(c) as { data: string }).data, "base64").toString("latin1")).join("\n");
    // The untagged file's marks belong to no tree.
    const used = node["/StructParents"] === undefined ? [] : [...text.matchAll(/\/MCID\s+(\d+)/g)].map((m) => Number(m[1]));
    const entry = get(parentTree.get(node["/StructParents"] as number)) as unknown[];
    for (const mcid of used) {
      expect(entry?.[mcid], `${page} MCID ${mcid}`).toBeDefined();
      expect(owned.has(`${entry[mcid] as string}|${page}|${mcid}`), `${page} MCID ${mcid} owned by its element`).toBe(true);
      mcids++;
    }
    for (const annot of (get(node["/Annots"]) as string[] | undefined) ?? []) {
      const key = dict(annot)["/StructParent"];
      if (key === undefined) continue;
      expect(owned.has(`${parentTree.get(key as number) as string}|obj|${annot}`), `${annot} owned by its element`).toBe(true);
      annotations++;
    }
  }
  expect(structRoot["/ParentTreeNextKey"]).toBeGreaterThan(Math.max(...parentTree.keys()));
  return { pages: pages.length, mcids, annotations };
}

function kidsOf(doc: PDFDocument, element: PDFDict): PDFDict[] {
  return element.lookup(PDFName.of("K"), PDFArray).asArray().map((k) => doc.context.lookup(k, PDFDict));
}

describe("combining tagged files", () => {
  it("gives a single file as it is", async () => {
    expect(await combinePdfs([{ name: "report.pdf", bytes: REPORT }])).toBe(REPORT);
  });

  it("stays tagged with the first file's title and language, and every page's content in one tree", async () => {
    const path = write(await combinePdfs([{ name: "report.pdf", bytes: REPORT }, { name: "bericht.pdf", bytes: BERICHT }]));
    const fields = info(path);
    expect([fields.Title, fields.Author, fields.Creator, fields.Producer, fields.Tagged, fields.Pages]).toEqual([
      "Quarterly Report", "Ada Writer", "Writer", "LibreOffice 7.4", "yes", "4",
    ]);
    expect(checkMarkedContent(path)).toEqual({ pages: 4, mcids: expect.any(Number), annotations: 2 });
    // poppler finds each file's elements and the text they mark, in order,
    // each file's document a part of one document.
    const asPart = (p: Uint8Array) => structText(write(p)).map((l) => `  ${l === "Document" ? "Part" : l}`);
    expect(structText(path)).toEqual(["Document", ...asPart(REPORT), ...asPart(BERICHT)]);

    const out = await PDFDocument.load(readFileSync(path));
    const catalog = out.catalog;
    expect((catalog.lookup(PDFName.of("Lang")) as PDFHexString).decodeText()).toBe("en-GB");
    expect(catalog.lookup(PDFName.of("ViewerPreferences"), PDFDict).get(PDFName.of("DisplayDocTitle"))?.toString()).toBe("true");
    const [document] = kidsOf(out, catalog.lookup(PDFName.of("StructTreeRoot"), PDFDict));
    const langs = kidsOf(out, document).map((k) => (k.lookup(PDFName.of("Lang")) as PDFHexString | undefined)?.decodeText());
    expect(langs).toEqual([undefined, "de-DE"]);
  });

  it("renames what two trees name alike and drops the keys of an untagged file", async () => {
    // A page with one marked paragraph whose element is of a custom type
    // mapped as `role`, with a class and an ID, and a table header naming it.
    async function tagged(role: string, stray = false) {
      const doc = await PDFDocument.create();
      const ctx = doc.context;
      const page = doc.addPage([200, 200]);
      page.node.set(PDFName.of("Contents"), ctx.register(ctx.flateStream("/P <</MCID 0>> BDC BT /F1 12 Tf 10 10 Td (x) Tj ET EMC")));
      page.node.set(PDFName.of("StructParents"), PDFNumber.of(0));
      if (stray) return doc.save();
      const rootRef = ctx.nextRef();
      const element = ctx.register(ctx.obj({ S: "Custom", P: rootRef, Pg: page.ref, K: 0, C: "Look", ID: PDFHexString.fromText("e1") }));
      const header = ctx.register(ctx.obj({ S: "TD", P: rootRef, A: { O: "Table", Headers: [PDFHexString.fromText("e1")] } }));
      ctx.assign(rootRef, ctx.obj({
        Type: "StructTreeRoot",
        K: [element, header],
        ParentTree: ctx.obj({ Nums: [0, [element]] }),
        RoleMap: { Custom: role },
        ClassMap: { Look: { O: "Layout", Placement: "Block" } },
        IDTree: ctx.obj({ Names: [PDFHexString.fromText("e1"), element] }),
      }));
      doc.catalog.set(PDFName.of("StructTreeRoot"), rootRef);
      doc.catalog.set(PDFName.of("MarkInfo"), ctx.obj({ Marked: true }));
      return doc.save();
    }
    const bytes = await combinePdfs([
      { name: "a.pdf", bytes: await tagged("P") },
      { name: "plain.pdf", bytes: await tagged("P", true) },
      { name: "b.pdf", bytes: await tagged("H1") },
      { name: "c.pdf", bytes: await tagged("P") },
    ]);
    const path = write(bytes);
    expect(checkMarkedContent(path)).toEqual({ pages: 4, mcids: 3, annotations: 0 });
    const out = await PDFDocument.load(bytes);
    const root = out.catalog.lookup(PDFName.of("StructTreeRoot"), PDFDict);
    const names = (d: PDFDict) => Object.fromEntries(d.entries().map(([k, v]) => [k.decodeText(), v instanceof PDFName ? v.decodeText() : "dict"]));
    expect(names(root.lookup(PDFName.of("RoleMap"), PDFDict))).toEqual({ Custom: "P", Custom_2: "H1" });
    expect(names(root.lookup(PDFName.of("ClassMap"), PDFDict))).toEqual({ Look: "dict", Look_2: "dict", Look_3: "dict" });
    const text = (v: PDFObject | undefined) => (v as PDFHexString).decodeText();
    const [document] = kidsOf(out, root);
    const parts = kidsOf(out, document);
    expect(parts.map((p) => p.get(PDFName.of("S"))?.toString())).toEqual(["/Part", "/Part", "/Part"]);
    const elements = parts.flatMap((p) => kidsOf(out, p));
    const described = elements.map((e) => [
      e.get(PDFName.of("S"))?.toString(),
      e.get(PDFName.of("C"))?.toString(),
      e.has(PDFName.of("ID")) ? text(e.get(PDFName.of("ID"))) : text(e.lookup(PDFName.of("A"), PDFDict).lookup(PDFName.of("Headers"), PDFArray).get(0)),
    ]);
    expect(described).toEqual([
      ["/Custom", "/Look", "e1"], ["/TD", undefined, "e1"],
      ["/Custom_2", "/Look_2", "e1_2"], ["/TD", undefined, "e1_2"],
      ["/Custom", "/Look_3", "e1_3"], ["/TD", undefined, "e1_3"],
    ]);
    const ids = root.lookup(PDFName.of("IDTree"), PDFDict).lookup(PDFName.of("Names"), PDFArray).asArray();
    expect(ids.filter((_, i) => i % 2 === 0).map(text)).toEqual(["e1", "e1_2", "e1_3"]);
    // The untagged file's page no longer claims a place in the parent tree.
    expect(out.getPage(1).node.has(PDFName.of("StructParents"))).toBe(false);
    expect(out.getPages().map((p) => (p.node.get(PDFName.of("StructParents")) as PDFNumber | undefined)?.asNumber())).toEqual([0, undefined, 1, 2]);
    expect(document.get(PDFName.of("P"))).toBe(out.catalog.get(PDFName.of("StructTreeRoot")));
    expect(out.context.enumerateIndirectObjects().filter(([, o]) => o instanceof PDFDict && o.get(PDFName.of("Type")) === PDFName.of("StructTreeRoot"))).toHaveLength(1);
  });
});
