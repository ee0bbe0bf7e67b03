import { describe, expect, it } from "vitest";
import { UserFacingError } from "../bridge/errors";
import { SHARE_FALLBACK, shareActiveDocument, shareButtonRect, type ShareHost, type ShareTab } from "./shareFlow";

const RECT = { x: 700, y: 8, width: 80, height: 28 };

function host(tab: ShareTab | null, opts: { answer?: string | null; saved?: boolean; shareError?: unknown; rect?: typeof RECT | null } = {}) {
  const log: string[] = [];
  const h: ShareHost = {
    activeTab: () => tab,
    buttonRect: () => (opts.rect === undefined ? RECT : opts.rect),
    ask: async (message, o) => {
      log.push(`ask ${o.title}: ${message} [${o.buttons.join("/")}]`);
      return opts.answer ?? null;
    },
    saveTab: async (docId, path) => {
      log.push(`save ${docId} ${path}`);
      return opts.saved ?? true;
    },
    showShareSheet: async (path, rect) => {
      log.push(`share ${path} ${rect.x},${rect.y},${rect.width},${rect.height}`);
      if (opts.shareError) throw opts.shareError;
    },
    showError: (m) => log.push(`error ${m}`),
    settlePending: async () => true,
  };
  return { h, log };
}

const saved: ShareTab = { docId: 1, name: "Report.pdf", path: "/d/Report.pdf", dirty: false };
const dirty: ShareTab = { ...saved, dirty: true };
const ASK = 'ask Unsaved Changes: Save changes to "Report.pdf" before sharing? [Save/Cancel]';

describe("sharing the active document", () => {
  const cases: { what: string; tab: ShareTab | null; opts?: Parameters<typeof host>[1]; log: string[] }[] = [
    { what: "a saved file is shared at once", tab: saved, log: ["share /d/Report.pdf 700,8,80,28"] },
    { what: "no document", tab: null, log: [] },
    { what: "an untitled document", tab: { ...saved, path: null }, log: [] },
    { what: "the Share button is not shown", tab: saved, opts: { rect: null }, log: [] },
    { what: "unsaved changes, Cancel", tab: dirty, opts: { answer: "Cancel" }, log: [ASK] },
    { what: "unsaved changes, the box dismissed", tab: dirty, opts: { answer: null }, log: [ASK] },
    { what: "unsaved changes, Save", tab: dirty, opts: { answer: "Save" }, log: [ASK, "save 1 /d/Report.pdf", "share /d/Report.pdf 700,8,80,28"] },
    { what: "unsaved changes, a save that fails", tab: dirty, opts: { answer: "Save", saved: false }, log: [ASK, "save 1 /d/Report.pdf"] },
    {
      what: "a share that fails shows the fallback",
      tab: saved,
      opts: { shareError: new Error("Can't share \"Report.pdf\" — it no longer exists.") },
      log: ["share /d/Report.pdf 700,8,80,28", `error ${SHARE_FALLBACK}`],
    },
    {
      what: "a share that fails with a sentence for the user shows it",
      tab: saved,
      opts: { shareError: new UserFacingError("Not now.") },
      log: ["share /d/Report.pdf 700,8,80,28", "error Not now."],
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const { h, log } = host(c.tab, c.opts);
      await shareActiveDocument(h);
      expect(log).toEqual(c.log);
    });
  }

  it("anchors at the title bar's Share button, and nowhere without it", () => {
    document.body.innerHTML = '<div class="titlebar"><button aria-label="Share">Share</button></div>';
    const button = document.querySelector("button")!;
    button.getBoundingClientRect = () => ({ x: 10, y: 8, width: 70, height: 28 }) as DOMRect;
    expect(shareButtonRect()).toEqual({ x: 10, y: 8, width: 70, height: 28 });
    document.body.innerHTML = "";
    expect(shareButtonRect()).toBeNull();
  });
});
