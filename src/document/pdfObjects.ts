// Small readers of pdf-lib objects shared by the combining code. Tree walks
// are bounded, since the files come from outside.

import { PDFArray, PDFDict, PDFHexString, PDFName, PDFRef, PDFString, type PDFDocument, type PDFObject } from "pdf-lib";

const MAX_TREE_DEPTH = 32;
const MAX_TREE_ENTRIES = 200_000;

const N = (name: string) => PDFName.of(name);

export function resolve(doc: PDFDocument, value: PDFObject | undefined): PDFObject | undefined {
  return value instanceof PDFRef ? doc.context.lookup(value) : value;
}

export function dictOf(doc: PDFDocument, value: PDFObject | undefined): PDFDict | undefined {
  const found = resolve(doc, value);
  return found instanceof PDFDict ? found : undefined;
}

export function arrayOf(doc: PDFDocument, value: PDFObject | undefined): PDFArray | undefined {
  const found = resolve(doc, value);
  return found instanceof PDFArray ? found : undefined;
}

export function latin1(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return s;
}

export function hexOf(key: string): PDFHexString {
  let hex = "";
  for (let i = 0; i < key.length; i++) hex += key.charCodeAt(i).toString(16).padStart(2, "0");
  return PDFHexString.of(hex);
}

// A string's bytes as a one-char-per-byte key, or undefined for other objects.
export function stringKey(value: PDFObject | undefined): string | undefined {
  return value instanceof PDFString || value instanceof PDFHexString ? latin1(value.asBytes()) : undefined;
}

// Orders keys by their bytes, as name-tree readers compare them.
export function compareKeyBytes(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Leaf pairs of a name tree (/Names) or number tree (/Nums), depth first,
// each indirect node visited once.
export function readTree(doc: PDFDocument, root: PDFObject | undefined, leafKey: "Names" | "Nums"): [PDFObject, PDFObject][] {
  const pairs: [PDFObject, PDFObject][] = [];
  const seen = new Set<PDFObject>();
  const visit = (node: PDFObject | undefined, depth: number) => {
    if (depth > MAX_TREE_DEPTH || pairs.length >= MAX_TREE_ENTRIES) return;
    if (node instanceof PDFRef) {
      if (seen.has(node)) return;
      seen.add(node);
    }
    const dict = dictOf(doc, node);
    if (!dict) return;
    const kids = arrayOf(doc, dict.get(N("Kids")));
    if (kids) {
      for (const kid of kids.asArray()) visit(kid, depth + 1);
      return;
    }
    const leaf = arrayOf(doc, dict.get(N(leafKey)));
    if (!leaf) return;
    for (let i = 0; i + 1 < leaf.size() && pairs.length < MAX_TREE_ENTRIES; i += 2) pairs.push([resolve(doc, leaf.get(i))!, leaf.get(i + 1)]);
  };
  visit(root, 0);
  return pairs;
}
