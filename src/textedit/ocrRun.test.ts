import { beforeEach, describe, expect, it } from "vitest";
import type { DocInfo, OcrLine, TextLayout } from "../bridge/types";
import { EditPipeline } from "../document/pipeline";
import { TestHost } from "../testing/pipelineHost";
import { OcrFlows, type OcrBackend } from "./ocrFlow";

const PAGES = 10;
const info = (): DocInfo => ({ doc_id: 1, page_count: PAGES, page_sizes: Array.from({ length: PAGES }, () => ({ width_pts: 612, height_pts: 792 })) }) as DocInfo;
const word: OcrLine = { text: "Invoice", bbox: [0.1, 0.8, 0.3, 0.05], confidence: 91 };

let host: TestHost;
let pipeline: EditPipeline;
let notices: { message: string; tone: string }[];
let calls: string[];
let backend: OcrBackend;
let flows: OcrFlows;

beforeEach(() => {
  host = new TestHost();
  host.addTab({ docId: 1 });
  pipeline = new EditPipeline(host);
  pipeline.seedSession(1, new Uint8Array([1, 2, 3]));
  notices = [];
  calls = [];
  backend = {
    textLayout: async (): Promise<TextLayout> => ({ paragraphs: [] }),
    renderPageLowBytes: async (_d, page, width) => {
      calls.push(`render ${page} ${width}`);
      return new Uint8Array([page]);
    },
    ocrRecognize: async () => [word, { ...word, text: "  " }],
    applyOcrLines: async (_d, page, lines) => {
      calls.push(`apply ${page} ${lines.length}`);
      return { applied_count: lines.length, doc_info: info(), bytes: new Uint8Array() };
    },
    reloadDocument: async () => {
      calls.push("reload");
      return info();
    },
  };
  const active = { docId: 1, visiblePage: 2, docInfo: info() };
  flows = new OcrFlows(
    pipeline,
    {
      tab: (id) => (id === 1 ? active : null),
      activeTab: () => active,
      showError: (m) => host.showError(m),
      showSuccess: (m) => host.showSuccess(m),
      showNotice: (n) => notices.push(n),
      setToast: () => undefined,
      log: (m) => host.log(m),
      recognizing: () => undefined,
    },
    backend,
  );
});

describe("recognising pages", () => {
  it("records one ocr-page op for the visible page, blank lines dropped, and frees the document", async () => {
    await flows.recognizeVisiblePage();
    expect(calls).toEqual(["render 2 2550", "apply 2 1"]);
    const ops = pipeline.editSessions.get(1)!.appliedOps();
    expect(ops).toMatchObject([{ kind: "ocr-page", page: 2, lines: [word], replaceObjectIndices: [] }]);
    expect(host.tab(1)!.dirty).toBe(true);
    expect(pipeline.textEditBusyDocs.size).toBe(0);
  });

  it("finishes the page in flight when cancelled, then stops with the count", async () => {
    const applyOcrLines = backend.applyOcrLines;
    backend.applyOcrLines = async (d, page, lines, replace) => {
      if (page === 2) flows.cancelRecognition();
      return applyOcrLines(d, page, lines, replace);
    };
    await flows.handleOcrAllPages();
    expect(calls.filter((c) => c.startsWith("apply"))).toEqual(["apply 0 1", "apply 1 1", "apply 2 1"]);
    expect(notices).toEqual([{ message: "Text recognition cancelled — 3 pages finished.", tone: "info" }]);
  });

  it("refuses a second run while one is in flight", async () => {
    pipeline.setTextEditBusy(1, true);
    await flows.handleOcrAllPages();
    expect(host.errors).toEqual(["Text edit in progress…"]);
    expect(calls).toEqual([]);
  });

  it("shows the failure and rebuilds the engine from the session", async () => {
    backend.applyOcrLines = async () => Promise.reject(new Error("boom"));
    await flows.runOcrOnPage(0);
    expect(host.errors).toHaveLength(1);
    expect(calls).toEqual(["render 0 2550", "reload"]);
    expect(pipeline.editSessions.get(1)!.appliedOps()).toEqual([]);
    expect(pipeline.textEditBusyDocs.size).toBe(0);
  });
});
