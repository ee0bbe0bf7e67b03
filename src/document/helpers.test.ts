import { describe, expect, it, vi } from "vitest";
import { compressDocument, type CompressCallbacks } from "./compress";
import { EditSession } from "./editSession";
import { formatByteSize } from "./format";
import { extractPagesToPdf, pageIndicesOf, readPageBoxes } from "./pdfHelpers";
import { closeWithUnsavedPrompt, shareWithUnsavedPrompt } from "./prompts";
import { bytesForOpenTab, saveRenderedBytes } from "./saving";
import { activeTabInfo, claimOnce, runSequentially, settleBeforeSwitch } from "./tabHelpers";
import { loadPdf, makePdf, pageTags } from "../testing/pdfs";

describe("formatByteSize", () => {
  it.each<[number | undefined, string]>([
    [undefined, "—"], [-1, "—"], [NaN, "—"], [Infinity, "—"],
    [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
    [2_000_000, "1.9 MB"], [1_500_000, "1.4 MB"], [1024 ** 3, "1.0 GB"],
  ])("%s → %s", (n, text) => {
    expect(formatByteSize(n)).toBe(text);
  });
});

describe("compressDocument", () => {
  function callbacks(before: number, after: number | Error): CompressCallbacks & { events: string[] } {
    const events: string[] = [];
    return {
      events,
      isCompressing: () => false,
      markCompressing: () => events.push("mark"),
      unmarkCompressing: () => events.push("unmark"),
      getOriginalBytes: async () => new Uint8Array(before),
      compress: async () => {
        if (after instanceof Error) throw after;
        return new Uint8Array(after);
      },
      reload: async (docId) => {
        events.push("reload");
        return { doc_id: docId, page_count: 1, page_sizes: [] };
      },
      onReloaded: () => events.push("reloaded"),
      onToast: (m) => events.push(m),
      onError: (e) => events.push(`error: ${e}`),
    };
  }

  it("reloads smaller bytes and reports the saving", async () => {
    const cb = callbacks(2_000_000, 1_500_000);
    await compressDocument(1, cb);
    expect(cb.events).toEqual(["mark", "reload", "reloaded", "Compressed: 1.9 MB → 1.4 MB (−25%)", "unmark"]);
  });

  it("keeps bytes that are not smaller, reports failures and skips a document already compressing", async () => {
    const same = callbacks(1000, 1000);
    await compressDocument(1, same);
    expect(same.events).toEqual(["mark", "Already optimized — no savings", "unmark"]);
    const failing = callbacks(1000, new Error("optimize: parse: broken"));
    await compressDocument(1, failing);
    expect(failing.events).toEqual(["mark", "error: optimize: parse: broken", "unmark"]);
    const busy = { ...callbacks(1000, 10), isCompressing: () => true };
    await compressDocument(1, busy);
    expect(busy.events).toEqual([]);
  });
});

describe("page helpers", () => {
  it("extracts pages in ascending order and reads indices and boxes", async () => {
    const bytes = await makePdf({ pages: [{}, { cropBox: [10, 20, 300, 400], rotate: -90 }, { size: [200, 100], rotate: 450 }] });
    expect(pageTags(await loadPdf(await extractPagesToPdf(bytes, [2, 0, 2])))).toEqual(["p1", "p3"]);
    expect(await pageIndicesOf(bytes)).toEqual([0, 1, 2]);
    expect(await readPageBoxes(bytes, [1, 2])).toEqual([
      { widthPts: 300, heightPts: 400, rotationDeg: 270 },
      { widthPts: 200, heightPts: 100, rotationDeg: 90 },
    ]);
  });
});

describe("unsaved-changes prompts", () => {
  it.each<[boolean, string | null, boolean, string, string[]]>([
    [false, null, true, "closed", ["close"]],
    [true, "Save", true, "closed", ["ask", "save", "close"]],
    [true, "Save", false, "cancelled", ["ask", "save"]],
    [true, "Don't Save", true, "closed", ["ask", "close"]],
    [true, "Cancel", true, "cancelled", ["ask"]],
    [true, null, true, "cancelled", ["ask"]],
  ])("close: dirty %s, answer %s, save ok %s → %s", async (dirty, answer, saved, result, steps) => {
    const seen: string[] = [];
    const r = await closeWithUnsavedPrompt(dirty, {
      promptFn: async () => (seen.push("ask"), answer),
      saveTab: async () => (seen.push("save"), saved),
      closeTab: () => void seen.push("close"),
    });
    expect([r, seen]).toEqual([result, steps]);
  });

  it.each<[boolean, string | null, boolean, string]>([
    [false, null, true, "shared"],
    [true, "Save", true, "shared"],
    [true, "Save", false, "cancelled"],
    [true, "Don't Save", true, "cancelled"],
  ])("share: dirty %s, answer %s, save ok %s → %s", async (dirty, answer, saved, result) => {
    const share = vi.fn();
    const r = await shareWithUnsavedPrompt(dirty, { promptFn: async () => answer, saveTab: async () => saved, share });
    expect(r).toBe(result);
    expect(share).toHaveBeenCalledTimes(result === "shared" ? 1 : 0);
  });
});

describe("saving", () => {
  it("writes nothing for an unedited document, the replay for a session, a transform's output when given", async () => {
    const file = await makePdf({ pages: 2 });
    const saved: [string, number, string | null | undefined][] = [];
    const deps = {
      readDocumentBytes: async () => file,
      saveDocument: async (path: string, bytes: Uint8Array, bookmark?: string | null) => {
        saved.push([path, (await loadPdf(bytes)).getPageCount(), bookmark]);
      },
    };
    expect(await saveRenderedBytes(null, "/a.pdf", deps)).toEqual({ ok: true });
    expect(saved).toEqual([]);
    const session = new EditSession(file);
    session.push({ kind: "deletePage", index: 0 });
    expect(await saveRenderedBytes(session, "/a.pdf", deps, "bm")).toEqual({ ok: true });
    const transform = vi.fn(async (b: Uint8Array) => b);
    expect(await saveRenderedBytes(null, "/b.pdf", deps, null, transform)).toEqual({ ok: true });
    expect(saved).toEqual([["/a.pdf", 1, "bm"], ["/b.pdf", 2, null]]);
    const failing = await saveRenderedBytes(session, "/c.pdf", { ...deps, saveDocument: () => Promise.reject("Read-only file system (os error 30)") });
    expect(failing).toEqual({ ok: false, error: "Read-only file system (os error 30)" });
  });

  it("refuses the bytes of a tab that has closed", async () => {
    await expect(bytesForOpenTab(3, "/a.pdf", () => false, null, { readDocumentBytes: async () => new Uint8Array() })).rejects.toThrow(
      "This document was closed. Reopen it and try again.",
    );
  });
});

describe("tab helpers", () => {
  it("settles the placement and keeps the outgoing scroll of a document tab only", async () => {
    const steps: string[] = [];
    const deps = { settlePendingPlacement: async () => void steps.push("settle"), saveOutgoingScroll: (id: number) => void steps.push(`scroll ${id}`) };
    await settleBeforeSwitch(4, deps);
    await settleBeforeSwitch("home", deps);
    expect(steps).toEqual(["settle", "scroll 4", "settle"]);
  });

  it("describes the active document tab, or nothing on the home tab", () => {
    const tabs = [{ docId: 1, name: "Report", path: "/r.pdf", bookmark: "bm" }, { docId: 2, name: "Untitled.pdf", path: null }];
    expect(activeTabInfo({ tabs, active: 2 })).toEqual({ docId: 2, title: "Untitled.pdf", path: null, bookmark: null });
    expect(activeTabInfo({ tabs, active: "home" })).toBeNull();
  });

  it("runs tests one after another, stopping at the first failure; claims a flag once", async () => {
    const seen: number[] = [];
    expect(await runSequentially([1, 2, 3], async (n) => (seen.push(n), n !== 2))).toBe(false);
    expect(seen).toEqual([1, 2]);
    expect(await runSequentially([], async () => false)).toBe(true);
    const flag = { current: false };
    expect([claimOnce(flag), claimOnce(flag)]).toEqual([true, false]);
  });
});
