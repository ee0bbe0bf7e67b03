import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as client from "./client";
import { UserFacingError } from "./errors";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const BYTES = new Uint8Array([37, 80, 68, 70]);

describe("argument objects", () => {
  // [call, command, argument object]
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["openDocument", () => client.openDocument("/a.pdf"), "open_document", { path: "/a.pdf", bookmark: null, password: null }],
    ["openDocument with password", () => client.openDocument("/a.pdf", "bm", "pw"), "open_document",
      { path: "/a.pdf", bookmark: "bm", password: "pw" }],
    ["openDocumentBytes", () => client.openDocumentBytes(BYTES), "open_document_bytes", { bytes: BYTES, password: null }],
    ["saveDocument", () => client.saveDocument("/a.pdf", BYTES), "save_document", { path: "/a.pdf", bytes: BYTES, bookmark: null }],
    ["saveNewDocument", () => client.saveNewDocument("/a.pdf", BYTES), "save_document",
      { path: "/a.pdf", bytes: BYTES, bookmark: null, createNew: true }],
    ["readDocumentBytes", () => client.readDocumentBytes("/a.pdf", "bm"), "read_document_bytes", { path: "/a.pdf", bookmark: "bm" }],
    ["fileSize", () => client.fileSize("/a.pdf"), "file_size", { path: "/a.pdf", bookmark: null }],
    ["pathExists", () => client.pathExists("/a.pdf"), "path_exists", { path: "/a.pdf", bookmark: null }],
    ["fileMetadata", () => client.fileMetadata("/a.pdf"), "file_metadata", { path: "/a.pdf", bookmark: null }],
    ["renderPageLowBytes", () => client.renderPageLowBytes(3, 1, 400), "render_page_low", { docId: 3, pageIndex: 1, widthPx: 400 }],
    ["reloadDocument", () => client.reloadDocument(3, BYTES), "reload_document", { docId: 3, bytes: BYTES }],
    ["searchPage", () => client.searchPage(3, 2, "tax"), "search_page",
      { docId: 3, pageIndex: 2, query: "tax", opts: { matchCase: false, wholeWord: false } }],
    ["applyOcrLines", () => client.applyOcrLines(3, 0, [], [4]), "apply_ocr_lines",
      { docId: 3, page: 0, lines: [], replaceObjectIndices: [4] }],
    ["certifyDocument", () => client.certifyDocument(BYTES, { mode: "certify", name: "n", placement: null, page: 0 }, "/o.pdf"),
      "certify_document",
      { bytes: BYTES, options: { mode: "certify", name: "n", placement: null, page: 0 }, outPath: "/o.pdf", bookmark: null }],
    ["optimizePdfBytes", () => client.optimizePdfBytes(BYTES), "optimize_pdf_bytes", {
      bytes: BYTES,
      options: { threshold_dpi: 150, target_dpi: 150, jpeg_quality: 75, discard_metadata: false,
        remove_thumbnails: true, flatten_forms: false, remove_bookmarks: false, remove_embedded_files: false },
    }],
  ];
  it.each(cases)("%s", async (_name, call, command, args) => {
    bridge.handlers[command] = () => BYTES;
    await call().catch(() => undefined);
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("sends an export without options as the default options in snake_case", async () => {
    bridge.handlers.export_document = () => ({ path: "/o.docx", extra_files: ["/o_1.png"], bytes_written: 9, before_bytes: 4 });
    const result = await client.exportDocument({ docId: 5, format: "docx", outPath: "/o.docx" });
    expect(result).toEqual({ path: "/o.docx", extraFiles: ["/o_1.png"], bytesWritten: 9, beforeBytes: 4 });
    expect(bridge.calls[0].args).toEqual({
      req: {
        doc_id: 5, session_bytes: null, format: "docx",
        options: {
          dpi: 150, jpeg_quality: 85, grayscale: false, pages: null, include_images: true,
          one_sheet_per_page: true, rasterize_unembeddable: true,
          optimize: { threshold_dpi: 150, target_dpi: 150, jpeg_quality: 75, discard_metadata: false,
            remove_thumbnails: true, flatten_forms: false, remove_bookmarks: false, remove_embedded_files: false },
        },
        out_path: "/o.docx", encryption: null,
      },
    });
  });
});

describe("replies", () => {
  it("turns byte replies of any form into Uint8Array", async () => {
    const forms: unknown[] = [[1, 2, 255], new Uint8Array([1, 2, 255]).buffer, new Uint8Array([1, 2, 255]),
      new DataView(new Uint8Array([9, 1, 2, 255]).buffer, 1)];
    for (const form of forms) {
      bridge.handlers.decrypt_document_bytes = () => form;
      const bytes = await client.decryptDocumentBytes(BYTES, "");
      expect(bytes).toBeInstanceOf(Uint8Array);
      expect([...bytes]).toEqual([1, 2, 255]);
    }
  });

  it("gives the text-edit and recognised-text results' bytes as Uint8Array, other fields untouched", async () => {
    const docInfo = { doc_id: 3, page_count: 1, page_sizes: [{ width_pts: 612, height_pts: 792 }] };
    bridge.handlers.apply_text_edit = () => ({ overflow: true, written_height_pts: 12, written_width_pts: 40, doc_info: docInfo, bytes: [7, 8] });
    const r = await client.applyTextEdit(3, 0, { rect: { x_pts: 0, y_pts: 0, w_pts: 1, h_pts: 1 }, object_indices: [1] }, "x",
      { font_name: "Helvetica", size: 12, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false }, 14);
    expect(r).toEqual({ overflow: true, written_height_pts: 12, written_width_pts: 40, doc_info: docInfo, bytes: new Uint8Array([7, 8]) });
    expect(bridge.calls[0].args).toMatchObject({ docId: 3, page: 0, newText: "x", lineHeight: 14 });
  });

  it("camel-cases the pre-flight result", async () => {
    bridge.handlers.archival_preflight = () => ({ non_embedded_font_pages: [0, 3], has_encryption: false,
      has_javascript: true, has_launch_actions: false, device_cmyk_pages: [] });
    expect(await client.preflight(BYTES)).toEqual({ nonEmbeddedFontPages: [0, 3], hasEncryption: false,
      hasJavascript: true, hasLaunchActions: false, deviceCmykPages: [], refusals: [] });
    expect(bridge.calls[0].args).toEqual({ sessionBytes: BYTES });
    const refusal = "archival: fonts not embedded in annotation appearances on pages [1]";
    bridge.handlers.archival_preflight = () => ({ non_embedded_font_pages: [], has_encryption: false,
      has_javascript: false, has_launch_actions: false, device_cmyk_pages: [], refusals: [refusal] });
    expect((await client.preflight(BYTES)).refusals).toEqual([refusal]);
  });

  it("passes the notes of an export on", async () => {
    const notes = ["Removed 1 embedded file PDF/A-2b does not allow (a.txt)"];
    bridge.handlers.export_document = () => ({ path: "/o.pdf", extra_files: [], bytes_written: 9, before_bytes: 4, notes });
    expect(await client.exportDocument({ docId: 5, format: "pdf_a", outPath: "/o.pdf" })).toMatchObject({ notes });
  });

  it("answers null captures and clipboards with null, not empty bytes", async () => {
    bridge.handlers.create_pdf_from_clipboard = () => null;
    bridge.handlers.create_pdf_from_capture = () => null;
    expect(await client.createPdfFromClipboard()).toBeNull();
    expect(await client.createPdfFromCapture("window")).toBeNull();
    bridge.handlers.create_pdf_from_clipboard = () => [];
    expect(await client.createPdfFromClipboard()).toEqual(new Uint8Array());
  });

  it("wraps a rendered page in a PNG object URL", async () => {
    const made: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => {
      made.push(b);
      return "blob:page";
    });
    bridge.handlers.render_page = () => new Uint8Array([137, 80, 78, 71]).buffer;
    expect(await client.renderPage(2, 0, 800)).toBe("blob:page");
    expect(made[0].type).toBe("image/png");
    expect(made[0].size).toBe(4);
    expect(bridge.calls[0]).toEqual({ command: "render_page", args: { docId: 2, pageIndex: 0, widthPx: 800 } });
  });

  it.each([
    ["renderPages", client.renderPages, "render_pages"],
    ["renderPagesLow", client.renderPagesLow, "render_pages_low"],
  ] as const)("%s gives each page's PNG URL or error, in order", async (_name, call, command) => {
    let n = 0;
    URL.createObjectURL = vi.fn(() => `blob:${n++}`);
    bridge.handlers[command] = () => [{ png: new Uint8Array([1]) }, { error: "no page 9: out of range" }, { png: [2, 3] }];
    const pages = [0, 9, 1].map((pageIndex) => ({ pageIndex, widthPx: 240 }));
    expect(await call(4, pages)).toEqual([{ url: "blob:0" }, { error: "no page 9: out of range" }, { url: "blob:1" }]);
    expect(bridge.calls[0]).toEqual({ command, args: { docId: 4, pages } });
  });

  it("refuses a batch reply that does not match the pages asked, making no URL", async () => {
    URL.createObjectURL = vi.fn(() => "blob:x");
    bridge.handlers.render_pages_low = () => [{ png: new Uint8Array([1]) }];
    await expect(client.renderPagesLow(4, [{ pageIndex: 0, widthPx: 9 }, { pageIndex: 1, widthPx: 9 }])).rejects.toThrow(
      "render_pages_low answered a malformed reply",
    );
    bridge.handlers.render_pages_low = () => [{ png: new Uint8Array([1]) }, { png: "not bytes" }];
    await expect(client.renderPagesLow(4, [{ pageIndex: 0, widthPx: 9 }, { pageIndex: 1, widthPx: 9 }])).rejects.toThrow();
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });

  it("passes the back end's error text through unchanged", async () => {
    bridge.handlers.reload_document = () => {
      throw "unknown doc_id 9";
    };
    await expect(client.reloadDocument(9, BYTES)).rejects.toBe("unknown doc_id 9");
  });
});

describe("calls that never reach the back end", () => {
  it("finds nothing for an empty query", async () => {
    expect(await client.searchPage(1, 0, "")).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it("refuses a portfolio item over 100 MiB before sending anything", async () => {
    const limit = 104_857_600;
    const big = { name: "big.pdf", bytes: new Uint8Array(limit + 1) };
    const exact = { name: "ok.pdf", bytes: new Uint8Array(limit) };
    const failure = client.createPdfPortfolio([exact, big]);
    await expect(failure).rejects.toBeInstanceOf(UserFacingError);
    await expect(failure).rejects.toThrow('"big.pdf" is too large to add to a portfolio (limit 100 MB).');
    expect(bridge.calls).toEqual([]);
    bridge.handlers.create_pdf_portfolio = () => [1];
    await client.createPdfPortfolio([exact]);
    expect(bridge.commands()).toEqual(["create_pdf_portfolio"]);
  });
});

describe("events", () => {
  it("delivers progress payloads until unsubscribed", async () => {
    const seen: unknown[] = [];
    const off = await client.onExportProgress((p) => seen.push(p));
    bridge.emit("export-progress", { done: 1, total: 4, label: "Page 1" });
    off();
    bridge.emit("export-progress", { done: 2, total: 4, label: "Page 2" });
    expect(seen).toEqual([{ done: 1, total: 4, label: "Page 1" }]);
  });
});
