import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EditPipeline } from "../document";
import { installFakeEngine, type FakeEngine } from "../testing/fakeEngine";
import { greyPng, loadPdf, makePdf, pageTags, TINY_PNG } from "../testing/pdfs";
import { TestHost } from "../testing/pipelineHost";
import { PageCommands, type PageCommandHost, type Question, type ScanOutcome } from "./pageCommands";

let engine: FakeEngine;
let host: TestHost;
let pageHost: PageCommandHost;
let pipeline: EditPipeline;
let commands: PageCommands;
let questions: Question[];
let answer: boolean;
let notices: string[];
let clipboardImages: Uint8Array[];
let opened: string[];

async function addDoc(docId: number, pages: number, tag = "p") {
  const bytes = await makePdf({ pages }, tag);
  engine.files.set(`/docs/${docId}.pdf`, bytes);
  host.addTab({ docId, docInfo: { doc_id: docId, page_count: pages, page_sizes: Array.from({ length: pages }, () => ({ width_pts: 612, height_pts: 792 })) } });
}

function engineTags(docId = 1): Promise<string[]> {
  return loadPdf(engine.reloaded.get(docId)!).then(pageTags);
}

beforeEach(async () => {
  engine = installFakeEngine();
  host = new TestHost();
  pipeline = new EditPipeline(host);
  questions = [];
  answer = true;
  notices = [];
  clipboardImages = [];
  opened = [];
  engine.handlers.render_page_low = () => TINY_PNG;
  pageHost = {
    tab: (id) => {
      const t = host.tab(id);
      return t && t.docInfo ? { docId: id, name: `${id}.pdf`, path: t.path, docInfo: t.docInfo } : null;
    },
    showError: (m) => host.showError(m),
    showNotice: (m) => notices.push(m),
    showSuccess: (m) => host.showSuccess(m),
    ask: async (q) => {
      questions.push(q);
      return answer;
    },
    pickPdf: async () => "/docs/src.pdf",
    openPath: (p) => opened.push(p),
    writeClipboardImage: async (png) => void clipboardImages.push(png),
    log: (m) => host.log(m),
  };
  commands = new PageCommands(pipeline, pageHost);
  await addDoc(1, 5);
});
afterEach(() => engine.uninstall());

describe("page commands", () => {
  it("rotates and deletes in one undo group, asking before deleting several pages", async () => {
    expect(await commands.rotate(1, [0, 2])).toBe(true);
    expect(pipeline.editSessions.get(1)!.snapshot().groupSizes).toEqual([2]);
    answer = false;
    expect(await commands.delete(1, [1, 3])).toBe(false);
    expect(questions).toEqual([{ title: "Delete pages", message: "Delete 2 pages? This cannot be undone once saved.", kind: "warning", buttons: ["Yes", "No"] }]);
    answer = true;
    expect(await commands.delete(1, [1, 3])).toBe(true);
    expect(pipeline.editSessions.get(1)!.snapshot().ops.slice(2)).toEqual([
      { kind: "deletePage", index: 3 },
      { kind: "deletePage", index: 1 },
    ]);
    expect(await engineTags()).toEqual(["p1", "p3", "p5"]);
    // Every page is never deleted, and one page goes without a question.
    host.updateTab(1, { docInfo: { doc_id: 1, page_count: 3, page_sizes: [] } });
    expect(await commands.delete(1, [0, 1, 2])).toBe(false);
    questions = [];
    expect(await commands.delete(1, [0])).toBe(true);
    expect(questions).toEqual([]);
  });

  it("copies the pages and puts the lowest on the system clipboard; pastes after the last selected page", async () => {
    expect(await commands.copy(1, [3, 1])).toBe(true);
    expect(commands.clipboard?.pageCount).toBe(2);
    expect(pageTags(await loadPdf(commands.clipboard!.bytes))).toEqual(["p2", "p4"]);
    const render = engine.calls.find((c) => c.command === "render_page_low")!;
    expect(render.args).toEqual({ docId: 1, pageIndex: 1, widthPx: 1275 });
    expect(clipboardImages).toHaveLength(1);

    await addDoc(2, 5, "q");
    expect(await commands.paste(2, [0, 4])).toBe(true);
    expect(await engineTags(2)).toEqual(["q1", "q2", "q3", "q4", "q5", "p2", "p4"]);
  });

  it("cuts by copying then deleting, but leaves a document whose every page was cut", async () => {
    expect(await commands.cut(1, [0, 1, 2, 3, 4])).toBe(true);
    expect(commands.clipboard?.pageCount).toBe(5);
    expect(pipeline.editSessions.get(1)?.snapshot().ops ?? []).toEqual([]);
    expect(await commands.cut(1, [4, 0])).toBe(true);
    expect(questions).toEqual([]);
    expect(await engineTags()).toEqual(["p2", "p3", "p4"]);
  });

  it("inserts dropped PDFs and images in order and names the files it could not use", async () => {
    engine.files.set("/drop/a.pdf", await makePdf({ pages: 2 }, "a"));
    engine.files.set("/drop/pic.PNG", TINY_PNG);
    expect(await commands.insertDroppedFiles(1, ["/drop/a.pdf", "/drop/notes.txt", "/drop/pic.PNG", "/drop/gone.pdf"], 1)).toBe(true);
    const tags = await engineTags();
    expect(tags.slice(0, 4)).toEqual(["p1", "a1", "a2", "?"]);
    expect(tags).toHaveLength(8);
    expect(notices).toEqual(['Couldn\'t create a PDF for these files: "notes.txt", "gone.pdf".']);
    expect(host.logs).toContain("pages panel file drop: conversion failed");
    expect(pipeline.editSessions.get(1)!.snapshot().groupSizes).toEqual([2]);
  });

  it("fits a dropped image larger than Letter onto a Letter-sized page", async () => {
    engine.files.set("/drop/wide.png", greyPng(1300, 200));
    expect(await commands.insertDroppedFiles(1, ["/drop/wide.png"], 0)).toBe(true);
    const page = (await loadPdf(engine.reloaded.get(1)!)).getPage(0);
    expect([Math.round(page.getWidth()), Math.round(page.getHeight())]).toEqual([612, 94]);
  });

  it("opens dropped PDFs outside the panel and inserts from the picker, the clipboard and a blank page", async () => {
    await commands.handleWindowDrop(["/x/One.PDF", "/x/two.txt"], null);
    expect(opened).toEqual(["/x/One.PDF"]);

    engine.files.set("/docs/src.pdf", await makePdf({ pages: 1 }, "s"));
    expect(await commands.insertFromFile(1, 0)).toBe(true);
    expect((await engineTags())[0]).toBe("s1");

    engine.handlers.create_pdf_from_clipboard = () => null;
    expect(await commands.insertFromClipboard(1, 0)).toBe(false);
    expect(notices).toEqual(["There's nothing on the clipboard to make a PDF from."]);

    expect(await commands.insertBlankPage(1, 6)).toBe(true);
    const doc = await loadPdf(engine.reloaded.get(1)!);
    expect(doc.getPageCount()).toBe(7);
    expect(doc.getPage(6).getSize()).toEqual({ width: 612, height: 792 });

    engine.files.delete("/docs/src.pdf");
    expect(await commands.insertFromFile(1, 0)).toBe(false);
    expect(host.errors.at(-1)).toMatch(/find this file|Couldn't insert these pages/);

    // Without a scanner service the scan fails with its own sentence.
    expect(await commands.insertFromScanner(1, 0)).toBe(false);
    expect(host.errors.at(-1)).toBe("Couldn't scan the document. Check your scanner connection and try again.");
  });

  it("inserts the scanned pages where asked, and nothing for a scan that failed or found no pages", async () => {
    const untouched = ["p1", "p2", "p3", "p4", "p5"];
    // The scan that inserts comes last, so the others see the document as it was.
    const cases: { outcome: ScanOutcome; tags: string[]; error?: string }[] = [
      { outcome: { ok: true, paths: [] }, tags: untouched },
      {
        outcome: { ok: false, message: "A scan is already in progress." },
        tags: untouched,
        error: "A scan is already in progress. Finish or close it before starting another.",
      },
      {
        outcome: { ok: false, message: "Scanning stalled with no response from the scanner panel. Try again." },
        tags: untouched,
        error: "Couldn't scan the document. Check your scanner connection and try again.",
      },
      { outcome: { ok: true, paths: ["/s/1.png", "/s/2.png"] }, tags: ["p1", "p2", "s1", "s2", "p3", "p4", "p5"] },
    ];
    for (const c of cases) {
      const converted: string[][] = [];
      const scanning = new PageCommands(pipeline, {
        ...pageHost,
        scan: async () => c.outcome,
        filesToPdf: async (paths) => {
          converted.push(paths);
          return makePdf({ pages: paths.length }, "s");
        },
      });
      host.errors.length = 0;
      const inserted = await scanning.insertFromScanner(1, 2);
      const what = JSON.stringify(c.outcome);
      expect(inserted, what).toBe(c.tags !== untouched);
      expect(converted, what).toEqual(inserted ? [(c.outcome as { paths: string[] }).paths] : []);
      expect(engine.reloaded.has(1) ? await engineTags() : untouched, what).toEqual(c.tags);
      expect(host.errors.at(-1), what).toBe(c.error);
    }
  });

  it("rewrites the document with embedded thumbnails and starts its history again", async () => {
    const rewritten = await makePdf({ pages: 5 }, "t");
    engine.handlers.embed_page_thumbnails = () => rewritten;
    await commands.rotate(1, [0]);
    const before = pipeline.editEpoch;
    expect(await commands.embedOrRemoveThumbnails(1, false)).toBe(true);
    expect(host.toasts).toEqual(["Embedded thumbnails for 5 pages."]);
    expect(pipeline.editSessions.get(1)!.originalBytes).toBe(rewritten);
    expect(pipeline.editSessions.get(1)!.canUndo).toBe(false);
    expect(pipeline.editEpoch).toBeGreaterThan(before);
    expect(pipeline.organizeBusyDocs.has(1)).toBe(false);
  });

  it("asks before thumbnails change a certified document, and changes nothing without a yes", async () => {
    const plain = engine.files.get("/docs/1.pdf")!;
    // A certification over the whole file but its /Contents hole.
    const head = new TextDecoder("latin1").decode(plain) + "\n9 0 obj<</Type/Sig/Reference[<</TransformMethod/DocMDP>>]";
    const range = (n: number, m: number) => `/ByteRange[0 ${String(n).padStart(10, "0")} ${String(n + 4).padStart(10, "0")} ${String(m).padStart(10, "0")}]`;
    const probe = head + range(0, 0) + "/Contents<00>>>endobj\n";
    const at = probe.indexOf("/Contents<00>") + 9;
    const text = head + range(at, probe.length - at - 4) + "/Contents<00>>>endobj\n";
    const certified = Uint8Array.from(text, (c) => c.charCodeAt(0));
    pipeline.replaceSession(1, certified, host.tab(1)!.docInfo!, false);
    const rewritten = await makePdf({ pages: 5 }, "t");
    engine.handlers.embed_page_thumbnails = () => rewritten;
    answer = false;
    expect(await commands.embedOrRemoveThumbnails(1, false)).toBe(false);
    expect(questions.map((q) => [q.title, q.message])).toEqual([
      ["Certified Document", '"1.pdf" is certified, and its certification does not allow page thumbnails to be added or removed, so the certification will no longer be valid. Continue?'],
    ]);
    expect(pipeline.editSessions.get(1)!.originalBytes).toBe(certified);
    expect(host.toasts).toEqual([]);
    answer = true;
    expect(await commands.embedOrRemoveThumbnails(1, true)).toBe(true);
    expect(questions).toHaveLength(2);
    expect(pipeline.editSessions.get(1)!.originalBytes).toBe(rewritten);
    // A file no certification covers goes without a question.
    questions = [];
    expect(await commands.embedOrRemoveThumbnails(1, false)).toBe(true);
    expect(questions).toEqual([]);
  });
});
