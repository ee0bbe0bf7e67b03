// A document's edit log with undo groups. render replays the applied ops on
// the bytes the document was opened with; its answer is kept until the
// applied ops change, so every reader of one state shares one replay.

import type * as Client from "../bridge/client";
import type { DocInfo, MatchRect, OcrApplyResult, TextEditResult } from "../bridge/types";
import { executorOf, type EditOp, type Executor, type FieldValue, type OpOfKind } from "./ops";
import { replayLibraryRun } from "./replay";

// How a session reaches the engine for the ops it cannot replay itself.
export interface EngineTextDeps {
  // Opens without a password.
  openDocumentBytes(bytes: Uint8Array): ReturnType<typeof Client.openDocumentBytes>;
  applyTextEdit: typeof Client.applyTextEdit;
  closeDocument: typeof Client.closeDocument;
  applyOcrLines?: typeof Client.applyOcrLines;
  setMetadata?: typeof Client.setMetadata;
}

export interface SessionSnapshot {
  ops: EditOp[];
  undoDepth: number;
  groupSizes: number[];
}

const NO_DEPS = (kind: string) =>
  `EditSession: ${kind === "ocr-page" ? "an" : "a"} ${kind} op is in the log but no EngineTextDeps were provided at construction`;

export class EditSession {
  readonly originalBytes: Uint8Array;
  readonly engineText: EngineTextDeps | undefined;
  private ops: EditOp[] = [];
  private depth = 0;
  private groups: number[] = [];
  // Counts changes of the applied ops; the kept replay belongs to one count.
  private version = 0;
  private lastRender: { version: number; bytes: Promise<Uint8Array> } | null = null;

  constructor(originalBytes: Uint8Array, engineText?: EngineTextDeps) {
    this.originalBytes = originalBytes;
    this.engineText = engineText;
  }

  get undoDepth(): number {
    return this.depth;
  }

  get opCount(): number {
    return this.ops.length;
  }

  get dirty(): boolean {
    return this.depth > 0;
  }

  get canUndo(): boolean {
    return this.depth > 0;
  }

  get canRedo(): boolean {
    return this.depth < this.ops.length;
  }

  // The applied ops, in log order.
  appliedOps(): EditOp[] {
    return this.ops.slice(0, this.depth);
  }

  get appliedGroupCount(): number {
    let sum = 0;
    let n = 0;
    while (sum < this.depth && n < this.groups.length) sum += this.groups[n++];
    return n;
  }

  push(op: EditOp): void {
    this.pushBatch([op]);
  }

  // Records the ops as one undo group; drops the redo tail.
  pushBatch(ops: readonly EditOp[]): void {
    if (ops.length === 0) return;
    const n = this.appliedGroupCount;
    this.ops = this.ops.slice(0, this.depth).concat(ops);
    this.groups = this.groups.slice(0, n).concat([ops.length]);
    this.depth = this.ops.length;
    this.version++;
  }

  undo(): EditOp | null {
    if (this.depth === 0) return null;
    const g = this.appliedGroupCount;
    this.depth -= this.groups[g - 1];
    this.version++;
    return this.ops[this.depth];
  }

  redo(): EditOp | null {
    if (this.depth >= this.ops.length) return null;
    const g = this.appliedGroupCount;
    const first = this.ops[this.depth];
    this.depth += this.groups[g];
    this.version++;
    return first;
  }

  snapshot(): SessionSnapshot {
    return { ops: [...this.ops], undoDepth: this.depth, groupSizes: [...this.groups] };
  }

  restore(s: SessionSnapshot): void {
    this.ops = [...s.ops];
    this.depth = s.undoDepth;
    this.groups = [...s.groupSizes];
    this.version++;
  }

  // The bytes of the applied ops (replayed once per state of the log); the
  // session itself is not changed. A failed replay is not kept.
  render(): Promise<Uint8Array> {
    const kept = this.lastRender;
    if (kept && kept.version === this.version) return kept.bytes;
    const entry = { version: this.version, bytes: this.replay() };
    this.lastRender = entry;
    entry.bytes.catch(() => {
      if (this.lastRender === entry) this.lastRender = null;
    });
    return entry.bytes;
  }

  private async replay(): Promise<Uint8Array> {
    const applied = this.appliedOps();
    let bytes = this.originalBytes;
    for (const run of runsByExecutor(applied)) {
      if (run.executor === "pdflib") bytes = await replayLibraryRun(bytes, run.ops);
      else if (run.executor === "engine-text") {
        for (const op of run.ops) bytes = await this.replayEngineOp(bytes, op);
      }
    }
    const meta = latestMetadataOp(applied);
    if (meta) {
      if (!this.engineText) throw new Error(NO_DEPS("set-metadata"));
      if (!this.engineText.setMetadata) {
        throw new Error("EditSession: a set-metadata op is in the log but the EngineTextDeps lack setMetadata");
      }
      bytes = await this.engineText.setMetadata(bytes, meta.patch);
    }
    return bytes;
  }

  // Applies one engine op through a temporary engine document.
  private async replayEngineOp(bytes: Uint8Array, op: EditOp): Promise<Uint8Array> {
    const deps = this.engineText;
    if (!deps) throw new Error(NO_DEPS(op.kind));
    if (op.kind === "ocr-page" && !deps.applyOcrLines) {
      throw new Error("EditSession: an ocr-page op is in the log but the EngineTextDeps lack applyOcrLines");
    }
    const temp = await deps.openDocumentBytes(bytes);
    try {
      if (op.kind === "text-edit") {
        const r = await deps.applyTextEdit(temp.doc_id, op.page, op.region, op.newText, op.style, op.lineHeight);
        return r.bytes;
      }
      if (op.kind === "ocr-page") {
        const r = await deps.applyOcrLines!(temp.doc_id, op.page, op.lines, op.replaceObjectIndices);
        return r.bytes;
      }
      throw new Error(`${op.kind} is not an engine text op`);
    } finally {
      await deps.closeDocument(temp.doc_id).catch(() => undefined);
    }
  }
}

interface Run {
  executor: Executor;
  ops: EditOp[];
}

// Maximal runs of consecutive ops with the same executor, in log order.
export function runsByExecutor(ops: readonly EditOp[]): Run[] {
  const runs: Run[] = [];
  for (const op of ops) {
    const executor = executorOf(op);
    const last = runs[runs.length - 1];
    if (last && last.executor === executor) last.ops.push(op);
    else runs.push({ executor, ops: [op] });
  }
  return runs;
}

function latestMetadataOp(ops: readonly EditOp[]): OpOfKind<"set-metadata"> | null {
  for (let i = ops.length - 1; i >= 0; i--) {
    const op = ops[i];
    if (op.kind === "set-metadata") return op;
  }
  return null;
}

// The current bytes of a document: the session's replay, else the file.
export async function bytesForSaveAs(
  session: EditSession | null | undefined,
  path: string | null | undefined,
  deps: { readDocumentBytes(path: string, bookmark?: string | null): Promise<Uint8Array> },
  bookmark?: string | null,
): Promise<Uint8Array> {
  if (session) return session.render();
  if (path) return deps.readDocumentBytes(path, bookmark ?? null);
  throw new Error("bytesForSaveAs: no session and no path to read from");
}

// Replays and hands the bytes to the engine under the same document id.
export async function renderAndReload(
  session: EditSession,
  docId: number,
  deps: { reloadDocument(docId: number, bytes: Uint8Array): Promise<DocInfo> },
  onReloaded?: (info: DocInfo) => void,
): Promise<DocInfo> {
  const bytes = await session.render();
  const info = await deps.reloadDocument(docId, bytes);
  onReloaded?.(info);
  return info;
}

// Applies a text edit to the live engine document, then records it. The engine
// has reloaded itself, so no reload follows; a refusal records nothing.
export async function applyAndRecordTextEdit(
  session: EditSession,
  docId: number,
  op: OpOfKind<"text-edit">,
  deps: Pick<EngineTextDeps, "applyTextEdit">,
): Promise<TextEditResult> {
  const result = await deps.applyTextEdit(docId, op.page, op.region, op.newText, op.style, op.lineHeight);
  session.push(op);
  return result;
}

export async function applyAndRecordOcrPage(
  session: EditSession,
  docId: number,
  op: OpOfKind<"ocr-page">,
  deps: Required<Pick<EngineTextDeps, "applyOcrLines">>,
): Promise<OcrApplyResult> {
  const result = await deps.applyOcrLines(docId, op.page, op.lines, op.replaceObjectIndices);
  session.push(op);
  return result;
}

// A value typed into a suggested field the document does not have yet.
export interface NewFieldValue {
  text: string;
  page: number;
  rect: MatchRect;
}

export type PendingFieldValue = FieldValue | NewFieldValue;

export function fillFieldOpsFromValues(values: ReadonlyMap<string, PendingFieldValue>): OpOfKind<"fillField">[] {
  const ops: OpOfKind<"fillField">[] = [];
  for (const [name, value] of values) {
    if (typeof value === "object" && value !== null) {
      ops.push({ kind: "fillField", name, value: value.text, createAt: { page: value.page, rect: value.rect } });
    } else {
      ops.push({ kind: "fillField", name, value });
    }
  }
  return ops;
}
