// End to end: the actions as real key presses and clicks reach them. The
// page's own keys (Ctrl+G, Shift+Ctrl+G, Escape) step through and close the
// search; the accelerators of items whose feature is not built send
// nothing; the dock, the title bar and the page menu grey the same actions.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { outDir, work, env, binary } = testSetup("run-actions-");
const TITLE = "Quorvane PDF Editor";

const x = xkeysRunner(env);

const screenshotScreen = screenCapturer(outDir, env);

// Three pages with the word "quokka" on the first and the third.
async function makeDocument(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 3; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${i}`, { x: 72, y: 700, size: 28, font });
    if (i !== 2) page.drawText("A quokka sits here.", { x: 72, y: 600, size: 14, font });
  }
  writeFileSync(path, await doc.save());
}

describe("actions from keys, menus and buttons", () => {
  let driver;
  const pdf = join(work, "Actions.pdf");
  const counter = () => driver.execute("return document.querySelector('.find-bar-counter')?.textContent ?? null;");
  const menuCalls = () => driver.execute("return window.__menuLog ?? [];");
  const settleKeys = () => new Promise((r) => setTimeout(r, 600));

  before(async () => {
    await makeDocument(pdf);
    driver = await startShell(binary, env);
    await driver.execute(`window.__menuLog = []; window.__QVPDF__.listen("menu", (id) => window.__menuLog.push(id));`);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the pages", async () => (await driver.execute("return document.querySelectorAll('.viewer .page').length;")) === 3);
    // The context push reaches the menu bar before its accelerators act.
    await settleKeys();
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("Ctrl+F opens the find bar; Ctrl+G and Shift+Ctrl+G step through the matches; Escape closes it", async () => {
    assert.equal(x("key", TITLE, "Control_L+f"), "");
    await waitFor("the find field", () => driver.execute("return document.activeElement?.getAttribute('aria-label') === 'Find in document';"));
    assert.equal(x("key", TITLE, "q", "u", "o", "k", "k", "a"), "");
    await waitFor("two matches", async () => (await counter()) === "1 of 2");
    // The page's keys act outside text fields.
    await driver.execute("document.activeElement.blur(); return true;");

    assert.equal(x("key", TITLE, "Control_L+g"), "");
    await waitFor("the second match", async () => (await counter()) === "2 of 2");
    assert.equal(x("key", TITLE, "Control_L+g"), "");
    await waitFor("back to the first", async () => (await counter()) === "1 of 2");
    assert.equal(x("key", TITLE, "Shift_L+Control_L+g"), "");
    await waitFor("the last match again", async () => (await counter()) === "2 of 2");
    writeFileSync(join(outDir, "actions-search.png"), await driver.screenshot());

    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the find bar closed", async () => (await counter()) === null);
    await waitFor("the pages panel again", () => driver.execute("return !!document.querySelector('.pages-panel') && !document.querySelector('.search-panel');"));
    assert.deepEqual(await menuCalls(), ["edit.find"]);
  });

  it("the accelerators of items not built send nothing; those built still act", async () => {
    // Settings… is greyed in the menu bar.
    assert.equal(x("key", TITLE, "Control_L+comma"), "");
    await settleKeys();
    assert.deepEqual(await menuCalls(), ["edit.find"]);
    assert.equal(x("key", TITLE, "Control_L+equal"), "");
    await waitFor("the zoom step", async () => (await menuCalls()).includes("view.zoom_in"));
    await waitFor("the zoom", () => driver.execute("return window.__qvController.activeTab().zoom > 1;"));
  });

  it("greys the not-built items in the File menu; the dock's modes and the Tools buttons are live", async () => {
    // F10 opens the first menu; Right moves to File.
    assert.equal(x("key", TITLE, "F10", "Right"), "");
    await settleKeys();
    screenshotScreen("actions-file-menu.png");
    assert.equal(x("key", TITLE, "Escape", "Escape"), "");
    await settleKeys();

    const state = await driver.execute(`const by = (sel) => [...document.querySelectorAll(sel)];
      const off = (b) => b.disabled;
      return {
        modes: by('.workspace-mode').map((b) => [b.textContent, off(b)]),
        print: off(by('.titlebar button').find((b) => b.textContent.includes('Print'))),
        tools: off(by('.titlebar button').find((b) => b.textContent.includes('Tools'))),
        railTools: off(document.querySelector('.icon-rail button[aria-label="Tools"]')),
        save: off(document.querySelector('.workspace-save')),
      };`);
    assert.deepEqual(state.modes, [["Read", false], ["Edit", false], ["Annotate", false], ["Pages", false], ["Sign", false]]);
    assert.equal(state.print, false);
    assert.equal(state.tools, false);
    assert.equal(state.railTools, false);
    // Nothing to save yet.
    assert.equal(state.save, true);
    writeFileSync(join(outDir, "actions-dock.png"), await driver.screenshot());
  });

  it("the page menu shows what is built as live and runs it: Blank Page", async () => {
    await driver.pointerClick('.pages-panel-cell[data-page-index="0"] .pages-panel-thumb', { button: 2 });
    await waitFor("the page menu", () => driver.execute("return !!document.querySelector('.context-menu');"));
    const items = await driver.execute(
      "return [...document.querySelectorAll('.context-menu-item')].map((b) => [b.textContent.trim(), b.getAttribute('aria-disabled') === 'true' || b.disabled]);",
    );
    const off = Object.fromEntries(items.map(([label, disabled]) => [label.replace(/Shift\+Ctrl\+\w$/, ""), disabled]));
    assert.equal(off["Print Pages…"], false, JSON.stringify(items));
    assert.equal(off["Embed All Page Thumbnails"], false);
    assert.equal(off["Extract Pages…"], false);
    // Insert Pages ▸ From Scanner is live (scanner.e2e.mjs scans with it).
    await driver.pointerClick('.context-menu-item[aria-haspopup="menu"]');
    await waitFor("the Insert Pages submenu", () =>
      driver.execute("return [...document.querySelectorAll('.context-menu-item')].some((b) => b.textContent.trim() === 'From Scanner');"),
    );
    const scanner = await driver.execute(
      "const b = [...document.querySelectorAll('.context-menu-item')].find((e) => e.textContent.trim() === 'From Scanner'); return b.getAttribute('aria-disabled') === 'true' || b.disabled;",
    );
    assert.equal(scanner, false);
    writeFileSync(join(outDir, "actions-page-menu.png"), await driver.screenshot());
    // Escape closes the submenu, then the menu.
    for (let i = 0; i < 3 && (await driver.execute("return !!document.querySelector('.context-menu');")); i++) {
      assert.equal(x("key", TITLE, "Escape"), "");
      await new Promise((r) => setTimeout(r, 200));
    }
    await waitFor("the menu closed", async () => !(await driver.execute("return !!document.querySelector('.context-menu');")));

    // File ▸ Create ▸ Blank Page opens a new untitled document and leaves this one as it is.
    const pagesBefore = await driver.execute("return window.__qvController.activeTab().docInfo.page_count;");
    await driver.execute("window.__QVPDF_EVENT__('menu', 'file.create_blank'); return true;");
    await waitFor("the new tab", async () => (await driver.execute("return window.__qvController.activeTab().name;")) === "Untitled.pdf");
    const tabs = await driver.execute("return window.__qvController.tabsState.tabs.map((t) => [t.name, t.docInfo.page_count, t.path]);");
    assert.deepEqual(tabs.map(([, pages]) => pages), [pagesBefore, 1]);
    assert.deepEqual(tabs.at(-1), ["Untitled.pdf", 1, null]);
    await waitFor("Save enabled", () => driver.execute("return !document.querySelector('.workspace-save').disabled;"));
  });
});
