// The texts of an export: the options dialog's notes and the result message.

import { describeError } from "../bridge/errors";
import type { ExportResult, Preflight } from "../bridge/types";
import { formatByteSize } from "../document/format";
import type { ExportDialogNote as ExportNote } from "../controller/hooks";
import { formatById } from "./formats";

export type { ExportNote };

export function preflightNote(report: Preflight): ExportNote {
  if (report.hasEncryption) return { text: "Remove the password first.", blocksConfirm: true };
  // What the export would refuse is said before, not after, choosing to save.
  const refusal = report.refusals?.[0];
  if (refusal) return { text: describeError(refusal, refusal), blocksConfirm: true };
  const pages = report.nonEmbeddedFontPages;
  if (pages.length > 0) {
    const numbers = pages.map((p) => p + 1).join(", ");
    return { text: `Fonts on ${pages.length === 1 ? "page" : "pages"} ${numbers} are not embedded — they will be rasterized.`, blocksConfirm: false };
  }
  return { text: "All fonts are embedded.", blocksConfirm: false };
}

export function protectionLossNote(id: string): string {
  return `${formatById(id).label} doesn't support password protection — the exported file won't carry the document's password.`;
}

export function combineNotes(note: ExportNote | null, id: string): ExportNote {
  const loss = protectionLossNote(id);
  if (!note) return { text: loss, blocksConfirm: false };
  if (note.blocksConfirm) return note;
  return { text: `${note.text} ${loss}`, blocksConfirm: false };
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function directory(path: string): string {
  const slash = path.lastIndexOf("/");
  if (slash < 0) return ".";
  return slash === 0 ? "/" : path.slice(0, slash);
}

function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

const SIZE_REPORTING = ["pdf_optimized", "pdf_a", "pdf_x", "pdf_e"];

// The result message, then what the export removed.
export function exportResultMessage(result: ExportResult, id: string): string {
  const message = resultMessage(result, id);
  return result.notes?.length ? [message, ...result.notes].join(" — ") : message;
}

function resultMessage(result: ExportResult, id: string): string {
  const name = fileName(result.path);
  const extra = result.extraFiles.length;
  if (formatById(id).perPageFiles && extra > 0) return `Exported ${1 + extra} images to ${directory(result.path)}`;
  if (id === "xml10" && extra > 0) {
    return `Saved ${name} + ${extra} image${extra === 1 ? "" : "s"} in ${withoutExtension(name)}_images/`;
  }
  const before = result.beforeBytes ?? 0;
  if (SIZE_REPORTING.includes(id) && before > 0) {
    const after = result.bytesWritten;
    if (after >= before) return `Saved ${name} (no size reduction)`;
    const saved = Math.round((1 - after / before) * 100);
    return `Reduced: ${formatByteSize(before)} → ${formatByteSize(after)} (\u2212${saved}%)`;
  }
  return `Saved ${name}`;
}
