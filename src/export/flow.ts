// The Save As / Export flow: format, path and options, then one export
// request. Everything it touches comes in as callbacks, so the controller
// decides what the dialogs, the bytes and the tab are.

import { CANCELLED_MARKER, NO_TEXT_MARKER } from "../bridge/client";
import type { ExportOptions } from "../bridge/types";
import type { ExportDialogNote, SaveAsCallbacks, SaveAsOutcome, SaveAsRequest } from "../controller/hooks";
import {
  ARCHIVAL_FORMATS,
  carriesProtection,
  defaultExportPath,
  exportDialogFilters,
  exportTargets,
  formatById,
  inferExportFormat,
  optionsForFormat,
  withFormatExtension,
  type ExportFormat,
} from "./formats";
import { combineNotes, preflightNote, protectionLossNote } from "./notes";

const CANCELLED: SaveAsOutcome = { status: "cancelled", retargeted: false };
const ERROR: SaveAsOutcome = { status: "error", retargeted: false };

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

async function pickPath(facts: SaveAsRequest, deps: SaveAsCallbacks, id: string): Promise<string | null> {
  return deps.pickPath({ defaultPath: defaultExportPath(facts.tabPath, facts.tabName, id), filters: exportDialogFilters(id) });
}

// The save dialog asked about the picked path only; a file under the name
// the format's extension made is asked about here. Numbered page images are
// never written over an existing file (the back end refuses them).
async function mayReplace(
  facts: SaveAsRequest,
  deps: SaveAsCallbacks,
  picked: string,
  outPath: string,
  entry: ExportFormat,
  options: ExportOptions,
): Promise<boolean> {
  const targets = exportTargets(outPath, entry, options, facts.pageCount);
  if (targets.length !== 1 || targets[0] === picked || !(await deps.pathExists(targets[0]))) return true;
  return deps.confirmReplace(targets);
}

export async function runExport(
  facts: SaveAsRequest,
  deps: SaveAsCallbacks,
  id: string,
  entry: ExportFormat,
  outPath: string,
  options: ExportOptions,
  bytesRead: Uint8Array | null,
): Promise<SaveAsOutcome> {
  try {
    const sessionBytes = entry.needsSessionBytes ? (bytesRead ?? (await deps.bytes())) : null;
    const result = await deps.exportDocument({ format: id, options, outPath, sessionBytes });
    const retargeted = entry.retargetsTab ? await deps.onRetargetTab(result.path) : false;
    deps.onDone(result, id);
    return { status: "exported", format: id, path: result.path, retargeted };
  } catch (error) {
    const text = errorText(error);
    if (text.includes(CANCELLED_MARKER)) return CANCELLED;
    const marker = text.indexOf(NO_TEXT_MARKER);
    if (marker >= 0) deps.onError(text.slice(marker + NO_TEXT_MARKER.length).trim(), "no-text");
    else deps.onError(text, "error");
    return ERROR;
  }
}

export async function saveAsOrExport(facts: SaveAsRequest, deps: SaveAsCallbacks): Promise<SaveAsOutcome> {
  if (deps.guard()) return ERROR;
  if ((await deps.settlePendingPlacement()) === false || !(await deps.applyPendingFormFills())) return ERROR;

  if (facts.format === null) {
    const noteForFormat = facts.hasProtectionToLose
      ? (id: string) => (carriesProtection(id) ? undefined : protectionLossNote(id))
      : undefined;
    const answer = await deps.askFormat({ mode: "picker", format: "pdf", pageCount: facts.pageCount, note: null, noteForFormat });
    if (!answer) return CANCELLED;
    const picked = await pickPath(facts, deps, answer.format);
    if (!picked) return CANCELLED;
    const id = inferExportFormat(picked, answer.format);
    const outPath = withFormatExtension(picked, id);
    const entry = formatById(id);
    if (!(await mayReplace(facts, deps, picked, outPath, entry, answer.options))) return CANCELLED;
    return runExport(facts, deps, id, entry, outPath, answer.options, null);
  }

  formatById(facts.format);
  const picked = await pickPath(facts, deps, facts.format);
  if (!picked) return CANCELLED;
  const id = inferExportFormat(picked, facts.format);
  const outPath = withFormatExtension(picked, id);
  const entry = formatById(id);
  let options: ExportOptions;
  let bytes: Uint8Array | null = null;
  if (facts.useDefaultOptions || !entry.optionsSchema) {
    options = optionsForFormat(id);
  } else {
    let note: ExportDialogNote | null = null;
    if (ARCHIVAL_FORMATS.includes(id)) {
      try {
        const read = await deps.bytes();
        note = preflightNote(await deps.preflight(read));
        bytes = read;
      } catch {
        // A failed pre-flight only drops the note.
        note = null;
        bytes = null;
      }
    }
    if (!carriesProtection(id) && facts.hasProtectionToLose) note = combineNotes(note, id);
    const answer = await deps.askOptions({ mode: "options", format: id, pageCount: facts.pageCount, note });
    if (!answer) return CANCELLED;
    options = answer.options;
  }
  if (!(await mayReplace(facts, deps, picked, outPath, entry, options))) return CANCELLED;
  return runExport(facts, deps, id, entry, outPath, options, bytes);
}
