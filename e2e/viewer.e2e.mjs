// End to end: a real 20-page PDF in the viewer and the pages panel — pages
// rendered as they come into view, search with its hit count, rotating and
// deleting pages from the panel, undo, extracting pages to a new file, files
// dropped on the panel and the pinch gesture as the shell hands them over.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { invoke, launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("viewer-", "http://127.0.0.1:9/api");
const WINDOW_TITLE = "Quorvane PDF Editor";

// Twenty Letter pages; the word "zephyr" on pages 3, 7 and twice on 15.
async function makeDocument(path, pages = 20) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${i} of the viewer test`, { x: 72, y: 700, size: 28, font });
    for (let line = 0; line < 12; line++) page.drawText(`Line ${line + 1} of page ${i}: plain words`, { x: 72, y: 640 - 24 * line, size: 14, font });
    if (i === 3 || i === 7) page.drawText("A zephyr crosses this page.", { x: 72, y: 300, size: 14, font });
    if (i === 15) {
      page.drawText("zephyr one", { x: 72, y: 300, size: 14, font });
      page.drawText("zephyr two", { x: 72, y: 260, size: 14, font });
    }
  }
  writeFileSync(path, await doc.save());
}

const x = xkeysRunner(env);

function qpdfPages(path) {
  return Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
}

describe("page viewer, search and pages panel", () => {
  let driver;
  const pdf = join(work, "Viewer Test.pdf");
  const dropped = join(work, "Dropped.pdf");
  const cell = (i) => `.pages-panel-cell[data-page-index="${i}"]`;
  const thumb = (i) => `${cell(i)} .pages-panel-thumb`;

  const pageCount = () => driver.execute("return window.__qvController.activeTab()?.docInfo.page_count ?? 0;");
  const status = () => driver.execute("return document.querySelector('.workspace-status')?.textContent ?? '';");
  const renderedPages = () =>
    driver.execute(
      "return [...document.querySelectorAll('.viewer .page')].filter((p) => { const i = p.querySelector('img'); return i && i.complete && i.naturalWidth > 0; }).map((p) => Number(p.dataset.pageIndex));",
    );
  // Whether page i's image is loaded and the page is inside the viewer's visible area.
  const shown = (i) =>
    driver.execute(
      `const v = document.querySelector('.viewer'); const p = document.querySelector('.viewer .page[data-page-index="${i}"]');
       if (!v || !p) return false; const img = p.querySelector('img'); const vr = v.getBoundingClientRect(); const r = p.getBoundingClientRect();
       return !!img && img.complete && img.naturalWidth > 0 && r.bottom > vr.top && r.top < vr.bottom;`,
    );
  // A plain click on a thumbnail, then the wait until it is selected and the
  // panel (which follows the visible page) has stopped scrolling.
  const panelStill = () =>
    driver.executeAsync(`const done = arguments[0]; const p = document.querySelector('.pages-panel-scroll'); let last = -1, still = 0;
      const tick = () => { if (p.scrollTop === last) still++; else { still = 0; last = p.scrollTop; } if (still >= 5) done(true); else requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
  // (a click while the panel still scrolls may land beside the thumbnail)
  // The panel lays out only the cells near its view: it scrolls towards
  // cell i, half a view a poll, until the cell is there.
  const panelReach = (i) =>
    waitFor(`the panel's cell ${i + 1}`, () =>
      driver.execute(
        `const [sel, i] = arguments; if (document.querySelector(sel)) return true; const p = document.querySelector('.pages-panel-scroll');
         const laid = [...p.querySelectorAll('.pages-panel-cell')].map((c) => +c.dataset.pageIndex);
         p.scrollTop += ((laid[0] ?? 0) > i ? -0.5 : 0.5) * p.clientHeight; return false;`,
        [thumb(i), i],
      ),
    );
  const clickPage = async (i) => {
    await panelStill();
    await panelReach(i);
    await driver.pointerClick(thumb(i));
    await waitFor(`page ${i + 1} selected`, () => driver.execute(`return document.querySelector('${thumb(i)}').getAttribute('aria-pressed') === 'true';`));
    await panelStill();
  };
  const emit = (event, payload) => driver.execute("window.__QVPDF_EVENT__(arguments[0], arguments[1]); return true;", [event, payload]);

  before(async () => {
    await makeDocument(pdf);
    await makeDocument(dropped, 2);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the document's pages", async () => (await pageCount()) === 20);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("renders the first page and only the pages near the visible area", async () => {
    await waitFor("page 1 on screen", () => shown(0));
    const rendered = await renderedPages();
    assert.ok(rendered.includes(0));
    assert.ok(!rendered.includes(10), `rendered: ${rendered}`);
    assert.match(await status(), /Page 1 of 20/);
    // The panel shows sharp thumbnails (twice their width) where it is
    // scrolled to, and none far from its view.
    const panelCells = () =>
      driver.execute(`const p = document.querySelector('.pages-panel-scroll'); const v = p.getBoundingClientRect(); const h = p.clientHeight;
        return [...document.querySelectorAll('.pages-panel-cell')].map((c) => { const r = c.getBoundingClientRect(); const b = c.querySelector('.pages-panel-thumb'); const img = b.querySelector('img');
          return { page: +c.dataset.pageIndex, inView: r.bottom > v.top && r.top < v.bottom, far: r.bottom < v.top - 2 * h || r.top > v.bottom + 2 * h,
            sharp: !!img && img.complete && img.naturalWidth === 2 * b.clientWidth, hasImage: !!img }; });`);
    // The panel follows the viewer's page: at either end of the document the
    // cells in its view are sharp and those far from it hold no image.
    const panelShows = async (what, page) => {
      let cells = [];
      await waitFor(what, async () => {
        cells = await panelCells();
        return cells.find((c) => c.page === page).inView && cells.filter((c) => c.inView).every((c) => c.sharp) && cells.filter((c) => c.far).every((c) => !c.hasImage);
      });
      return cells;
    };
    const scrollViewer = (where) => driver.execute(`const v = document.querySelector('.viewer'); v.scrollTop = ${where}; return true;`);
    let cells = await panelShows("the thumbnails at the panel's top", 0);
    assert.ok(!cells.some((c) => c.page === 19), "the panel lays out no cell at its far end");
    await scrollViewer("v.scrollHeight");
    cells = await panelShows("the thumbnails at the panel's bottom", 19);
    assert.ok(!cells.some((c) => c.page === 0), "the panel lays out no cell at its top");
    await scrollViewer("0");
    await panelShows("the thumbnails at the panel's top again", 0);
    await waitFor("page 1 on screen again", () => shown(0));
  });

  it("scrolls to page 15 from the panel and renders it", async () => {
    await clickPage(14);
    await waitFor("page 15 on screen", () => shown(14));
    await waitFor("the status bar's page", async () => /Page 15 of 20/.test(await status()));
    // The text layer is built once the view rests after the jump.
    const layerText = (i) =>
      driver.execute(`return [...document.querySelectorAll('.viewer .page[data-page-index="${i}"] .text-selection-layer span')].map((s) => s.textContent).join(' ');`);
    await waitFor("page 15's text layer", async () => /Page 15 of the viewer test/.test(await layerText(14)));
    // A pointer drag over the invisible text selects it, as the stylesheet must allow.
    const [x0, y0, x1, y1] = await driver.execute(
      `const s = [...document.querySelectorAll('.viewer .page[data-page-index="14"] .text-selection-layer span')].find((e) => /Page 15/.test(e.textContent));
       const r = s.getBoundingClientRect(); return [r.left + 2, r.top + r.height / 2, r.right - 2, r.top + r.height / 2].map(Math.round);`,
    );
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: x0, y: y0 }, { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: x1, y: y1, duration: 200 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
    assert.match(await driver.execute("return getSelection().toString();"), /age 15 of the viewer tes/);
    writeFileSync(join(outDir, "viewer-page-15.png"), await driver.screenshot());
    // A selection from page 14 into page 15 stays while the view goes to the
    // first page and back.
    await waitFor("page 14's text layer", async () => /Line 12 of page 14/.test(await layerText(13)));
    const selected = await driver.execute(
      `const span = (i, re) => [...document.querySelectorAll('.viewer .page[data-page-index="' + i + '"] .text-selection-layer span')].find((e) => re.test(e.textContent));
       const a = span(13, /Line 12 of page 14/); const b = span(14, /Page 15 of/); const r = document.createRange();
       r.setStart(a.firstChild, 0); r.setEnd(b.firstChild, 7); getSelection().removeAllRanges(); getSelection().addRange(r); return getSelection().toString();`,
    );
    assert.match(selected, /^Line 12 of page 14: plain words\s+Page 15$/);
    const back = await driver.execute("const v = document.querySelector('.viewer'); const top = v.scrollTop; v.scrollTop = 0; return top;");
    await waitFor("page 1 on screen after the selection", () => shown(0));
    assert.equal(await driver.execute("return getSelection().toString();"), selected);
    await driver.execute("document.querySelector('.viewer').scrollTop = arguments[0]; return true;", [back]);
    await waitFor("page 15 on screen again", () => shown(14));
    assert.equal(await driver.execute("return getSelection().toString();"), selected);
    await driver.execute("getSelection().removeAllRanges(); return true;");
  });

  it("searches a word and shows the hit count, the results and the highlights", async () => {
    await driver.click('.icon-rail button[aria-label="Search"]');
    await waitFor("the find bar", () => driver.execute("return document.activeElement?.getAttribute('aria-label') === 'Find in document';"));
    await driver.type('.find-bar input', "zephyr");
    await waitFor("the hit count", async () =>
      (await driver.execute("return document.querySelector('.find-bar-counter').textContent;")) === "1 of 4",
    );
    const headers = await driver.execute("return [...document.querySelectorAll('.search-panel-group h4')].map((h) => h.textContent);");
    assert.deepEqual(headers, ["Page 3 — 1 match", "Page 7 — 1 match", "Page 15 — 2 matches"]);
    await waitFor("page 3 on screen", () => shown(2));
    assert.equal(await driver.execute("return document.querySelectorAll('.viewer .page[data-page-index=\"2\"] .search-highlight.active').length;"), 1);
    // Enter goes to the next hit; the last wraps to the first.
    for (const expected of ["2 of 4", "3 of 4", "4 of 4", "1 of 4"]) {
      await driver.type(".find-bar input", "\uE007");
      await waitFor(expected, async () => (await driver.execute("return document.querySelector('.find-bar-counter').textContent;")) === expected);
    }
    await driver.type(".find-bar input", "\uE008\uE007");
    await waitFor("back to the last hit", async () => (await driver.execute("return document.querySelector('.find-bar-counter').textContent;")) === "4 of 4");
    await waitFor("page 15 on screen", () => shown(14));
    writeFileSync(join(outDir, "viewer-search.png"), await driver.screenshot());
    await driver.click('.find-bar button[aria-label="Close find"]');
    await waitFor("the pages panel again", () => driver.execute("return !!document.querySelector('.pages-panel') && !document.querySelector('.find-bar');"));
  });

  it("rotates and deletes pages from the panel, and undo restores the page", async () => {
    const sizes = () => driver.execute("return window.__qvController.activeTab().docInfo.page_sizes.slice(0, 2).map((s) => [s.width_pts, s.height_pts]);");
    await clickPage(0);
    await driver.click('button[aria-label="Rotate page 1 clockwise"]');
    await waitFor("page 1 turned", async () => JSON.stringify((await sizes())[0]) === "[792,612]");
    await waitFor("the turned thumbnail", () =>
      driver.execute(`const b = document.querySelector('${thumb(0)}'); return b.offsetWidth > b.offsetHeight;`),
    );
    // One page goes without a question (the Delete key, through the window).
    await clickPage(19);
    assert.equal(x("key", WINDOW_TITLE, "Delete"), "");
    await waitFor("19 pages", async () => (await pageCount()) === 19);
    // Two pages ask first; the answer is Yes.
    await clickPage(1);
    await driver.pointerClick(thumb(2), { keys: ["\uE009"] });
    await driver.click(`${cell(1)} button[aria-label="Delete selected pages"]`);
    assert.equal(x("wait", "Delete pages"), "");
    assert.equal(x("key", "Delete pages", "Return"), "");
    await waitFor("17 pages", async () => (await pageCount()) === 17);
    assert.match(await status(), /Unsaved changes/);
    writeFileSync(join(outDir, "viewer-panel-edits.png"), await driver.screenshot());

    const undo = await driver.executeAsync("const done = arguments[0]; window.__qvController.pipeline.handleUndo().then(done, (e) => done(String(e)));");
    assert.equal(undo, true);
    await waitFor("19 pages again", async () => (await pageCount()) === 19);
    await waitFor("the panel follows", () =>
      driver.execute(
        "const cells = [...document.querySelectorAll('.pages-panel-cell')].map((c) => +c.dataset.pageIndex); return /of 19/.test(document.querySelector('.pages-panel-jump')?.textContent ?? '') && cells.length > 0 && Math.max(...cells) <= 18;",
      ),
    );
  });

  it("copies and pastes pages with the keyboard through the window", async () => {
    await clickPage(4);
    assert.equal(x("key", WINDOW_TITLE, "Control_L+c"), "");
    await waitFor("the copied page", () => driver.execute("return window.__qvDocumentArea.commands.clipboard?.pageCount === 1;"));
    // The page is also on the system clipboard as an image 1275 pixels wide.
    await waitFor("the clipboard image", async () => (await invoke(driver, "plugin:clipboard|read_image")).ok?.width === 1275);
    // The page menu, opened without the window losing focus, offers that image.
    await driver.pointerClick(thumb(4), { button: 2 });
    await waitFor("Insert Pages ▸ From Clipboard enabled", () =>
      driver.execute("return window.__qvController.getSnapshot().clipboardKind === 'image' && !!document.querySelector('[role=menu]');"),
    );
    assert.equal(x("key", WINDOW_TITLE, "Escape"), "");
    await waitFor("the menu closed", async () => !(await driver.execute("return !!document.querySelector('[role=menu]');")));
    await clickPage(0);
    assert.equal(x("key", WINDOW_TITLE, "Control_L+v"), "");
    await waitFor("20 pages", async () => (await pageCount()) === 20);
    // Insert Pages ▸ From Clipboard makes a page of the clipboard's image.
    const item = (label) => `[...document.querySelectorAll('.context-menu-item')].find((b) => b.textContent.includes('${label}'))`;
    await driver.pointerClick(thumb(0), { button: 2 });
    await waitFor("the page menu", () => driver.execute(`return !!${item("Insert Pages")};`));
    await driver.execute(`${item("Insert Pages")}.click(); return true;`);
    await waitFor("From Clipboard offered", () => driver.execute(`const b = ${item("From Clipboard")}; return !!b && b.getAttribute('aria-disabled') !== 'true';`));
    writeFileSync(join(outDir, "viewer-insert-from-clipboard.png"), await driver.screenshot());
    await driver.execute(`${item("From Clipboard")}.click(); return true;`);
    await waitFor("21 pages", async () => (await pageCount()) === 21);
  });

  it("extracts the selected pages to a new file that qpdf counts", async () => {
    await clickPage(2);
    await driver.pointerClick(thumb(4), { keys: ["\uE008"] });
    await driver.pointerClick(thumb(3), { button: 2 });
    await waitFor("the page menu", () => driver.execute("return !!document.querySelector('.context-menu');"));
    writeFileSync(join(outDir, "viewer-page-menu.png"), await driver.screenshot());
    await driver.execute(
      "[...document.querySelectorAll('.context-menu-item')].find((b) => b.textContent.includes('Extract Pages'))?.click(); return true;",
    );
    await waitFor("the extract dialog", () => driver.execute("return document.querySelector('.export-dialog-title')?.textContent === 'Extract Pages';"));
    assert.equal(await driver.execute("return document.querySelector('.export-dialog-hint').textContent;"), "Extract 3 pages.");
    await new Promise((r) => setTimeout(r, 400));
    writeFileSync(join(outDir, "viewer-extract-dialog.png"), await driver.screenshot());
    await driver.execute("[...document.querySelectorAll('.export-dialog-actions button')].find((b) => b.textContent === 'Extract').click(); return true;");
    assert.equal(x("wait", "Save"), "");
    assert.equal(x("key", "Save", "Return"), "");
    const out = join(work, "Viewer Test-extracted.pdf");
    await waitFor("the extracted file", () => existsSync(out));
    await waitFor("its tab", () => driver.execute("return [...document.querySelectorAll('.tab-doc-main')].some((t) => t.title === 'Viewer Test-extracted');"));
    assert.equal(qpdfPages(out), 3);
  });

  it("inserts files dropped on the panel and zooms with the pinch gesture", async () => {
    await driver.click('.tab-doc:nth-child(1) .tab-doc-main');
    await waitFor("the first document", async () => (await pageCount()) === 21);
    await new Promise((r) => setTimeout(r, 500));
    const at = await driver.execute(
      `const r = document.querySelector('${cell(0)}').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height * 0.9 };`,
    );
    await emit("file-drag-over", at);
    await waitFor("the insertion line", () => driver.execute(`return !!document.querySelector('${cell(1)} .pages-panel-insertion-line');`));
    await emit("file-drop", { ...at, paths: [dropped, join(work, "notes.txt")] });
    await waitFor("23 pages", async () => (await pageCount()) === 23);
    await waitFor("the warning", () => driver.execute("return document.body.textContent.includes('Couldn\\'t create a PDF for this file: \"notes.txt\".');"));

    const width = () => driver.execute("return document.querySelector('.viewer .page').getBoundingClientRect().width;");
    const before = await width();
    const v = await driver.execute("const r = document.querySelector('.viewer').getBoundingClientRect(); return { x: r.left + 100, y: r.top + 100 };");
    await emit("zoom-gesture", { phase: "begin", scale: 1, ...v });
    await emit("zoom-gesture", { phase: "update", scale: 1.5, ...v });
    await emit("zoom-gesture", { phase: "end", scale: 1.5, ...v });
    await waitFor("the wider page", async () => Math.abs((await width()) - before * 1.5) < 2);
    await waitFor("the committed zoom", async () => /150%/.test(await status()));
    writeFileSync(join(outDir, "viewer-zoomed.png"), await driver.screenshot());

    // A zoom step keeps the page in view where it was.
    await clickPage(11);
    await waitFor("page 12 in view", async () => /Page 12 of 23/.test(await status()));
    await driver.click('.workspace-status button[aria-label="Zoom in"]');
    await waitFor("the step to 200%", async () => /200%/.test(await status()));
    await waitFor("page 12 rendered at the new zoom", () => shown(11));
    assert.match(await status(), /Page 12 of 23/);
  });
});
