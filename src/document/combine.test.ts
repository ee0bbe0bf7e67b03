import { afterAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { PDFCheckBox, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNumber, PDFRawStream, PDFRef, PDFString, PDFTextField } from "pdf-lib";
import { CombineDeclined, combinePdfs, UniqueNames } from "./combine";
import { EmbeddedFileLimitError, readEmbeddedFiles } from "./embeddedFiles";
import { UserFacingError } from "../bridge/errors";
import { loadPdf, makePdf, makeSignedPdf, pageTags } from "../testing/pdfs";

// Built here rather than with TextEncoder, whose arrays come from another realm under jsdom.
const text = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const LIMITS = { maxFiles: 1000, maxTotalBytes: 1 << 20, maxDepth: 32 };

function filesOf(doc: PDFDocument, limits = LIMITS) {
  return readEmbeddedFiles(doc, limits).map((f) => ({ name: f.name, text: String.fromCharCode(...f.bytes) }));
}

// A document whose /EmbeddedFiles tree is built by hand.
async function withTree(build: (doc: PDFDocument, fileEntry: (name: string, body: string) => PDFRef) => PDFDict | PDFRef) {
  const doc = await PDFDocument.create();
  doc.addPage();
  const ctx = doc.context;
  const fileEntry = (name: string, body: string) => {
    const stream = ctx.register(ctx.flateStream(text(body)));
    return ctx.register(ctx.obj({ Type: "Filespec", F: PDFString.of(name), EF: { F: stream } }));
  };
  doc.catalog.set(PDFName.of("Names"), ctx.obj({ EmbeddedFiles: build(doc, fileEntry) }));
  return doc;
}

const leaf = (doc: PDFDocument, entries: [string, PDFRef | PDFDict][]) =>
  doc.context.register(doc.context.obj({ Names: entries.flatMap(([n, s]) => [PDFHexString.fromText(n), s]) }));
const kids = (doc: PDFDocument, refs: PDFRef[]) => doc.context.register(doc.context.obj({ Kids: refs }));

describe("reading embedded files", () => {
  it("walks kids depth first, visits each indirect kid once and skips broken entries", async () => {
    const doc = await withTree((d, fileEntry) => {
      const a = leaf(d, [["a.txt", fileEntry("a.txt", "A")], ["broken", d.context.obj({ EF: {} })]]);
      const b = leaf(d, [["b.txt", fileEntry("b.txt", "B")]]);
      const inner = d.context.register(d.context.obj({}));
      d.context.assign(inner, d.context.obj({ Kids: [b, inner, a] })); // a cycle back to itself
      const notAString = d.context.register(d.context.obj({ Names: [PDFNumber.of(3), fileEntry("x", "X")] }));
      return d.context.obj({ Kids: [a, inner, notAString, leaf(d, [["c.txt", fileEntry("c.txt", "C")]])] });
    });
    expect(filesOf(doc)).toEqual([
      { name: "a.txt", text: "A" },
      { name: "b.txt", text: "B" },
      { name: "c.txt", text: "C" },
    ]);
    expect(filesOf(doc, { ...LIMITS, maxFiles: 2 }).map((f) => f.name)).toEqual(["a.txt", "b.txt"]);
  });

  it("yields nothing for a missing or malformed tree", async () => {
    expect(filesOf(await PDFDocument.create())).toEqual([]);
    const broken = await withTree((d) => d.context.obj({ Kids: PDFNumber.of(4) }));
    expect(filesOf(broken)).toEqual([]);
  });

  it("stops a tree nested deeper than the limit without exhausting the stack", async () => {
    const doc = await withTree((d, fileEntry) => {
      let node = leaf(d, [["deep.txt", fileEntry("deep.txt", "D")]]);
      for (let i = 0; i < 50_000; i++) node = kids(d, [node]);
      return node;
    });
    expect(() => readEmbeddedFiles(doc, LIMITS)).toThrow(EmbeddedFileLimitError);
  });

  it("refuses files that decode to more than the size budget, a compression bomb among them", async () => {
    const doc = await withTree((d) => {
      const ctx = d.context;
      const bomb = ctx.register(PDFRawStream.of(ctx.obj({ Filter: "FlateDecode" }), deflateSync(new Uint8Array(8 << 20))));
      return leaf(d, [["bomb.bin", ctx.obj({ EF: { F: bomb } })]]);
    });
    let error: unknown;
    try {
      readEmbeddedFiles(doc, { ...LIMITS, maxTotalBytes: 1 << 20 });
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(EmbeddedFileLimitError);
    expect((error as EmbeddedFileLimitError).limit).toBe("size");
    expect(readEmbeddedFiles(doc, { ...LIMITS, maxTotalBytes: 8 << 20 })[0].bytes.length).toBe(8 << 20);
  });
});

describe("combinePdfs", () => {
  it("keeps every page in order and the first 200 embedded files", async () => {
    const attachments = (p: string) => Array.from({ length: 150 }, (_, i) => ({ name: `${p}${i}.txt`, bytes: text(`${p}${i}`) }));
    const one = await makePdf({ pages: 2, attachments: attachments("a") }, "a");
    const two = await makePdf({ pages: 3, attachments: attachments("b") }, "b");
    const out = await loadPdf(await combinePdfs([{ name: "one.pdf", bytes: one }, { name: "two.pdf", bytes: two }]));
    expect(pageTags(out)).toEqual(["a1", "a2", "b1", "b2", "b3"]);
    const files = filesOf(out);
    expect(files).toHaveLength(200);
    expect(files[0]).toEqual({ name: "a0.txt", text: "a0" });
    expect(files[199]).toEqual({ name: "b49.txt", text: "b49" });
  });

  it("gives clashing attachment names a counter before the extension", async () => {
    const src = await makePdf({ attachments: [{ name: "a.txt", bytes: text("1") }, { name: ".env", bytes: text("2") }] });
    const out = await loadPdf(await combinePdfs([{ name: "x.pdf", bytes: src }, { name: "y.pdf", bytes: src }]));
    expect(filesOf(out).map((f) => f.name).sort()).toEqual([".env", ".env (2)", "a (2).txt", "a.txt"]);
    const names = new UniqueNames();
    expect(["", "", "t.tar.gz", "t.tar.gz", "a (2).txt", "a.txt", "a.txt"].map((n) => names.take(n))).toEqual([
      "Untitled", "Untitled (2)", "t.tar.gz", "t.tar (2).gz", "a (2).txt", "a.txt", "a (3).txt",
    ]);
  });

  it("saves an empty combination without adding a page", async () => {
    expect((await loadPdf(await combinePdfs([]))).getPageCount()).toBe(0);
  });

  it("loads an encrypted source through the decrypt function, and names it when that is impossible", async () => {
    const locked = await makePdf({ pages: 1, encrypted: true });
    const plain = await makePdf({ pages: 2 }, "d");
    const sources = [{ name: "/home/u/Locked.pdf", bytes: locked }];
    const out = await loadPdf(await combinePdfs(sources, async () => plain));
    expect(pageTags(out)).toEqual(["d1", "d2"]);
    const message = '"Locked.pdf" is password-protected. Open it and enter its password first, then try again.';
    for (const decrypt of [undefined, () => Promise.reject("NEEDS_PASSWORD")]) {
      const failure = combinePdfs(sources, decrypt);
      await expect(failure).rejects.toBeInstanceOf(UserFacingError);
      await expect(failure).rejects.toThrow(message);
    }
  });

  it("names a source that is not a PDF, or whose attachments are nested too deeply", async () => {
    await expect(combinePdfs([{ name: "C:\\notes.pdf", bytes: text("hello") }])).rejects.toThrow(
      '"notes.pdf" isn\'t a valid PDF and couldn\'t be combined.',
    );
    const deep = await withTree((d, fileEntry) => {
      let node = leaf(d, [["deep.txt", fileEntry("deep.txt", "D")]]);
      for (let i = 0; i < 40; i++) node = kids(d, [node]);
      return node;
    });
    const deepBytes = await deep.save();
    await expect(combinePdfs([{ name: "deep.pdf", bytes: deepBytes }, { name: "plain.pdf", bytes: await makePdf() }])).rejects.toThrow(
      '"deep.pdf" has attachments nested too deeply to combine.',
    );
  });
});

describe("combining filled forms", () => {
  // A form with a text field on each of two pages and a check box, filled in.
  async function filledForm(prefix: string, values: Record<string, string>) {
    const doc = await PDFDocument.create();
    const form = doc.getForm();
    const pages = [doc.addPage([612, 792]), doc.addPage([612, 792])];
    for (const [i, [name, value]] of Object.entries(values).entries()) {
      const field = form.createTextField(name);
      field.setText(value);
      field.addToPage(pages[i % 2], { x: 50, y: 700, width: 200, height: 24 });
    }
    const box = form.createCheckBox(`${prefix}agree`);
    box.addToPage(pages[0], { x: 300, y: 700, width: 16, height: 16 });
    box.check();
    return doc.save();
  }

  it("keeps each source's fields with their values, names kept apart, widgets on their own copied pages", async () => {
    const a = await filledForm("a.", { name: "Ada Lovelace", city: "London" });
    const b = await filledForm("b.", { name: "Grace Hopper", zip: "10001" });
    const out = await loadPdf(await combinePdfs([{ name: "a.pdf", bytes: a }, { name: "b.pdf", bytes: b }]));
    const fields = out.getForm().getFields().map((f) => {
      const value = f instanceof PDFTextField ? f.getText() : f instanceof PDFCheckBox ? f.isChecked() : null;
      return [f.getName(), value];
    });
    expect(fields).toEqual([
      ["name", "Ada Lovelace"],
      ["city", "London"],
      ["a.agree", true],
      ["name (2)", "Grace Hopper"],
      ["zip", "10001"],
      ["b.agree", true],
    ]);
    // Every widget points at a page of the result that lists it.
    const pages = out.getPages();
    expect(pages).toHaveLength(4);
    for (const field of out.getForm().getFields()) {
      for (const widget of field.acroField.getWidgets()) {
        const page = widget.P();
        const onPage = pages.find((p) => p.ref === page);
        expect(onPage, field.getName()).toBeDefined();
        expect(onPage!.node.Annots()?.asArray().some((r) => out.context.lookup(r) === widget.dict)).toBe(true);
      }
    }
    // No stray copies of pages came along through the widgets.
    const pageObjects = out.context.enumerateIndirectObjects().filter(([, o]) => o instanceof PDFDict && o.get(PDFName.of("Type")) === PDFName.of("Page"));
    expect(pageObjects).toHaveLength(4);
  });
});

describe("combining keeps the first file's identity", () => {
  it("takes its information, language, viewer preferences and output intents, and no other file's", async () => {
    const made = async (title: string, lang: string) => {
      const doc = await PDFDocument.create({ updateMetadata: false });
      doc.addPage([200, 200]);
      doc.setTitle(title);
      doc.setAuthor(`${title} author`);
      doc.setProducer(`${title} producer`);
      const ctx = doc.context;
      const profile = ctx.register(ctx.flateStream("profile of " + title, { N: 3 }));
      doc.catalog.set(PDFName.of("Lang"), PDFString.of(lang));
      doc.catalog.set(PDFName.of("ViewerPreferences"), ctx.obj({ DisplayDocTitle: true, Direction: title === "First" ? "L2R" : "R2L" }));
      doc.catalog.set(PDFName.of("OutputIntents"), ctx.obj([ctx.obj({ Type: "OutputIntent", S: "GTS_PDFA1", OutputConditionIdentifier: PDFString.of(`${title} sRGB`), DestOutputProfile: profile })]));
      return doc.save();
    };
    const bytes = await combinePdfs([{ name: "first.pdf", bytes: await made("First", "fr-CA") }, { name: "second.pdf", bytes: await made("Second", "ja") }]);
    const dir = mkdtempSync(join(tmpdir(), "qv-identity-"));
    const path = join(dir, "out.pdf");
    writeFileSync(path, bytes);
    const info = execFileSync("pdfinfo", [path], { encoding: "utf8" });
    expect(info).toMatch(/Title:\s+First\n/);
    expect(info).toMatch(/Author:\s+First author\n/);
    expect(info).toMatch(/Producer:\s+First producer\n/);
    const objects = JSON.parse(execFileSync("qpdf", ["--json=2", "--json-key=qpdf", path], { encoding: "utf8" })).qpdf[1];
    const value = (ref: string) => objects[`obj:${ref}`].value;
    const catalog = value(objects.trailer.value["/Root"]);
    expect(catalog["/Lang"]).toBe("u:fr-CA");
    expect(catalog["/ViewerPreferences"]).toEqual({ "/DisplayDocTitle": true, "/Direction": "/L2R" });
    const [intent] = catalog["/OutputIntents"];
    expect(intent["/OutputConditionIdentifier"]).toBe("u:First sRGB");
    rmSync(dir, { recursive: true, force: true });
  });
});

describe("combining files as the viewer shows them", () => {
  const work = mkdtempSync(join(tmpdir(), "qv-combine-"));
  const pdfsig = (bytes: Uint8Array) => {
    const path = join(work, `sig${Math.random().toString(36).slice(2)}.pdf`);
    writeFileSync(path, bytes);
    try {
      return execFileSync("pdfsig", [path], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch (e) {
      return String((e as { stdout?: string }).stdout ?? "");
    }
  };

  const qpdf = (args: string[], bytes: Uint8Array) => {
    const input = join(work, `in${Math.random().toString(36).slice(2)}.pdf`);
    const output = `${input}.out.pdf`;
    writeFileSync(input, bytes);
    execFileSync("qpdf", [...args, input, output]);
    return new Uint8Array(readFileSync(output));
  };
  const qpdfEncrypted = (bytes: Uint8Array) => qpdf(["--encrypt", "", "owner", "256", "--modify=none", "--"], bytes);
  const qpdfDecrypted = (bytes: Uint8Array) => qpdf(["--decrypt"], bytes);
  afterAll(() => rmSync(work, { recursive: true, force: true }));

  it("asks before combining signed files, and leaves their fields unsigned", async () => {
    const signed = await makeSignedPdf();
    expect(pdfsig(signed)).toContain("Signature Field Name: Approval");
    const sources = [{ name: "/d/plain.pdf", bytes: await makePdf({}, "a") }, { name: "/d/contract.pdf", bytes: signed }];
    const asked: string[][] = [];
    await expect(combinePdfs(sources, { confirmSignatureLoss: async (names) => (asked.push(names), false) })).rejects.toBeInstanceOf(CombineDeclined);
    expect(asked).toEqual([["contract.pdf"]]);
    const bytes = await combinePdfs(sources, { confirmSignatureLoss: async () => true });
    // poppler finds the field unsigned, where it found a signature that would now be invalid.
    expect(pdfsig(bytes)).toMatch(/Signature Field Name: Approval\s+The signature form field is not signed\./);
    const out = await loadPdf(bytes);
    const field = out.getForm().getFields().find((f) => f.getName() === "Approval")!;
    expect(field.acroField.dict.has(PDFName.of("V"))).toBe(false);
    expect(field.acroField.getWidgets()[0].dict.has(PDFName.of("AP"))).toBe(false);
    expect(out.catalog.lookup(PDFName.of("AcroForm"), PDFDict).has(PDFName.of("SigFlags"))).toBe(false);
    // No signature value is left in the file at all.
    expect(Buffer.from(bytes).includes("/ByteRange")).toBe(false);
    // One signed file alone is itself, its signature kept, even behind a
    // permissions password that a decrypted copy would lose it to.
    expect(await combinePdfs([sources[1]], { confirmSignatureLoss: async () => false })).toBe(signed);
    const locked = qpdfEncrypted(signed);
    const decrypt = async (b: Uint8Array) => qpdfDecrypted(b);
    expect(await combinePdfs([{ name: "contract.pdf", bytes: locked }], { decrypt })).toBe(locked);
    const plainLocked = qpdfEncrypted(await makePdf({}, "p"));
    expect(await combinePdfs([{ name: "p.pdf", bytes: plainLocked }], { decrypt })).not.toBe(plainLocked);
  });

  it("takes a file the PDF library refuses from the viewer's copy, and names one neither reads", async () => {
    // One page, then a stream that runs into the cross-reference table
    // without ending: the viewer reads past it, the PDF library does not.
    const broken = new Uint8Array(readFileSync(join(__dirname, "testdata/endless-stream.pdf")));
    await expect(PDFDocument.load(broken)).rejects.toThrow();
    const copies: number[] = [];
    const asShown = async (bytes: Uint8Array) => {
      copies.push(bytes.length);
      return makePdf({ pages: 1 }, "shown");
    };
    const out = await loadPdf(await combinePdfs([{ name: "a.pdf", bytes: await makePdf({}, "a") }, { name: "broken.pdf", bytes: broken }], { asShown }));
    expect(pageTags(out)).toEqual(["a1", "shown1"]);
    expect(copies).toEqual([broken.length]);
    // Alone it is handed back as it is, once the viewer has read it.
    expect(await combinePdfs([{ name: "broken.pdf", bytes: broken }], { asShown })).toBe(broken);
    const refused = combinePdfs([{ name: "a.pdf", bytes: broken }, { name: "b.pdf", bytes: broken }], {
      asShown: () => Promise.reject(new Error("the document does not read: no objects found")),
    });
    await expect(refused).rejects.toBeInstanceOf(UserFacingError);
    await expect(refused).rejects.toThrow('"a.pdf" isn\'t a valid PDF and couldn\'t be combined.');
  });
});
