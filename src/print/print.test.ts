import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { readPrintJob } from "./request";

describe("the print query", () => {
  const sizes3 = "612x792,595.276x841.89,792x612";
  it.each([
    [`doc=4&pages=3&sizes=${sizes3}`, { docId: 4, pageCount: 3, range: null }],
    [`doc=4&pages=3&sizes=${sizes3}&range=1%2C%203`, { docId: 4, pageCount: 3, range: [0, 2] }],
    [`doc=4&pages=3&sizes=${sizes3}&range=2-3`, { docId: 4, pageCount: 3, range: [1, 2] }],
    // An invalid or empty range prints every page.
    [`doc=4&pages=3&sizes=${sizes3}&range=9`, { docId: 4, pageCount: 3, range: null }],
    [`doc=4&pages=3&sizes=${sizes3}&range=`, { docId: 4, pageCount: 3, range: null }],
    // An empty doc reads as 0, which no open document has.
    [`doc=&pages=1&sizes=612x792`, { docId: 0, pageCount: 1, range: null }],
  ])("reads %s", (query, job) => {
    expect(readPrintJob(query)).toMatchObject(job);
  });

  it("reads sizes in points", () => {
    expect(readPrintJob(`doc=1&pages=3&sizes=${sizes3}`)?.sizes).toEqual([
      { width: 612, height: 792 },
      { width: 595.276, height: 841.89 },
      { width: 792, height: 612 },
    ]);
  });

  it.each([
    "pages=1&sizes=612x792",
    "doc=1&pages=3&sizes=612x792,612x792",
    "doc=1&pages=1&sizes=612x792x1",
    "doc=1&pages=1&sizes=0x792",
    "doc=1&pages=1&sizes=612x-5",
    "doc=1&pages=0&sizes=",
    "doc=-1&pages=1&sizes=612x792",
    "doc=1.5&pages=1&sizes=612x792",
    "doc=1&pages=1&sizes=612xInfinity",
  ])("refuses %s", (query) => {
    expect(readPrintJob(query)).toBeNull();
  });
});

describe("the print page", () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    document.head.innerHTML = '<style nonce="n123"></style>';
    document.body.innerHTML =
      '<div id="bar"><span id="bar-title">Preparing pages…</span><span id="bar-hint"></span></div><div id="pages"></div>';
    bridge = installFakeBridge({
      print_current_window: () => null,
      render_page_low: (args) => new Uint8Array([(args as { pageIndex: number }).pageIndex]),
      "plugin:window|close": () => null,
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    let made = 0;
    URL.createObjectURL = vi.fn(() => `blob:preview-${made++}`);
    URL.revokeObjectURL = vi.fn();
    (HTMLImageElement.prototype as { decode?: () => Promise<void> }).decode = () => Promise.resolve();
    Object.defineProperty(window, "innerWidth", { value: 848, configurable: true });
    Object.defineProperty(window, "devicePixelRatio", { value: 1, configurable: true });
  });

  afterEach(() => {
    bridge.uninstall();
    vi.restoreAllMocks();
    delete (window as { IntersectionObserver?: unknown }).IntersectionObserver;
  });

  const bar = () => [document.getElementById("bar-title")?.textContent, document.getElementById("bar-hint")?.textContent];

  async function run(query: string) {
    const { runPrintPage } = await import("./page");
    await runPrintPage(document, query);
  }

  it("asks for the dialog with the chosen pages and their sizes, on the first one's paper", async () => {
    await run("doc=2&pages=3&sizes=612x792,595.276x841.89,792x612&range=2-3");
    const pageStyle = document.head.querySelectorAll("style")[1];
    expect(pageStyle.textContent).toBe("@page { size: 595.276pt 841.89pt; margin: 0; }");
    expect(pageStyle.nonce).toBe("n123");
    expect(bridge.calls.at(-1)).toEqual({
      command: "print_current_window",
      args: {
        paperWidth: 595.276,
        paperHeight: 841.89,
        docId: 2,
        pageIndices: [1, 2],
        pageSizes: [
          [595.276, 841.89],
          [792, 612],
        ],
      },
    });
    expect(bar()).toEqual(["Print", "Use the print dialog above. Close this window when you're done."]);
  });

  // Sizes for the screen: the sheet is shown 800 px wide here, under the
  // 150 dpi of a Letter page (1275 px); a page half the paper's width is
  // drawn at its own 150 dpi width.
  it("shows each sheet as it is prepared, sized for the screen, counting them, then asks for the dialog", async () => {
    const title = document.getElementById("bar-title")!;
    const seen: string[] = [];
    new MutationObserver(() => seen.push(title.textContent ?? "")).observe(title, { childList: true, characterData: true, subtree: true });
    await run("doc=2&pages=3&sizes=612x792,306x396,612x792");
    const renders = bridge.calls.filter((c) => c.command === "render_page_low").map((c) => c.args);
    expect(renders).toEqual([
      { docId: 2, pageIndex: 0, widthPx: 800 },
      { docId: 2, pageIndex: 1, widthPx: 638 },
      { docId: 2, pageIndex: 2, widthPx: 800 },
    ]);
    const sheets = [...document.querySelectorAll<HTMLElement>("#pages .print-page")];
    expect(sheets.map((s) => [s.style.width, s.style.height, s.querySelector("img")?.getAttribute("src")])).toEqual([
      ["612pt", "792pt", "blob:preview-0"],
      ["612pt", "792pt", "blob:preview-1"],
      ["612pt", "792pt", "blob:preview-2"],
    ]);
    expect(seen.slice(0, 3)).toEqual(["Preparing pages… 1 of 3", "Preparing pages… 2 of 3", "Preparing pages… 3 of 3"]);
    expect(bridge.commands().at(-1)).toBe("print_current_window");
  });

  it("releases the previews of sheets out of view and draws them again when they come back", async () => {
    let report: (entries: { target: Element; isIntersecting: boolean }[]) => void = () => {};
    (window as { IntersectionObserver?: unknown }).IntersectionObserver = class {
      constructor(callback: typeof report) {
        report = callback;
      }
      observe() {}
      disconnect() {}
    };
    await run("doc=2&pages=2&sizes=612x792,612x792");
    const [first, second] = [...document.querySelectorAll<HTMLElement>("#pages .print-page")];
    report([
      { target: first, isIntersecting: true },
      { target: second, isIntersecting: false },
    ]);
    expect(second.querySelector("img")?.hasAttribute("src")).toBe(false);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:preview-1");
    expect(first.querySelector("img")?.getAttribute("src")).toBe("blob:preview-0");
    report([{ target: second, isIntersecting: true }]);
    await vi.waitFor(() => expect(second.querySelector("img")?.getAttribute("src")).toBe("blob:preview-2"));
    expect(bridge.calls.filter((c) => c.command === "render_page_low")).toHaveLength(3);
  });

  it("a sheet that cannot be previewed stops the print with the preparation failure", async () => {
    bridge.handlers.render_page_low = () => Promise.reject("render failed: the page covers more than 32 million pixels to draw");
    await run("doc=2&pages=2&sizes=612x792,612x792");
    expect(bar()).toEqual(["Couldn't prepare printing", "A page could not be rendered. Close this window and try again."]);
    expect(bridge.commands()).not.toContain("print_current_window");
  });

  it.each([
    ["a closed document", "print preparation failed: unknown doc_id 2", "Couldn't prepare printing", "A page could not be rendered. Close this window and try again."],
    ["a dialog failure", "print window is unavailable", "Couldn't open the print dialog", "Close this window and try again."],
  ])("shows %s", async (_, error, title, hint) => {
    bridge.handlers.print_current_window = () => Promise.reject(error);
    await run("doc=2&pages=2&sizes=612x792,612x792");
    expect(bar()).toEqual([title, hint]);
  });

  it("shows a page that could not be drawn while printing", async () => {
    await run("doc=1&pages=1&sizes=612x792");
    bridge.emit("print-failed", "render failed: a page image of 70000 x 90000 pixels is too large");
    expect(bar()).toEqual(["Couldn't prepare printing", "A page could not be rendered. Close this window and try again."]);
  });

  it("an invalid query closes the window once and asks for nothing else", async () => {
    const { runPrintPage } = await import("./page");
    await runPrintPage(document, "?doc=1&pages=3&sizes=612x792");
    await runPrintPage(document, "?pages=1");
    expect(bridge.commands()).toEqual(["plugin:window|close"]);
  });
});
