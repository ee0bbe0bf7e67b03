// Display texts of the Document Properties dialog, and its working copy.

import type { MetadataPatch } from "../bridge/types";

export interface DescriptionFields {
  title: string | null;
  author: string | null;
  subject: string | null;
  keywords: string | null;
  creator: string | null;
  producer: string | null;
  creationDate: string | null;
  modDate: string | null;
}

export interface PageDim {
  widthPts: number;
  heightPts: number;
  label: string | null;
}

export interface FontInfo {
  name: string;
  subtype: string;
  encoding: string | null;
  embedded: boolean;
  subset: boolean;
}

export interface DocumentPropertiesRecord {
  description: DescriptionFields;
  pdfVersion: string;
  pageCount: number;
  pageSizes: PageDim[];
  fonts: FontInfo[];
  tagged: boolean;
  fastWebView: boolean;
  custom: [string, string][];
  hasXmp: boolean;
}

const MONTHS = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

const isDigits = (s: string) => /^[0-9]+$/.test(s);

// The time-zone suffix in minutes: "Z", or a sign and hours with or without
// minutes ("-05", "-0500", "-05'00", "-05'00'"), white space after it aside.
export function pdfDateOffset(zone: string): number | null {
  if (zone[0] === "Z") return 0;
  // White space after the zone is no part of it.
  const match = /^([+-])([0-9]{2})(?:'?([0-9]{2})'?|'?)[ \t\r\n\f\0]*$/.exec(zone);
  if (!match) return null;
  const hours = Number(match[2]);
  const minutes = match[3] === undefined ? 0 : Number(match[3]);
  if (hours > 23 || minutes > 59) return null;
  const offset = hours * 60 + minutes;
  return match[1] === "-" ? -offset : offset;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatPdfDate(text: string | null | undefined): string {
  if (!text) return "—";
  const s = text.startsWith("D:") ? text.slice(2) : text;
  if (s.length < 8 || !isDigits(s.slice(0, 8))) return "—";
  const field = (from: number) => {
    const n = Number(s.slice(from, from + 2));
    return s.length >= from + 2 && Number.isFinite(n) ? n : 0;
  };
  const year = Number(s.slice(0, 4));
  const month = Number(s.slice(4, 6));
  const day = Number(s.slice(6, 8));
  const offset = s.length > 14 ? (pdfDateOffset(s.slice(14)) ?? 0) : 0;
  const ms = Date.UTC(year, month - 1, day, field(8), field(10), field(12)) - offset * 60_000;
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "—";
  return (
    `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}, ${d.getUTCFullYear()} at ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} UTC`
  );
}

export function pageSizeText(page: PageDim): string {
  const inches = (pts: number) => (pts / 72).toFixed(2);
  return (
    `${inches(page.widthPts)} × ${inches(page.heightPts)} in ` +
    `(${Math.round(page.widthPts)} × ${Math.round(page.heightPts)} pt)`
  );
}

export function fileSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const grouped = bytes.toLocaleString("en-US");
  const units: [number, string][] = [
    [1024 ** 2, "KB"],
    [1024 ** 3, "MB"],
  ];
  for (const [limit, unit] of units) {
    if (bytes < limit) return `${(bytes / (limit / 1024)).toFixed(1)} ${unit} (${grouped} bytes)`;
  }
  return `${(bytes / 1024 ** 3).toFixed(1)} GB (${grouped} bytes)`;
}

const COMPARED: (keyof DescriptionFields)[] = [
  "title", "author", "subject", "keywords", "creator", "producer", "creationDate", "modDate",
];

export function descriptionChanged(draft: DescriptionFields, original: DescriptionFields): boolean {
  return COMPARED.some((k) => (draft[k] ?? "") !== (original[k] ?? ""));
}

// Every editable field, so that an emptied one is removed from the document.
export function patchFromDraft(draft: DescriptionFields): MetadataPatch {
  return {
    title: draft.title ?? "",
    author: draft.author ?? "",
    subject: draft.subject ?? "",
    keywords: draft.keywords ?? "",
    creator: draft.creator ?? "",
  };
}
