// Page-structure edits: delete, rotate, move, insert, replace, crop, labels.

import { degrees, PDFHexString, PDFName, PDFNumber, type PDFDocument, type PDFPage } from "pdf-lib";
import { loadPdf } from "./pdfHelpers";
import type { Margins, OpOfKind, PageLabelRange } from "./ops";
import { normalizeRotation, type QuarterRotation } from "./pageSpace";

export function deletePage(doc: PDFDocument, op: OpOfKind<"deletePage">): void {
  doc.removePage(op.index);
}

export function rotatePage(doc: PDFDocument, op: OpOfKind<"rotatePage">): void {
  const page = doc.getPage(op.index);
  const current = normalizeRotation(page.getRotation().angle);
  page.setRotation(degrees(normalizeRotation(current + 90 * op.quarterTurns)));
}

export function movePage(doc: PDFDocument, op: OpOfKind<"movePage">): void {
  const page = doc.getPage(op.from);
  doc.removePage(op.from);
  doc.insertPage(op.to, page);
}

async function copySourcePages(doc: PDFDocument, srcBytes: Uint8Array, indices?: number[]): Promise<PDFPage[]> {
  const src = await loadPdf(srcBytes);
  return doc.copyPages(src, indices ?? src.getPageIndices());
}

export async function insertPages(doc: PDFDocument, op: OpOfKind<"insertPages">): Promise<void> {
  const copies = await copySourcePages(doc, op.srcBytes, op.indices);
  copies.forEach((page, k) => doc.insertPage(op.at + k, page));
}

export async function replacePages(doc: PDFDocument, op: OpOfKind<"replacePages">): Promise<void> {
  const pageCount = doc.getPageCount();
  if (op.count < 1) throw new Error(`Can't replace ${op.count} pages — choose at least 1.`);
  if (op.at + op.count > pageCount) {
    throw new Error(
      `Can't replace pages ${op.at + 1}-${op.at + op.count} — the document only has ${pageCount} pages.`,
    );
  }
  const copies = await copySourcePages(doc, op.srcBytes, op.indices);
  copies.forEach((page, k) => doc.insertPage(op.at + k, page));
  for (let i = 0; i < op.count; i++) doc.removePage(op.at + copies.length);
}

// The user's margins (as the page is seen) on the sides of the unrotated box.
export function marginsOnUnrotatedBox(m: Margins, rotation: QuarterRotation): Margins {
  switch (rotation) {
    case 0:
      return { ...m };
    case 90:
      return { top: m.right, right: m.bottom, bottom: m.left, left: m.top };
    case 180:
      return { top: m.bottom, right: m.left, bottom: m.top, left: m.right };
    case 270:
      return { top: m.left, right: m.top, bottom: m.right, left: m.bottom };
  }
}

export function cropPages(doc: PDFDocument, op: OpOfKind<"cropPages">): void {
  for (const index of op.indices) {
    const page = doc.getPage(index);
    const box = page.getCropBox();
    const m = marginsOnUnrotatedBox(op.marginsPts, normalizeRotation(page.getRotation().angle));
    const width = box.width - m.left - m.right;
    const height = box.height - m.top - m.bottom;
    if (!(width >= 1 && height >= 1)) {
      throw new Error(
        `Can't crop page ${index + 1} — these margins leave less than 1pt (${width.toFixed(2)} x ${height.toFixed(2)}pt).`,
      );
    }
    page.setCropBox(box.x + m.left, box.y + m.bottom, width, height);
  }
}

const LABEL_STYLE_NAMES: Record<string, string | undefined> = {
  decimal: "D",
  roman_upper: "R",
  roman_lower: "r",
  alpha_upper: "A",
  alpha_lower: "a",
  none: undefined,
};

export function normalizeLabelRanges(ranges: readonly PageLabelRange[]): PageLabelRange[] {
  const sorted = [...ranges].sort((a, b) => a.startIndex - b.startIndex);
  if (sorted.length === 0 || sorted[0].startIndex !== 0) sorted.unshift({ startIndex: 0, style: "decimal" });
  return sorted;
}

export function setPageLabels(doc: PDFDocument, op: OpOfKind<"setPageLabels">): void {
  const ctx = doc.context;
  const nums = [];
  for (const range of normalizeLabelRanges(op.ranges)) {
    if (!Object.hasOwn(LABEL_STYLE_NAMES, range.style)) throw new Error(`unknown page label style: ${String(range.style)}`);
    const label = ctx.obj({});
    label.set(PDFName.of("St"), PDFNumber.of(range.startAt ?? 1));
    const style = LABEL_STYLE_NAMES[range.style];
    if (style) label.set(PDFName.of("S"), PDFName.of(style));
    if (range.prefix) label.set(PDFName.of("P"), PDFHexString.fromText(range.prefix));
    nums.push(PDFNumber.of(range.startIndex), label);
  }
  doc.catalog.set(PDFName.of("PageLabels"), ctx.obj({ Nums: nums }));
}
