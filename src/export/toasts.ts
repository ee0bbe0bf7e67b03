// The export toast: progress with a cancel button while a request runs, then
// the result (closing itself) or the no-text warning.

import type { ExportProgress, ExportResult } from "../bridge/types";
import type { ToastContent } from "../controller/toasts";
import { NOTICE_MS } from "../controller/notices";
import { exportResultMessage } from "./notes";

export type ExportToastState =
  | { kind: "progress"; done: number; total: number; label: string; cancelling: boolean }
  | { kind: "done"; message: string; revealPath: string }
  | { kind: "notext"; message: string };

export const EXPORT_TOAST = "export";

export interface ExportToastDeps {
  setToast(key: string, toast: ToastContent | null): void;
  cancelExport(): Promise<void>;
  reveal(path: string): Promise<void>;
  recognizeText(): void;
  log(message: string, detail?: unknown): void;
}

export function progressFraction(done: number, total: number): number | "indeterminate" {
  if (total <= 0) return "indeterminate";
  return Math.min(100, Math.round((done / total) * 100)) / 100;
}

export class ExportToast {
  private current: ExportToastState | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: ExportToastDeps) {}

  get state(): ExportToastState | null {
    return this.current;
  }

  busy(): boolean {
    return this.current?.kind === "progress";
  }

  preparing(): void {
    this.show({ kind: "progress", done: 0, total: 0, label: "Preparing…", cancelling: false });
  }

  // Only the running request's progress toast moves. A cancel pressed
  // before the job had started found no job to stop: it is sent again with
  // each of the job's own progress reports until the job answers.
  progress(p: ExportProgress): void {
    if (this.current?.kind !== "progress") return;
    if (this.current.cancelling) this.sendCancel();
    this.show({ ...this.current, done: p.done, total: p.total, label: p.label });
  }

  done(result: ExportResult, format: string): void {
    this.show({ kind: "done", message: exportResultMessage(result, format), revealPath: result.path });
    this.timer = setTimeout(() => this.clear(), NOTICE_MS);
  }

  noText(message: string): void {
    this.show({ kind: "notext", message });
  }

  clear(): void {
    this.show(null);
  }

  dispose(): void {
    clearTimeout(this.timer);
  }

  private cancel(): void {
    if (this.current?.kind !== "progress") return;
    this.sendCancel();
    this.show({ ...this.current, cancelling: true });
  }

  private sendCancel(): void {
    this.deps.cancelExport().catch((e) => this.deps.log("export: cancel failed", e));
  }

  private show(state: ExportToastState | null): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.current = state;
    this.deps.setToast(EXPORT_TOAST, state ? this.content(state) : null);
  }

  private content(state: ExportToastState): ToastContent {
    const dismiss = () => this.clear();
    switch (state.kind) {
      case "progress":
        return {
          tone: "info",
          message: state.label,
          progress: progressFraction(state.done, state.total),
          progressLabel: "Export progress",
          className: "toast-export-body",
          actions: [{ label: state.cancelling ? "Cancelling…" : "Cancel", disabled: state.cancelling, onClick: () => this.cancel() }],
        };
      case "done":
        return {
          tone: "success",
          message: state.message,
          className: "toast-export-body",
          actions: [
            {
              label: "Show in Folder",
              onClick: () => void this.deps.reveal(state.revealPath).catch((e) => this.deps.log("export: reveal failed", e)),
            },
          ],
          onDismiss: dismiss,
        };
      case "notext":
        return {
          tone: "warning",
          message: state.message,
          className: "toast-export-body",
          actions: [
            {
              label: "Recognize Text",
              onClick: () => {
                this.clear();
                this.deps.recognizeText();
              },
            },
          ],
          onDismiss: dismiss,
        };
    }
  }
}
