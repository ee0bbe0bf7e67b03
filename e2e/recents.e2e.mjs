// End to end: the recent files after opening three PDFs, on the Home tab and
// in the native File ▸ Open Recent menu. Run by scripts/e2e.sh (inside
// dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { invoke, launchAgain, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("recents-", "http://127.0.0.1:9/api");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);

async function makePdf(path, title, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) {
    doc.addPage([612, 792]).drawText(`${title}, page ${i + 1}`, { x: 72, y: 700, size: 32, font });
  }
  writeFileSync(path, await doc.save());
}

describe("recent files", () => {
  let driver;
  const files = [
    ["Alpha", 1],
    ["Bravo", 2],
    ["Charlie quarterly figures", 3],
  ].map(([name, pages]) => ({ name, pages, path: join(work, `${name}.pdf`) }));

  const tabNames = () => driver.execute("return window.__qvController.tabsState.tabs.map((t) => t.name);");
  const homeRows = () =>
    driver.execute(`return [...document.querySelectorAll('.home-table tbody tr')].map((r) => ({
      path: r.title, pages: r.cells[2].textContent, opened: r.cells[4].textContent, thumb: !!r.querySelector('img') }));`);

  before(async () => {
    for (const f of files) await makePdf(f.path, f.name, f.pages);
    driver = await startShell(binary, env);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("lists three opened PDFs on the Home tab, newest first", async () => {
    assert.ok(await driver.execute("return !!document.querySelector('.home-empty');"), "an empty list at first");
    for (const [i, f] of files.entries()) {
      const run = await launchAgain(binary, [f.path], env);
      assert.equal(run.code, 0, run.stderr);
      await waitFor(`tab ${f.name}`, async () => (await tabNames()).length === i + 1);
    }
    await driver.execute("window.__qvController.activateTab('home');");
    const expected = [...files].reverse();
    await waitFor("the recent rows with their pictures", async () => {
      const rows = await homeRows();
      return rows.length === 3 && rows.every((r) => r.thumb);
    });
    const thumbs = await invoke(driver, "get_recent_thumbs", { paths: files.map((f) => f.path) });
    assert.equal(thumbs.err, undefined, "get_recent_thumbs answers");
    assert.deepEqual(thumbs.keys.sort(), files.map((f) => f.path).sort(), "a picture for each recent file");
    for (const f of files) assert.match(thumbs.ok[f.path], /^data:image\/png;base64,/, f.name);
    assert.deepEqual(
      (await homeRows()).map(({ path, pages, opened }) => ({ path, pages, opened })),
      expected.map((f) => ({ path: f.path, pages: String(f.pages), opened: "just now" })),
    );
    const shelf = await driver.execute("return [...document.querySelectorAll('.home-shelf-item strong')].map((s) => s.textContent);");
    assert.deepEqual(shelf, expected.map((f) => f.name));
    writeFileSync(join(outDir, "home-recents.png"), await driver.screenshot());
  });

  it("lists them in File ▸ Open Recent and reopens the newest from there", async () => {
    for (const docId of await driver.execute("return window.__qvController.tabsState.tabs.map((t) => t.docId);")) {
      await driver.execute(`return window.__qvController.closeTab(${docId});`);
    }
    await waitFor("no tabs", async () => (await tabNames()).length === 0);
    // File is the second menu; Open Recent its second item.
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Right"), "");
    await new Promise((r) => setTimeout(r, 600));
    screenshotScreen("open-recent-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("the newest reopened", async () => (await tabNames()).join() === files[2].name);
  });

  it("removes a file from the recents through its row menu", async () => {
    await driver.execute("window.__qvController.activateTab('home');");
    await waitFor("the rows", async () => (await homeRows()).length === 3);
    await driver.execute(`document.querySelector('[aria-label="More actions for ${files[0].name}"]').click();`);
    await waitFor("the row menu", () => driver.execute("return !!document.querySelector('.context-menu');"));
    await driver.execute(
      "[...document.querySelectorAll('.context-menu-item')].find((b) => b.textContent === 'Remove from recents').click();",
    );
    await waitFor("two rows", async () => (await homeRows()).length === 2);
    assert.deepEqual(await tabNames(), [files[2].name]);
    const stored = await driver.execute("return JSON.parse(localStorage.getItem('qvpdf.recents')).map((e) => e.name);");
    assert.deepEqual(stored, [files[2].name, files[1].name]);
  });
});
