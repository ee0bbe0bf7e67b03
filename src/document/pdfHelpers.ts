// Small whole-document helpers over the PDF library.

import { EncryptedPDFError, PDFDict, PDFDocument, PDFName, PDFNull, PDFNumber, type LoadOptions, type SaveOptions } from "pdf-lib";
import { normalizeRotation, type QuarterRotation } from "./pageSpace";

// Whether the Encrypt dictionary leaves strings and streams plain (/StmF and
// /StrF /Identity), so that only embedded files are encrypted.
function encryptsOnlyAttachments(doc: PDFDocument): boolean {
  const encrypt = doc.context.lookup(doc.context.trailerInfo.Encrypt);
  if (!(encrypt instanceof PDFDict)) return false;
  const v = encrypt.lookup(PDFName.of("V"));
  if (!(v instanceof PDFNumber) || v.asNumber() < 4) return false;
  const plain = (key: string) => {
    const name = encrypt.lookup(PDFName.of(key));
    return name === undefined || name === PDFName.of("Identity");
  };
  return plain("StmF") && plain("StrF");
}

// Loads a document for the library. One whose encryption guards only its
// attachments loads with that encryption kept as it is (its attachments are
// copied as stored); any other encrypted one is refused.
export async function loadPdf(bytes: Uint8Array, options?: LoadOptions): Promise<PDFDocument> {
  const doc = await PDFDocument.load(bytes, { ...options, ignoreEncryption: true });
  if (doc.isEncrypted && !encryptsOnlyAttachments(doc)) throw new EncryptedPDFError();
  return doc;
}

// The document's bytes as the engine can read them: the library writes a null
// indirect object into an object stream, which the engine's reader cannot
// find there, so such objects are left out (a reference to an absent object
// reads as null alike).
export async function savePdf(doc: PDFDocument, options?: SaveOptions): Promise<Uint8Array> {
  for (const [ref, obj] of doc.context.enumerateIndirectObjects()) {
    if (obj === PDFNull) doc.context.delete(ref);
  }
  return doc.save(options);
}

// A new PDF holding copies of the pages, in ascending page order.
export async function extractPagesToPdf(bytes: Uint8Array, indices: readonly number[]): Promise<Uint8Array> {
  const src = await loadPdf(bytes);
  const out = await PDFDocument.create();
  const sorted = [...new Set(indices)].sort((a, b) => a - b);
  for (const page of await out.copyPages(src, sorted)) out.addPage(page);
  return savePdf(out, { addDefaultPage: false });
}

export async function pageIndicesOf(bytes: Uint8Array): Promise<number[]> {
  return (await loadPdf(bytes)).getPageIndices();
}

export interface PageBoxInfo {
  widthPts: number;
  heightPts: number;
  rotationDeg: QuarterRotation;
}

// Crop-box size (media box when none) and normalised rotation per page.
export async function readPageBoxes(bytes: Uint8Array, indices: readonly number[]): Promise<PageBoxInfo[]> {
  const doc = await loadPdf(bytes);
  return indices.map((i) => {
    const page = doc.getPage(i);
    const box = page.getCropBox();
    return { widthPts: box.width, heightPts: box.height, rotationDeg: normalizeRotation(page.getRotation().angle) };
  });
}
