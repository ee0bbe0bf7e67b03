// One use of the scanner window: the pages it announces, collected until it
// closes, or why it ended without them.

import type { Unlisten } from "../bridge/invoke";
import type { ScanOutcome } from "../pages/pageCommands";

export const SCANNER_STALL_MS = 8000;
export const SCANNER_STALLED = "Scanning stalled with no response from the scanner panel. Try again.";

export type ScannerEventName = "scanner-opened" | "scanner-page" | "scanner-closed" | "scanner-failed";

export interface ScannerSessionDeps {
  openPanel(): Promise<void>;
  listen(event: ScannerEventName, handler: (payload: unknown) => void): Promise<Unlisten>;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  stallMs: number;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The first outcome counts: "scanner-closed" gives the pages in order of
// arrival (each path once), "scanner-failed" its message, and a panel that
// neither opens nor sends a page within the stall limit the stall message.
export function runScannerSession(deps: ScannerSessionDeps): Promise<ScanOutcome> {
  return new Promise((resolve) => {
    let done = false;
    let opened = false;
    let timer: unknown = null;
    let unlisteners: Unlisten[] = [];
    const paths: string[] = [];
    const stopTimer = () => {
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
    };
    const finish = (outcome: ScanOutcome) => {
      if (done) return;
      done = true;
      stopTimer();
      for (const u of unlisteners) u();
      unlisteners = [];
      resolve(outcome);
    };
    const markOpened = () => {
      opened = true;
      stopTimer();
    };
    const handlers: Record<ScannerEventName, (payload: unknown) => void> = {
      "scanner-opened": () => markOpened(),
      "scanner-page": (payload) => {
        if (done) return;
        markOpened();
        if (typeof payload === "string" && !paths.includes(payload)) paths.push(payload);
      },
      "scanner-closed": () => finish({ ok: true, paths: [...paths] }),
      "scanner-failed": (payload) => finish({ ok: false, message: typeof payload === "string" ? payload : messageOf(payload) }),
    };

    void (async () => {
      const settled = await Promise.allSettled(
        (Object.keys(handlers) as ScannerEventName[]).map((event) => deps.listen(event, (p) => handlers[event](p))),
      );
      unlisteners = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
      const failed = settled.find((s) => s.status === "rejected");
      if (failed) {
        finish({ ok: false, message: messageOf((failed as PromiseRejectedResult).reason) });
        return;
      }
      try {
        await deps.openPanel();
      } catch (e) {
        finish({ ok: false, message: messageOf(e) });
        return;
      }
      if (!done && !opened) timer = deps.setTimer(() => finish({ ok: false, message: SCANNER_STALLED }), deps.stallMs);
    })();
  });
}
