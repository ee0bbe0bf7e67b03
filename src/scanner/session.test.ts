import { describe, expect, it } from "vitest";
import { runScannerSession, SCANNER_STALLED, type ScannerEventName, type ScannerSessionDeps } from "./session";

type Step = [ScannerEventName, unknown?];

// A stand-in for the bridge: events sent during open_scanner_panel (as the
// back end does) or after it answered, and a timer fired by hand.
function fakeScanner(opts: { during?: Step[]; openError?: string }) {
  const handlers = new Map<ScannerEventName, (p: unknown) => void>();
  const timers: { ms: number; run: () => void; cleared: boolean }[] = [];
  const send = ([event, payload]: Step) => handlers.get(event)?.(payload ?? null);
  const deps: ScannerSessionDeps = {
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    openPanel: async () => {
      expect(handlers.size).toBe(4);
      for (const step of opts.during ?? []) send(step);
      if (opts.openError) throw new Error(opts.openError);
    },
    setTimer: (run, ms) => {
      const t = { ms, run, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
    stallMs: 8000,
  };
  return { deps, send, handlers, timers };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the scanner session", () => {
  const cases: { what: string; during?: Step[]; after?: Step[]; openError?: string; fireTimer?: boolean; outcome: unknown }[] = [
    {
      what: "pages until the panel closes, each path once, in order",
      during: [["scanner-opened"]],
      after: [["scanner-page", "/t/2.png"], ["scanner-page", "/t/1.png"], ["scanner-page", "/t/2.png"], ["scanner-closed"], ["scanner-page", "/t/3.png"]],
      outcome: { ok: true, paths: ["/t/2.png", "/t/1.png"] },
    },
    { what: "a panel closed without scanning", during: [["scanner-opened"]], after: [["scanner-closed"]], outcome: { ok: true, paths: [] } },
    {
      what: "a panel that could not be built",
      during: [["scanner-failed", "Couldn't open the scanner panel: no display"]],
      after: [["scanner-closed"]],
      outcome: { ok: false, message: "Couldn't open the scanner panel: no display" },
    },
    { what: "a refused request", openError: "A scan is already in progress.", outcome: { ok: false, message: "A scan is already in progress." } },
    { what: "a panel that never answers", fireTimer: true, outcome: { ok: false, message: SCANNER_STALLED } },
    {
      what: "an opening announced after the answer stops the stall timer",
      after: [["scanner-opened"], ["scanner-closed"]],
      fireTimer: true,
      outcome: { ok: true, paths: [] },
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const s = fakeScanner({ during: c.during, openError: c.openError });
      const result = runScannerSession(s.deps);
      await tick();
      for (const step of c.after ?? []) s.send(step);
      if (c.fireTimer) for (const t of s.timers) if (!t.cleared) t.run();
      expect(await result).toEqual(c.outcome);
      // Every subscription is gone and no timer is left running.
      expect(s.handlers.size).toBe(0);
      expect(s.timers.every((t) => t.cleared || c.fireTimer)).toBe(true);
    });
  }

  it("starts the stall timer only when nothing arrived before the answer", async () => {
    const opened = fakeScanner({ during: [["scanner-opened"]] });
    void runScannerSession(opened.deps);
    await tick();
    expect(opened.timers).toEqual([]);
    const silent = fakeScanner({});
    void runScannerSession(silent.deps);
    await tick();
    expect(silent.timers.map((t) => t.ms)).toEqual([8000]);
  });
});
