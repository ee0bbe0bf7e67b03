// A stand-in for the engine's document commands over the fake bridge. A text
// edit or recognised-text layer is mimicked by setting the document's title,
// so tests can see which bytes the engine received and what came back.

import { PDFDocument } from "pdf-lib";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { stubImageToPdf } from "./pdfs";

export interface FakeEngine extends FakeBridge {
  open: Map<number, Uint8Array>;
  reloaded: Map<number, Uint8Array>;
  files: Map<string, Uint8Array>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function withTitle(bytes: Uint8Array, title: string): Promise<number[]> {
  const doc = await PDFDocument.load(bytes);
  doc.setTitle(title);
  return Array.from(await doc.save());
}

// The DocInfo the engine would answer for these bytes.
export async function info(docId: number, bytes: Uint8Array) {
  const doc = await PDFDocument.load(bytes);
  return {
    doc_id: docId,
    page_count: doc.getPageCount(),
    page_sizes: doc.getPages().map((p) => ({ width_pts: p.getWidth(), height_pts: p.getHeight() })),
  };
}

export function installFakeEngine(firstTempId = 100): FakeEngine {
  let nextId = firstTempId;
  const open = new Map<number, Uint8Array>();
  const reloaded = new Map<number, Uint8Array>();
  const files = new Map<string, Uint8Array>();
  const bridge = installFakeBridge({
    read_document_bytes: (a) => {
      const bytes = files.get(a.path as string);
      if (!bytes) throw "No such file or directory (os error 2)";
      return bytes;
    },
    decrypt_document_bytes: (a) => a.bytes,
    image_to_pdf: (a) => stubImageToPdf(a.bytes as Uint8Array),
    open_document_bytes: async (a) => {
      const id = nextId++;
      open.set(id, a.bytes as Uint8Array);
      return info(id, a.bytes as Uint8Array);
    },
    close_document: (a) => {
      open.delete(a.docId as number);
      return null;
    },
    apply_text_edit: async (a) => {
      const bytes = open.get(a.docId as number);
      if (!bytes) throw `unknown doc_id ${a.docId}`;
      const out = await withTitle(bytes, `text:${a.newText}`);
      return { overflow: false, written_height_pts: 10, written_width_pts: 50, doc_info: await info(a.docId as number, bytes), bytes: out };
    },
    apply_ocr_lines: async (a) => {
      const bytes = open.get(a.docId as number);
      if (!bytes) throw `unknown doc_id ${a.docId}`;
      const lines = a.lines as { text: string }[];
      const out = await withTitle(bytes, `ocr:${lines.map((l) => l.text).join("|")}`);
      return { applied_count: lines.length, doc_info: await info(a.docId as number, bytes), bytes: out };
    },
    reload_document: async (a) => {
      reloaded.set(a.docId as number, a.bytes as Uint8Array);
      return info(a.docId as number, a.bytes as Uint8Array);
    },
  });
  return Object.assign(bridge, { open, reloaded, files });
}
