// Runs the sync states of the window's cloud files: starts uploads, schedules
// retries with back-off, and folds a save made during an upload into one
// follow-up upload.

import { nextSyncState, SYNCED_UNKNOWN, type SyncEvent, type SyncState, type UploadFailure } from "./syncState";

export interface SyncTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SyncReport {
  // A newer save is about to be uploaded right after this state.
  followUp: boolean;
}

export interface SyncEngineDeps {
  // Uploads the file's pending bytes; resolves with the new etag.
  upload(fileId: string): Promise<string | undefined>;
  onState?(fileId: string, state: SyncState, report: SyncReport): void;
  timers?: SyncTimers;
}

export const realTimers: SyncTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

function failureOf(e: unknown): UploadFailure {
  const f = (typeof e === "object" && e !== null ? e : {}) as { conflict?: unknown; offline?: unknown; message?: unknown };
  return {
    conflict: f.conflict === true,
    offline: f.offline === true,
    message: typeof f.message === "string" ? f.message : String(e),
  };
}

export class SyncEngine {
  private readonly states = new Map<string, SyncState>();
  private readonly inFlight = new Set<string>();
  private readonly savedDuringUpload = new Set<string>();
  private readonly timers = new Map<string, unknown>();
  private readonly clock: SyncTimers;
  private disposed = false;
  // While held, states change but no upload starts and no retry is timed.
  private held = false;

  constructor(private readonly deps: SyncEngineDeps) {
    this.clock = deps.timers ?? realTimers;
  }

  state(fileId: string): SyncState {
    return this.states.get(fileId) ?? SYNCED_UNKNOWN;
  }

  // Files whose state is not synced.
  pending(): string[] {
    return [...this.states].filter(([, s]) => s.kind !== "synced").map(([id]) => id);
  }

  notify(event: SyncEvent): void {
    this.apply(event, false);
  }

  // The window gained focus: every pending file is due.
  retryPending(): void {
    if (this.held) return;
    for (const fileId of this.pending()) this.notify({ type: "retry-due", fileId });
  }

  // Stops starting uploads and timing retries (uploads in flight settle).
  hold(): void {
    this.held = true;
    for (const h of this.timers.values()) this.clock.clearTimeout(h);
    this.timers.clear();
  }

  // Starts again: an upload that was due starts, a queued one is due now.
  release(): void {
    if (!this.held) return;
    this.held = false;
    for (const fileId of this.pending()) {
      const s = this.state(fileId);
      if (s.kind === "uploading" && !this.inFlight.has(fileId)) this.startUpload(fileId);
      else if (s.kind === "queued") this.notify({ type: "retry-due", fileId });
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const h of this.timers.values()) this.clock.clearTimeout(h);
    this.timers.clear();
  }

  private apply(event: SyncEvent, followUp: boolean): void {
    if (this.disposed) return;
    const { fileId } = event;
    const prev = this.states.get(fileId);
    const next = nextSyncState(prev, event, this.clock.now());
    this.states.set(fileId, next);
    if (event.type === "save-succeeded-locally" && prev?.kind === "uploading") {
      this.savedDuringUpload.add(fileId);
      return;
    }
    this.deps.onState?.(fileId, next, { followUp });
    if (this.held) return;
    if (next.kind === "uploading") {
      this.cancelTimer(fileId);
      if (!this.inFlight.has(fileId)) this.startUpload(fileId);
    } else if (next.kind === "queued") {
      this.cancelTimer(fileId);
      const wait = Math.max(0, next.nextAttemptAt - this.clock.now());
      this.timers.set(
        fileId,
        this.clock.setTimeout(() => {
          this.timers.delete(fileId);
          this.notify({ type: "retry-due", fileId });
        }, wait),
      );
    } else {
      this.cancelTimer(fileId);
    }
  }

  private startUpload(fileId: string): void {
    this.inFlight.add(fileId);
    let upload: Promise<string | undefined>;
    try {
      upload = this.deps.upload(fileId);
    } catch (e) {
      upload = Promise.reject(e);
    }
    upload.then(
      (etag) => {
        this.inFlight.delete(fileId);
        const again = this.savedDuringUpload.delete(fileId);
        this.apply({ type: "upload-succeeded", fileId, etag }, again);
        if (again) this.notify({ type: "save-succeeded-locally", fileId });
      },
      (e: unknown) => {
        this.inFlight.delete(fileId);
        // The retry or the conflict resolution picks up the newest bytes.
        this.savedDuringUpload.delete(fileId);
        this.apply({ type: "upload-failed", fileId, error: failureOf(e) }, false);
      },
    );
  }

  private cancelTimer(fileId: string): void {
    const h = this.timers.get(fileId);
    if (h !== undefined) {
      this.clock.clearTimeout(h);
      this.timers.delete(fileId);
    }
  }
}
