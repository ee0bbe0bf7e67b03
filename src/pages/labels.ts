// Page labels: the numbering styles, reading the /PageLabels number tree,
// and merging a new numbering into a document's ranges.

import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFString, type PDFDocument, type PDFObject } from "pdf-lib";
import { normalizeLabelRanges } from "../document";
import type { LabelStyle, PageLabelRange } from "../document/ops";
import { loadPdf } from "../document/pdfHelpers";

export const LABEL_STYLES: readonly LabelStyle[] = ["none", "decimal", "roman_upper", "roman_lower", "alpha_upper", "alpha_lower"];

const ROMAN: readonly [number, string][] = [
  [1000, "M"], [900, "CM"], [500, "D"], [400, "CD"], [100, "C"], [90, "XC"],
  [50, "L"], [40, "XL"], [10, "X"], [9, "IX"], [5, "V"], [4, "IV"], [1, "I"],
];

export function romanNumeral(n: number): string {
  if (!(n > 0)) return "";
  let rest = Math.floor(n);
  let out = "";
  for (const [value, letters] of ROMAN) {
    const times = Math.floor(rest / value);
    if (times > 0) {
      out += letters.repeat(times);
      rest -= times * value;
    }
  }
  return out;
}

export function alphaLabel(n: number): string {
  if (!(n > 0)) return "";
  const k = Math.floor(n) - 1;
  return String.fromCharCode(65 + (k % 26)).repeat(Math.floor(k / 26) + 1);
}

export function formatLabelNumber(style: LabelStyle, n: number): string {
  switch (style) {
    case "decimal":
      return String(n);
    case "roman_upper":
      return romanNumeral(n);
    case "roman_lower":
      return romanNumeral(n).toLowerCase();
    case "alpha_upper":
      return alphaLabel(n);
    case "alpha_lower":
      return alphaLabel(n).toLowerCase();
    default:
      return "";
  }
}

export function labelOfPage(range: PageLabelRange, page: number): string {
  const n = (range.startAt ?? 1) + (page - range.startIndex);
  return (range.prefix ?? "") + formatLabelNumber(range.style, n);
}

// The range each page belongs to: the one with the greatest start not after it.
function rangeIndexPerPage(ranges: readonly PageLabelRange[], pageCount: number): number[] {
  const out: number[] = [];
  let r = 0;
  for (let p = 0; p < pageCount; p++) {
    while (r + 1 < ranges.length && ranges[r + 1].startIndex <= p) r++;
    out.push(r);
  }
  return out;
}

export function labelsForPages(ranges: readonly PageLabelRange[], pageCount: number): string[] {
  const norm = normalizeLabelRanges(ranges);
  return rangeIndexPerPage(norm, pageCount).map((r, p) => labelOfPage(norm[r], p));
}

export interface NewLabelRange {
  style: LabelStyle;
  prefix?: string;
  startAt?: number;
}

// The shortest list of ranges that numbers first..last anew and keeps every
// other page's label.
export function mergeLabelRange(
  ranges: readonly PageLabelRange[],
  added: NewLabelRange,
  first: number,
  last: number,
  pageCount: number,
): PageLabelRange[] {
  const norm = normalizeLabelRanges(ranges);
  const owner = rangeIndexPerPage(norm, pageCount);
  const out: PageLabelRange[] = [];
  let prev: { style: LabelStyle; prefix: string; n: number } | null = null;
  for (let p = 0; p < pageCount; p++) {
    let cur: { style: LabelStyle; prefix: string; n: number };
    if (p >= first && p <= last) cur = { style: added.style, prefix: added.prefix ?? "", n: (added.startAt ?? 1) + (p - first) };
    else {
      const r = norm[owner[p]];
      cur = { style: r.style, prefix: r.prefix ?? "", n: (r.startAt ?? 1) + (p - r.startIndex) };
    }
    if (!prev || cur.style !== prev.style || cur.prefix !== prev.prefix || cur.n !== prev.n + 1) {
      const range: PageLabelRange = { startIndex: p, style: cur.style, startAt: cur.n };
      if (cur.prefix !== "") range.prefix = cur.prefix;
      out.push(range);
    }
    prev = cur;
  }
  return out;
}

const STYLE_BY_NAME: Record<string, LabelStyle> = {
  D: "decimal",
  R: "roman_upper",
  r: "roman_lower",
  A: "alpha_upper",
  a: "alpha_lower",
};

// Deep enough for any real number tree; a deeper or cyclic one is cut off.
const MAX_TREE_DEPTH = 32;

function labelRange(doc: PDFDocument, key: PDFObject | undefined, value: PDFObject | undefined): PageLabelRange | null {
  const k = key instanceof PDFNumber ? key : doc.context.lookup(key);
  const v = value instanceof PDFDict ? value : doc.context.lookup(value);
  if (!(k instanceof PDFNumber) || !(v instanceof PDFDict)) return null;
  const s = v.lookup(PDFName.of("S"));
  const name = s instanceof PDFName ? s.decodeText() : "";
  const range: PageLabelRange = { startIndex: k.asNumber(), style: Object.hasOwn(STYLE_BY_NAME, name) ? STYLE_BY_NAME[name] : "none" };
  const p = v.lookup(PDFName.of("P"));
  if (p instanceof PDFString || p instanceof PDFHexString) range.prefix = p.decodeText();
  const st = v.lookup(PDFName.of("St"));
  if (st instanceof PDFNumber) range.startAt = st.asNumber();
  return range;
}

// The ranges as the document stores them, walking /Kids of the number tree
// in order; an unreadable document gives none.
export async function readPageLabels(bytes: Uint8Array): Promise<PageLabelRange[]> {
  try {
    const doc = await loadPdf(bytes, { updateMetadata: false });
    const root = doc.catalog.lookup(PDFName.of("PageLabels"));
    if (!(root instanceof PDFDict)) return [];
    const out: PageLabelRange[] = [];
    const seen = new Set<PDFDict>();
    const walk = (node: PDFDict, depth: number) => {
      if (depth > MAX_TREE_DEPTH || seen.has(node)) return;
      seen.add(node);
      const nums = node.lookup(PDFName.of("Nums"));
      if (nums instanceof PDFArray) {
        for (let i = 0; i + 1 < nums.size(); i += 2) {
          const range = labelRange(doc, nums.get(i), nums.get(i + 1));
          if (range) out.push(range);
        }
      }
      const kids = node.lookup(PDFName.of("Kids"));
      if (kids instanceof PDFArray) {
        for (let i = 0; i < kids.size(); i++) {
          const kid = kids.lookup(i);
          if (kid instanceof PDFDict) walk(kid, depth + 1);
        }
      }
    };
    walk(root, 0);
    return out;
  } catch {
    return [];
  }
}
