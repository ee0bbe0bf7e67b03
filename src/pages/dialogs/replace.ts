// The Replace Pages dialog's checks and result.

import type { OpOfKind } from "../../document/ops";
import { wholeNumberAtLeastOne as whole } from "./fields";

export interface ReplaceRequest {
  targetPageCount: number;
  defaultFirst: number; // 1-based
  defaultLast: number;
  sourceName: string;
  sourcePageCount: number;
  sourceBytes: Uint8Array;
}

export interface ReplaceFields {
  a: string;
  b: string;
  c: string;
  d: string;
}

function pages(n: number): string {
  return n === 1 ? "1 page" : `${n} pages`;
}

// The first problem with the fields, or null when they are valid.
export function replaceError(f: ReplaceFields, targetPageCount: number, sourcePageCount: number): string | null {
  const a = whole(f.a);
  const b = whole(f.b);
  if (a === null || b === null) return "Enter a valid page range to replace.";
  if (a > b) return "The first page to replace must come before the last.";
  if (b > targetPageCount) return `This document only has ${pages(targetPageCount)}.`;
  const c = whole(f.c);
  const d = whole(f.d);
  if (c === null || d === null) return "Enter a valid page range from the replacement file.";
  if (c > d) return "The first source page must come before the last.";
  if (d > sourcePageCount) return `The replacement file only has ${pages(sourcePageCount)}.`;
  return null;
}

export function replaceHint(f: ReplaceFields, sourceName: string): string {
  return `Replace pages ${f.a}–${f.b} with pages ${f.c}–${f.d} of ${sourceName}.`;
}

export function replaceOp(f: ReplaceFields, sourceBytes: Uint8Array): OpOfKind<"replacePages"> {
  const a = Number(f.a);
  const b = Number(f.b);
  const c = Number(f.c);
  const d = Number(f.d);
  return {
    kind: "replacePages",
    at: a - 1,
    count: b - a + 1,
    srcBytes: sourceBytes,
    indices: Array.from({ length: d - c + 1 }, (_, k) => c - 1 + k),
  };
}
