// Builders of small real PDFs for tests, and readers of what edits wrote.

import { deflateSync } from "node:zlib";
import {
  decodePDFRawStream,
  PDFArray,
  PDFContentStream,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFRawStream,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFPage,
} from "pdf-lib";

export interface PageOptions {
  size?: [number, number];
  mediaBox?: [number, number, number, number]; // x, y, width, height
  cropBox?: [number, number, number, number];
  rotate?: number;
  content?: string; // raw content operators
}

export interface PdfOptions {
  pages?: number | PageOptions[];
  treeRotate?: number; // /Rotate on the page tree, inherited by pages without one
  attachments?: { name: string; bytes: Uint8Array }[];
  textFields?: string[];
  checkBoxes?: string[];
  encrypted?: boolean; // marked encrypted, so the PDF library refuses to load it
}

const TAG = PDFName.of("TestTag");

function box(ctx: PDFDocument["context"], b: [number, number, number, number]) {
  return ctx.obj([b[0], b[1], b[0] + b[2], b[1] + b[3]]);
}

// A PDF whose pages carry a tag ("p1", "p2", …) that survives copying.
export async function makePdf(options: PdfOptions = {}, tagPrefix = "p"): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const pages: PageOptions[] = typeof options.pages === "number"
    ? Array.from({ length: options.pages }, () => ({}))
    : options.pages ?? [{}];
  pages.forEach((p, i) => {
    const page = doc.addPage(p.size ?? [612, 792]);
    if (p.mediaBox) page.node.set(PDFName.MediaBox, box(ctx, p.mediaBox));
    if (p.cropBox) page.node.set(PDFName.of("CropBox"), box(ctx, p.cropBox));
    if (p.rotate !== undefined) page.node.set(PDFName.of("Rotate"), PDFNumber.of(p.rotate));
    if (p.content !== undefined) {
      page.node.set(PDFName.of("Contents"), ctx.register(ctx.flateStream(p.content)));
    }
    page.node.set(TAG, PDFString.of(`${tagPrefix}${i + 1}`));
  });
  if (options.treeRotate !== undefined) {
    doc.catalog.Pages().set(PDFName.of("Rotate"), PDFNumber.of(options.treeRotate));
  }
  for (const a of options.attachments ?? []) await doc.attach(a.bytes, a.name);
  if (options.textFields?.length || options.checkBoxes?.length) {
    const form = doc.getForm();
    const first = doc.getPage(0);
    options.textFields?.forEach((name, i) => form.createTextField(name).addToPage(first, { x: 50, y: 700 - 40 * i, width: 200, height: 24 }));
    options.checkBoxes?.forEach((name, i) => form.createCheckBox(name).addToPage(first, { x: 300, y: 700 - 40 * i, width: 16, height: 16 }));
  }
  if (options.encrypted) {
    ctx.trailerInfo.Encrypt = ctx.register(ctx.obj({ Filter: PDFName.of("Standard"), V: 2, R: 3 }));
    return doc.save({ useObjectStreams: false });
  }
  return doc.save();
}

export function loadPdf(bytes: Uint8Array): Promise<PDFDocument> {
  return PDFDocument.load(bytes);
}

export function pageTags(doc: PDFDocument): string[] {
  return doc.getPages().map((p) => {
    const t = p.node.get(TAG);
    return t instanceof PDFString ? t.decodeText() : "?";
  });
}

// ---- reading page content back ----

type M = [number, number, number, number, number, number];
const IDENTITY: M = [1, 0, 0, 1, 0, 0];

// m1 applied first, then m2.
function multiply(m1: M, m2: M): M {
  return [
    m1[0] * m2[0] + m1[1] * m2[2],
    m1[0] * m2[1] + m1[1] * m2[3],
    m1[2] * m2[0] + m1[3] * m2[2],
    m1[2] * m2[1] + m1[3] * m2[3],
    m1[4] * m2[0] + m1[5] * m2[2] + m2[4],
    m1[4] * m2[1] + m1[5] * m2[3] + m2[5],
  ];
}

function apply(m: M, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PaintedPath {
  bounds: Bounds; // user space
  paint: "fill" | "stroke" | "both";
  fill: number[];
  stroke: number[];
  lineWidth: number;
}

export interface ShownText {
  text: string;
  x: number; // origin in user space
  y: number;
  size: number;
  font: string;
}

export interface PageMarks {
  paths: PaintedPath[];
  texts: ShownText[];
  images: Bounds[];
  unbalancedQ: boolean; // a Q without its q
  finalDepth: number; // q left open at the end
}

function boundsOf(points: [number, number][]): Bounds {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

function streamText(stream: PDFStream): string {
  const bytes = stream instanceof PDFRawStream ? decodePDFRawStream(stream).decode()
    : stream instanceof PDFContentStream ? stream.getUnencodedContents() : stream.getContents();
  return Array.from(bytes, (b) => String.fromCharCode(b)).join("");
}

export function pageContentText(page: PDFPage): string {
  const ctx = page.doc.context;
  const contents = page.node.get(PDFName.of("Contents"));
  const resolved = contents instanceof PDFRef ? ctx.lookup(contents) : contents;
  const streams: PDFStream[] = [];
  if (resolved instanceof PDFStream) streams.push(resolved);
  else if (resolved instanceof PDFArray) {
    for (let i = 0; i < resolved.size(); i++) streams.push(resolved.lookup(i, PDFStream) as PDFStream);
  }
  return streams.map(streamText).join("\n");
}

type Token = number | string | { name: string } | { str: string } | "[" | "]" | "<<" | ">>";

function* tokens(src: string): Generator<{ op: string } | { operand: Token }> {
  let i = 0;
  const ws = /[\s\0]/;
  while (i < src.length) {
    const c = src[i];
    if (ws.test(c)) { i++; continue; }
    if (c === "%") { while (i < src.length && src[i] !== "\n" && src[i] !== "\r") i++; continue; }
    if (c === "(") {
      let depth = 1, s = "";
      i++;
      while (i < src.length && depth > 0) {
        const ch = src[i++];
        if (ch === "\\") { s += src[i++] ?? ""; continue; }
        if (ch === "(") depth++;
        if (ch === ")" && --depth === 0) break;
        s += ch;
      }
      yield { operand: { str: s } };
      continue;
    }
    if (c === "<" && src[i + 1] === "<") { i += 2; yield { operand: "<<" }; continue; }
    if (c === ">" && src[i + 1] === ">") { i += 2; yield { operand: ">>" }; continue; }
    if (c === "<") {
      const end = src.indexOf(">", i);
      const hex = src.slice(i + 1, end).replace(/\s/g, "");
      let s = "";
      for (let k = 0; k < hex.length; k += 2) s += String.fromCharCode(parseInt(hex.slice(k, k + 2).padEnd(2, "0"), 16));
      i = end + 1;
      yield { operand: { str: s } };
      continue;
    }
    if (c === "[" || c === "]") { i++; yield { operand: c }; continue; }
    const m = /^[^\s\0()<>[\]{}/%]+/.exec(src.slice(i)) ?? [c];
    if (c === "/") {
      const n = /^\/[^\s\0()<>[\]{}/%]*/.exec(src.slice(i))![0];
      i += n.length;
      yield { operand: { name: n.slice(1) } };
      continue;
    }
    i += m[0].length;
    const num = Number(m[0]);
    if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(m[0]) && !Number.isNaN(num)) yield { operand: num };
    else yield { op: m[0] };
  }
}

// Interprets a page's content: where paths, text and images land in user space.
export function pageMarks(page: PDFPage): PageMarks {
  const marks: PageMarks = { paths: [], texts: [], images: [], unbalancedQ: false, finalDepth: 0 };
  type State = { ctm: M; fill: number[]; stroke: number[]; lineWidth: number; font: string; size: number; leading: number };
  let gs: State = { ctm: IDENTITY, fill: [0], stroke: [0], lineWidth: 1, font: "", size: 0, leading: 0 };
  const stack: State[] = [];
  let path: [number, number][] = [];
  let tm: M = IDENTITY;
  let lm: M = IDENTITY;
  let operands: Token[] = [];
  const nums = () => operands.filter((o): o is number => typeof o === "number");
  const addPoint = (x: number, y: number) => path.push(apply(gs.ctm, x, y));
  const paint = (kind: PaintedPath["paint"]) => {
    if (path.length) marks.paths.push({ bounds: boundsOf(path), paint: kind, fill: gs.fill, stroke: gs.stroke, lineWidth: gs.lineWidth });
    path = [];
  };
  const show = (text: string) => {
    const [x, y] = apply(multiply(tm, gs.ctm), 0, 0);
    marks.texts.push({ text, x, y, size: gs.size, font: gs.font });
  };
  const nextLine = (tx: number, ty: number) => {
    lm = multiply([1, 0, 0, 1, tx, ty], lm);
    tm = lm;
  };
  for (const t of tokens(pageContentText(page))) {
    if ("operand" in t) { operands.push(t.operand); continue; }
    const n = nums();
    switch (t.op) {
      case "q": stack.push({ ...gs }); break;
      case "Q": if (stack.length) gs = stack.pop()!; else marks.unbalancedQ = true; break;
      case "cm": gs.ctm = multiply(n as M, gs.ctm); break;
      case "w": gs.lineWidth = n[0]; break;
      case "rg": case "g": case "k": gs.fill = n; break;
      case "RG": case "G": case "K": gs.stroke = n; break;
      case "m": case "l": addPoint(n[0], n[1]); break;
      case "c": addPoint(n[4], n[5]); addPoint(n[0], n[1]); addPoint(n[2], n[3]); break;
      case "v": case "y": addPoint(n[0], n[1]); addPoint(n[2], n[3]); break;
      case "re": addPoint(n[0], n[1]); addPoint(n[0] + n[2], n[1] + n[3]); break;
      case "f": case "F": case "f*": paint("fill"); break;
      case "S": case "s": paint("stroke"); break;
      case "B": case "B*": case "b": case "b*": paint("both"); break;
      case "n": path = []; break;
      case "BT": tm = IDENTITY; lm = IDENTITY; break;
      case "Tf": gs.font = (operands[0] as { name: string }).name; gs.size = n[0]; break;
      case "TL": gs.leading = n[0]; break;
      case "Tm": tm = n as M; lm = n as M; break;
      case "Td": nextLine(n[0], n[1]); break;
      case "TD": gs.leading = -n[1]; nextLine(n[0], n[1]); break;
      case "T*": nextLine(0, -gs.leading); break;
      case "Tj": show((operands[0] as { str: string }).str); break;
      case "'": nextLine(0, -gs.leading); show((operands[0] as { str: string }).str); break;
      case "TJ": show(operands.filter((o): o is { str: string } => typeof o === "object" && "str" in o).map((o) => o.str).join("")); break;
      case "Do": marks.images.push(boundsOf([apply(gs.ctm, 0, 0), apply(gs.ctm, 1, 0), apply(gs.ctm, 0, 1), apply(gs.ctm, 1, 1)])); break;
    }
    operands = [];
  }
  marks.finalDepth = stack.length;
  return marks;
}

export function roundBounds(b: Bounds, digits = 2): Bounds {
  const r = (v: number) => Number(v.toFixed(digits)) + 0;
  return { x: r(b.x), y: r(b.y), width: r(b.width), height: r(b.height) };
}

export function catalogDict(doc: PDFDocument, key: string): PDFDict | undefined {
  return doc.catalog.lookupMaybe(PDFName.of(key), PDFDict);
}

function fromBase64(s: string): Uint8Array {
  return Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
}

// The same bytes as a view at an offset into a larger buffer, as bridge
// replies are.
export function viewAtOffset(bytes: Uint8Array): Uint8Array {
  const buffer = new Uint8Array(bytes.length + 40);
  buffer.set(bytes, 26);
  return buffer.subarray(26, 26 + bytes.length);
}

// 1 × 1 PNG and 2 × 2 JPEG images.
export const TINY_PNG = fromBase64(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
);
export const TINY_JPEG = fromBase64(
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAACAAIDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABgj/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCdABykX//Z",
);

// A real greyscale PNG of the given size, every pixel mid-grey.
export function greyPng(width: number, height: number): Uint8Array {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  const bytes = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return Uint8Array.from(bytes);
}

// Stands in for the back end's image_to_pdf on PNG bytes: one page of the
// picture's size (a pixel a point, fitted to Letter), drawn by the real pdf-lib.
export async function stubImageToPdf(png: Uint8Array): Promise<Uint8Array> {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  if (png.length < 24 || view.getUint32(12) !== 0x49484452) throw new Error("This image could not be read — it may be corrupted or in an unsupported format.");
  const [w, h] = [view.getUint32(16), view.getUint32(20)];
  const s = w <= 612 && h <= 792 ? 1 : Math.min(612 / w, 792 / h);
  const doc = await PDFDocument.create();
  const page = doc.addPage([w * s, h * s]);
  page.drawImage(await doc.embedPng(png.slice()), { x: 0, y: 0, width: w * s, height: h * s });
  return doc.save();
}

// A page with a signature field holding a signature value (its bytes are
// no real signature, which pdfsig reads all the same).
export async function makeSignedPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const page = doc.addPage([300, 300]);
  const look = ctx.register(ctx.stream("0 0 1 rg 0 0 100 30 re f", { Type: "XObject", Subtype: "Form", BBox: [0, 0, 100, 30] }));
  const value = ctx.register(
    ctx.obj({ Type: "Sig", Filter: "Adobe.PPKLite", SubFilter: "adbe.pkcs7.detached", ByteRange: [0, 10, 20, 30], Contents: PDFHexString.of("00".repeat(64)) }),
  );
  const field = ctx.register(
    ctx.obj({ FT: "Sig", T: PDFString.of("Approval"), V: value, Type: "Annot", Subtype: "Widget", Rect: [10, 10, 110, 40], P: page.ref, F: 4, AP: { N: look } }),
  );
  page.node.set(PDFName.of("Annots"), ctx.obj([field]));
  doc.catalog.set(PDFName.of("AcroForm"), ctx.obj({ Fields: [field], SigFlags: 3 }));
  return doc.save();
}

export { attachmentEncryptedPdf } from "../../e2e/support/attached.mjs";
