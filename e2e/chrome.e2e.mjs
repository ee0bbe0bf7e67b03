// End to end: documents in tabs, the unsaved-changes prompt answered in the
// real message box, and the window's chrome in both themes. Run by
// scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { build, binary, outDir, work, env } = testSetup("chrome-", "http://127.0.0.1:9/api");

async function makePdf(path, title) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 2; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`${title}, page ${i + 1}`, { x: 72, y: 700, size: 24, font });
  }
  writeFileSync(path, await doc.save());
}

// A second launch with files: the running program receives them as "open-files".
async function openFromSystem(paths) {
  const run = await launchAgain(binary, paths, env);
  if (run.code !== 0) throw new Error(`second launch exited ${run.code}: ${run.stderr}`);
}

const x = xkeysRunner(env);

describe("window chrome and document tabs", () => {
  let driver;
  const pdfA = join(work, "Annual Report 2024.pdf");
  const pdfB = join(work, "Budget.pdf");

  const tabs = () =>
    driver.execute(
      `return [...document.querySelectorAll('.tab-doc')].map((t) => ({
         name: t.querySelector('.tab-doc-main').title,
         active: t.classList.contains('active'),
         dirty: t.querySelector('.tab-doc-close').classList.contains('dirty') }));`,
    );
  const tokens = () =>
    driver.execute(`const s = getComputedStyle(document.documentElement);
      const dock = document.querySelector('.workspace-dock');
      return { theme: document.documentElement.dataset.theme, bgApp: s.getPropertyValue('--bg-app').trim(),
               dock: dock ? getComputedStyle(dock).backgroundColor : null };`);

  before(async () => {
    await makePdf(pdfA, "Annual report");
    await makePdf(pdfB, "Budget");
    driver = await startShell(binary, env);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("lays out the home view: a 50px chrome row and no dock, panel or status bar", async () => {
    const layout = await driver.execute(`const shell = document.querySelector('.shell');
      return { classes: shell.className, chrome: document.querySelector('.window-chrome').getBoundingClientRect().height,
               dock: !!document.querySelector('.workspace-dock'), status: !!document.querySelector('.workspace-status'),
               mainLeft: document.querySelector('.main-col').getBoundingClientRect().left };`);
    assert.match(layout.classes, /\bshell-home\b/);
    assert.equal(layout.chrome, 50);
    assert.equal(layout.dock, false);
    assert.equal(layout.status, false);
    assert.equal(layout.mainLeft, 0);
    assert.deepEqual(await tokens(), { theme: "dark", bgApp: "#1c2127", dock: null });
  });

  it("opens files from the system in tabs and switches between them", async () => {
    await openFromSystem([pdfA]);
    await waitFor("the first tab", async () => (await tabs()).length === 1);
    await openFromSystem([pdfB]);
    await waitFor("the second tab", async () => (await tabs()).length === 2);
    assert.deepEqual(await tabs(), [
      { name: "Annual Report 2024", active: false, dirty: false },
      { name: "Budget", active: true, dirty: false },
    ]);
    // Opening an open file again only activates its tab.
    await openFromSystem([pdfA]);
    await waitFor("the first tab active", async () => (await tabs())[0].active);
    assert.equal((await tabs()).length, 2);
    await driver.click(".tab-doc:nth-child(2) .tab-doc-main");
    await waitFor("the second tab active", async () => (await tabs())[1].active);
    const status = await driver.execute("return document.querySelector('.workspace-status').textContent;");
    assert.match(status, /Page 1 of 2/);
    assert.match(status, /No pending changes/);
    const dock = await driver.execute("return getComputedStyle(document.querySelector('.workspace-dock')).width;");
    assert.equal(dock, "98px");
  });

  it("marks a tab dirty after an edit through the edit pipeline", async () => {
    await driver.click(".tab-doc:nth-child(1) .tab-doc-main");
    await waitFor("the first tab active", async () => (await tabs())[0].active);
    assert.equal(await rotateFirstPage(), true);
    await waitFor("the dirty mark", async () => (await tabs())[0].dirty);
    const close = await driver.execute(
      "const b = document.querySelector('.tab-doc:nth-child(1) .tab-doc-close'); return [b.getAttribute('aria-label'), b.title];",
    );
    assert.deepEqual(close, ["Close Annual Report 2024 (unsaved changes)", "Annual Report 2024 — unsaved changes"]);
    assert.match(await driver.execute("return document.querySelector('.workspace-status').textContent;"), /Unsaved changes/);
    await new Promise((r) => setTimeout(r, 400));
    writeFileSync(join(outDir, "chrome-dark.png"), await driver.screenshot());
  });

  // The active document's first page as the engine renders it, 200 px wide:
  // 259 px high upright, 155 turned.
  const height = () =>
    driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      window.__QVPDF__.invoke("render_page", { docId: c.activeDocId(), pageIndex: 0, widthPx: 200 }).then(async (png) => {
        const bmp = await createImageBitmap(new Blob([png], { type: "image/png" }));
        done(bmp.height);
      }, (e) => done(String(e)));`);
  const rotateFirstPage = () =>
    driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(done, (e) => done(String(e)));`);

  it("undoes and redoes the edit, and the engine renders each state", async () => {
    const step = (flow) =>
      driver.executeAsync(`const done = arguments[0]; window.__qvController.pipeline.${flow}().then(done, (e) => done(String(e)));`);
    assert.equal(await height(), 155);
    assert.equal(await step("handleUndo"), true);
    assert.equal(await height(), 259);
    assert.equal(await step("handleRedo"), true);
    assert.equal(await height(), 155);
    await waitFor("the dirty mark", async () => (await tabs())[0].dirty);
  });

  // An argument past the bridge's cap is refused in the page, before any of
  // it is sent; a call made beside it is answered.
  it("refuses an argument past the bridge's cap and answers the call beside it", async () => {
    const got = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      const args = { docId: c.activeDocId(), pageIndex: 0, widthPx: 200 };
      const big = window.__QVPDF__.invoke("render_page", { ...args, note: "x".repeat(40 * 1024 * 1024) })
        .then(() => "answered", (e) => String(e));
      const beside = window.__QVPDF__.invoke("render_page", args).then((png) => png.length > 0, (e) => String(e));
      Promise.all([big, beside]).then(done);`);
    assert.deepEqual(got, ["bridge request arguments are larger than 32 MiB", true]);
  });

  it("asks before closing the dirty tab: Escape keeps it, Return saves and closes it", async () => {
    const before = readFileSync(pdfA);
    await driver.click(".tab-doc:nth-child(1) .tab-doc-close");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Escape"), "");
    assert.equal(x("gone", "Unsaved Changes"), "");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await tabs()).length, 2);
    assert.deepEqual(readFileSync(pdfA), before);

    await driver.click(".tab-doc:nth-child(1) .tab-doc-close");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Return"), "");
    await waitFor("the tab to close", async () => (await tabs()).length === 1);
    const saved = await PDFDocument.load(readFileSync(pdfA));
    assert.equal(saved.getPage(0).getRotation().angle, 90);
    assert.deepEqual(await tabs(), [{ name: "Budget", active: true, dirty: false }]);
  });

  it("switches to the light theme: every token changes, the dock stays navy", async () => {
    // The tokens that have a light value, as the shell sees them.
    const themed = () =>
      driver.execute(`const s = getComputedStyle(document.querySelector('.shell'));
        return Object.fromEntries(arguments[0].map((t) => [t, s.getPropertyValue(t).trim()]));`, [
        ["color-scheme", "--bg-app", "--bg-panel", "--bg-raised", "--bg-hover", "--bg-canvas", "--canvas-dot", "--accent",
         "--accent-hover", "--accent-tint", "--accent-glow", "--action-bg", "--action-ink", "--text-primary", "--text-secondary",
         "--text-muted", "--text-on-accent", "--border-subtle", "--border-strong", "--page-outline", "--shadow-page", "--shadow-pop"],
      ]);
    const dark = await tokens();
    assert.equal(dark.dock, "rgb(13, 26, 47)");
    const darkValues = await themed();
    await driver.click("button[aria-label='Toggle theme']");
    await waitFor("the light theme", async () => (await tokens()).theme === "light");
    assert.deepEqual(await tokens(), { theme: "light", bgApp: "#edf0f2", dock: "rgb(13, 26, 47)" });
    const lightValues = await themed();
    assert.equal(lightValues["--bg-canvas"], "#e1e4e9");
    for (const [token, value] of Object.entries(lightValues)) assert.notEqual(value, darkValues[token], token);
    assert.equal(await driver.execute("return localStorage.getItem('qvpdf.theme');"), "light");
    await new Promise((r) => setTimeout(r, 400)); // colour transitions end
    writeFileSync(join(outDir, "chrome-light.png"), await driver.screenshot());
  });

  it("reverts to the saved file after the question, and the engine renders it again", async () => {
    const revert = () => driver.execute("window.__QVPDF_EVENT__('menu', 'file.revert'); return true;");
    assert.equal(await rotateFirstPage(), true);
    await waitFor("the dirty mark", async () => (await tabs())[0].dirty);
    assert.equal(await height(), 155);
    await revert();
    assert.equal(x("wait", "Revert Document"), "");
    assert.equal(x("key", "Revert Document", "Escape"), "");
    assert.equal(x("gone", "Revert Document"), "");
    assert.equal((await tabs())[0].dirty, true);
    await revert();
    assert.equal(x("wait", "Revert Document"), "");
    assert.equal(x("key", "Revert Document", "Return"), "");
    await waitFor("the clean tab", async () => !(await tabs())[0].dirty);
    assert.equal(await height(), 259);
  });

  it("runs the system dialogs' own tests on this display", () => {
    const r = spawnSync(join(build, "tests", "host_tests"), ["--gtest_filter=SystemDialogs*"], { env, encoding: "utf8" });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.doesNotMatch(r.stdout, /SKIPPED/);
  });

  // Last: the window closes for good.
  it("asks before the window closes with unsaved changes: Cancel keeps it, Don't Save closes it", async () => {
    const before = readFileSync(pdfB);
    const ok = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 1, quarterTurns: 2 }]).then(done, (e) => done(String(e)));`);
    assert.equal(ok, true);
    await waitFor("the dirty mark", async () => (await tabs())[0].dirty);
    assert.equal(x("close", "Quorvane PDF Editor"), "");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Escape"), "");
    assert.equal(x("gone", "Unsaved Changes"), "");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await tabs(), [{ name: "Budget", active: true, dirty: true }]);

    assert.equal(x("close", "Quorvane PDF Editor"), "");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Shift_L+Tab", "Return"), ""); // from Save to Don't Save, on its left
    assert.equal(x("gone", "Quorvane PDF Editor"), "");
    assert.deepEqual(readFileSync(pdfB), before);
  });
});
