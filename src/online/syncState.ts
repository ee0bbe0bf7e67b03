// The sync state of one cloud file and how events move it.

export type SyncState =
  | { kind: "synced"; etag: string }
  | { kind: "uploading"; attempt: number }
  | { kind: "queued"; reason: "offline" | "retry"; attempt: number; nextAttemptAt: number }
  | { kind: "conflict"; localBytesPending: true }
  | { kind: "error"; message: string };

export interface UploadFailure {
  conflict: boolean;
  offline: boolean;
  message: string;
}

export type SyncEvent =
  | { type: "save-succeeded-locally"; fileId: string }
  | { type: "upload-started"; fileId: string }
  | { type: "upload-succeeded"; fileId: string; etag?: string }
  | { type: "upload-failed"; fileId: string; error: UploadFailure }
  | { type: "conflict-resolved"; fileId: string; etag: string }
  | { type: "retry-due"; fileId: string };

export const SYNCED_UNKNOWN: SyncState = Object.freeze({ kind: "synced", etag: "" });

export const SYNC_CHIP_LABELS: Readonly<Record<SyncState["kind"], string>> = Object.freeze({
  synced: "Synced",
  uploading: "Uploading",
  queued: "Queued",
  conflict: "Conflict",
  error: "Error",
});

export function syncChipLabel(state: SyncState | undefined): string {
  return SYNC_CHIP_LABELS[(state ?? SYNCED_UNKNOWN).kind];
}

// 2 s, 4 s, 8 s … capped at 5 minutes.
export function retryDelayMs(attempt: number): number {
  const m = Math.max(1, Math.floor(attempt));
  return Math.min(2000 * 2 ** (m - 1), 300_000);
}

export function nextSyncState(prev: SyncState | undefined, event: SyncEvent, now: number): SyncState {
  const state = prev ?? SYNCED_UNKNOWN;
  if (state.kind === "conflict" && event.type !== "conflict-resolved") return state;
  switch (event.type) {
    case "save-succeeded-locally":
      return state.kind === "uploading" ? state : { kind: "uploading", attempt: 1 };
    case "upload-started":
      if (state.kind === "queued") return { kind: "uploading", attempt: state.attempt };
      return state.kind === "uploading" ? state : { kind: "uploading", attempt: 1 };
    case "upload-succeeded":
      return { kind: "synced", etag: event.etag ?? (state.kind === "synced" ? state.etag : "") };
    case "upload-failed": {
      if (event.error.conflict) return { kind: "conflict", localBytesPending: true };
      if (event.error.offline) {
        const p = state.kind === "uploading" || state.kind === "queued" ? state.attempt : 1;
        return { kind: "queued", reason: "offline", attempt: p + 1, nextAttemptAt: now + retryDelayMs(p) };
      }
      return { kind: "error", message: event.error.message };
    }
    case "conflict-resolved":
      return { kind: "synced", etag: event.etag };
    case "retry-due":
      if (state.kind === "queued") return { kind: "uploading", attempt: state.attempt };
      if (state.kind === "error") return { kind: "queued", reason: "retry", attempt: 1, nextAttemptAt: now + retryDelayMs(1) };
      return state;
  }
}
