import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { fitScale, readPrintJob } from "./request";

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

  it("shrinks a page larger than the paper to fit, never enlarges a smaller one", () => {
    const letter = { width: 612, height: 792 };
    expect(fitScale({ width: 792, height: 612 }, letter)).toBeCloseTo(612 / 792);
    expect(fitScale({ width: 300, height: 400 }, letter)).toBe(1);
  });
});

describe("the print page", () => {
  let bridge: FakeBridge;
  let rendered: [number, number, number][];
  let made: number;
  let revoked: string[];

  beforeEach(() => {
    rendered = [];
    document.head.innerHTML = '<style nonce="n123"></style>';
    document.body.innerHTML =
      '<div id="bar"><span id="bar-title">Preparing pages…</span><span id="bar-hint"></span></div><div id="pages"></div>';
    (HTMLImageElement.prototype as { decode?: () => Promise<void> }).decode = () => Promise.resolve();
    made = 0;
    revoked = [];
    URL.createObjectURL = vi.fn(() => `blob:page-${made++}`);
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    bridge = installFakeBridge({
      render_pages_low: (args) => {
        const a = args as { docId: number; pages: { pageIndex: number; widthPx: number }[] };
        return a.pages.map((p) => {
          rendered.push([a.docId, p.pageIndex, p.widthPx]);
          return { png: new Uint8Array([137, 80, 78, 71]) };
        });
      },
      print_current_window: () => null,
      "plugin:window|close": () => null,
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  afterEach(() => {
    bridge.uninstall();
    vi.restoreAllMocks();
  });

  const bar = () => [document.getElementById("bar-title")?.textContent, document.getElementById("bar-hint")?.textContent];

  async function run(query: string) {
    const { runPrintPage } = await import("./page");
    await runPrintPage(document, query);
  }

  it("renders the chosen pages at 150 dpi on the first one's paper, then asks for the dialog", async () => {
    await run("doc=2&pages=3&sizes=612x792,595.276x841.89,792x612&range=2-3");
    expect(rendered).toEqual([
      [2, 1, 1240],
      [2, 2, 1650],
    ]);
    const pageStyle = document.head.querySelectorAll("style")[1];
    expect(pageStyle.textContent).toBe("@page { size: 595.276pt 841.89pt; margin: 0; }");
    expect(pageStyle.nonce).toBe("n123");
    const sheets = [...document.querySelectorAll<HTMLElement>("#pages .print-page")];
    expect(sheets.map((s) => [s.style.width, s.style.height])).toEqual([
      ["595.276pt", "841.89pt"],
      ["595.276pt", "841.89pt"],
    ]);
    // The landscape page shrinks to the portrait paper's width.
    const img = sheets[1].querySelector("img")!;
    expect(parseFloat(img.style.width)).toBeCloseTo(595.276);
    expect(parseFloat(img.style.height)).toBeCloseTo((612 * 595.276) / 792);
    expect(bridge.calls.at(-1)).toEqual({ command: "print_current_window", args: { paperWidth: 595.276, paperHeight: 841.89 } });
    expect(bar()).toEqual(["Print", "Use the print dialog above. Close this window when you're done."]);
  });

  it("a page that cannot be rendered stops before the dialog, keeping the sheets made", async () => {
    bridge.handlers.render_pages_low = (args) =>
      (args as { pages: { pageIndex: number }[] }).pages.map((p) =>
        p.pageIndex === 2 ? { error: "no page 2: render failed" } : { png: new Uint8Array([1]) },
      );
    await run("doc=2&pages=5&sizes=612x792,612x792,612x792,612x792,612x792");
    expect(document.querySelectorAll(".print-page")).toHaveLength(2);
    // The two rendered pages past the failure are released, the shown ones kept.
    expect(revoked).toEqual(["blob:page-2", "blob:page-3"]);
    expect(bridge.commands()).not.toContain("print_current_window");
    expect(bar()).toEqual(["Couldn't prepare printing", "A page could not be rendered. Close this window and try again."]);
  });

  it("a closed document stops before the dialog", async () => {
    bridge.handlers.render_pages_low = () => Promise.reject("unknown doc_id 2");
    await run("doc=2&pages=2&sizes=612x792,612x792");
    expect(document.querySelectorAll(".print-page")).toHaveLength(0);
    expect(bridge.commands()).not.toContain("print_current_window");
    expect(bar()).toEqual(["Couldn't prepare printing", "A page could not be rendered. Close this window and try again."]);
  });

  it("asks for a long run's pages in batches, a few under way at once, and keeps their order", async () => {
    const sizes = Array(20).fill("612x792").join(",");
    const batches: number[][] = [];
    let underWay = 0;
    let most = 0;
    bridge.handlers.render_pages_low = async (args) => {
      const pages = (args as { pages: { pageIndex: number }[] }).pages;
      batches.push(pages.map((p) => p.pageIndex));
      most = Math.max(most, ++underWay);
      await new Promise((r) => setTimeout(r, 1));
      underWay--;
      return pages.map(() => ({ png: new Uint8Array([1]) }));
    };
    await run(`doc=2&pages=20&sizes=${sizes}`);
    expect(batches.map((b) => b.length)).toEqual([8, 8, 4]);
    expect(batches.flat()).toEqual([...Array(20).keys()]);
    expect(most).toBe(3);
    const sources = [...document.querySelectorAll<HTMLImageElement>("#pages img")].map((i) => i.getAttribute("src"));
    expect(sources).toEqual([...Array(20).keys()].map((k) => `blob:page-${k}`));
    expect(bar()).toEqual(["Print", "Use the print dialog above. Close this window when you're done."]);
  });

  it("decodes several images at once but counts the sheets in page order", async () => {
    const order: string[] = [];
    // The first page's decode ends only once the last page's has (or after
    // 2 s, when decodes wait for each other); later pages decode first.
    let releaseFirst = () => {};
    const firstMayEnd = new Promise<void>((resolve) => {
      releaseFirst = resolve;
      setTimeout(resolve, 2000);
    });
    (HTMLImageElement.prototype as { decode?: () => Promise<void> }).decode = function (this: HTMLImageElement) {
      const k = Number(this.getAttribute("src")!.split("-")[1]);
      return (async () => {
        await (k === 0 ? firstMayEnd : new Promise((r) => setTimeout(r, 6 - k)));
        order.push(`decoded ${k}`);
        if (k === 5) releaseFirst();
      })();
    };
    const title = document.getElementById("bar-title")!;
    new MutationObserver(() => order.push(title.textContent ?? "")).observe(title, { childList: true, characterData: true, subtree: true });
    await run(`doc=2&pages=6&sizes=${Array(6).fill("612x792").join(",")}`);
    await new Promise((r) => setTimeout(r, 0));
    const counts = order.filter((t) => t.startsWith("Preparing"));
    expect(counts).toEqual([1, 2, 3, 4, 5, 6].map((n) => `Preparing pages… ${n} of 6`));
    // Each count comes only once its own image and those before it are decoded.
    for (let n = 1; n <= 6; n++) {
      const at = order.indexOf(`Preparing pages… ${n} of 6`);
      for (let k = 0; k < n; k++) expect(order.indexOf(`decoded ${k}`)).toBeLessThan(at);
    }
    // The later pages did not wait for the first one's decode to start theirs.
    expect(order.indexOf("decoded 5")).toBeLessThan(order.indexOf("decoded 0"));
  });

  it("shows a dialog failure", async () => {
    bridge.handlers.print_current_window = () => Promise.reject("print window is unavailable");
    await run("doc=1&pages=1&sizes=612x792");
    expect(bar()).toEqual(["Couldn't open the print dialog", "Close this window and try again."]);
  });

  it("an invalid query closes the window once and renders nothing", async () => {
    const { runPrintPage } = await import("./page");
    await runPrintPage(document, "?doc=1&pages=3&sizes=612x792");
    await runPrintPage(document, "?pages=1");
    expect(bridge.commands()).toEqual(["plugin:window|close"]);
  });
});
