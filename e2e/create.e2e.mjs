// End to end: new documents from the Home view and the native menu — three
// PDFs combined in the order of the Combine dialog's list, a text file made a
// PDF through Ctrl+N, a blank page, a web page served on 127.0.0.1 — each
// saved through the system's Save dialog, a PDF written beside its source by
// Create Multiple, a PDF of a copied page from the Create menu and a
// portfolio; all read back by qpdf, pdftotext and pdfinfo. (Images, forms,
// portfolio names and failing web pages: create-inputs.e2e.mjs.)
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invoke, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { creationDriver, makePdf, pageSize, qpdfPages, servePage, textOf } from "./support/creating.mjs";

const { binary, outDir, env } = testSetup("create-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);

describe("creating documents", () => {
  let driver;
  let site;
  let c;
  // Short paths, typed into the system's file dialogs.
  const dir = `/tmp/qvc${process.pid}`;
  const js = (script, args) => driver.execute(script, args);
  const tabs = () => c.tabs();
  const answer = (title, path) => c.answer(title, path);
  const clickText = (selector, text) => c.clickText(selector, text);
  const saveActiveAs = (path) => c.saveActiveAs(path);
  const home = () => c.home();

  before(async () => {
    mkdirSync(dir, { recursive: true });
    await makePdf(join(dir, "a.pdf"), "Alpha", 1);
    await makePdf(join(dir, "b.pdf"), "Bravo", 2);
    await makePdf(join(dir, "c.pdf"), "Charlie", 3);
    writeFileSync(join(dir, "note.txt"), "Minutes of the meeting\nEveryone agreed.\n");
    site = await servePage(200, "<!doctype html><title>Report</title><h1>Quarterly report from the web</h1><p>Sales rose.</p>");
    driver = await startShell(binary, env);
    c = creationDriver(driver, x);
  });

  after(async () => {
    if (driver) await driver.close();
    site?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("combines three PDFs in the order of the Combine dialog's list", async () => {
    await home();
    await driver.click("#home-action-combine");
    answer("Open", `${dir}/c.pdf`);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 1;"));
    for (const name of ["a.pdf", "b.pdf"]) {
      const rows = await js("return document.querySelectorAll('.combine-row').length;");
      assert.ok(await clickText(".combine-dialog button", "Add more…"));
      answer("Open", `${dir}/${name}`);
      await waitFor(`${name} added`, async () => (await js("return document.querySelectorAll('.combine-row').length;")) === rows + 1);
    }
    const listed = await js("return [...document.querySelectorAll('.combine-row')].map((r) => r.querySelector('.combine-index').textContent + ' ' + r.querySelector('.combine-name').textContent);");
    assert.deepEqual(listed, ["1 c.pdf", "2 a.pdf", "3 b.pdf"]);
    writeFileSync(join(outDir, "create-combine-dialog.png"), await driver.screenshot());
    await driver.click(".combine-run");
    await waitFor("the combined tab", async () => (await tabs()).some((t) => t.name === "Combined.pdf"));
    assert.equal(await js("return document.querySelector('.combine-dialog');"), null);
    assert.deepEqual((await tabs()).map((t) => [t.name, t.pages]), [["Combined.pdf", 6]]);

    const out = `${dir}/combined-out.pdf`;
    await saveActiveAs(out);
    assert.equal(qpdfPages(out), 6);
    const pages = textOf(out).split("\f").map((p) => p.trim()).filter(Boolean);
    assert.deepEqual(pages, ["Charlie page 1", "Charlie page 2", "Charlie page 3", "Alpha page 1", "Bravo page 1", "Bravo page 2"]);
  });

  it("makes a PDF of a text file from Ctrl+N, PDF from File…", async () => {
    await home();
    const before = (await tabs()).length;
    // The accelerator is the native menu's, so the key goes to the window.
    assert.equal(x("key", TITLE, "Control_L+n"), "");
    answer("Open", `${dir}/note.txt`);
    await waitFor("the new tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const made = (await tabs()).at(-1);
    assert.equal(made.name, "Untitled.pdf");
    assert.equal(made.path, null);
    const out = `${dir}/note-out.pdf`;
    await saveActiveAs(out);
    assert.equal(qpdfPages(out), 1);
    const text = textOf(out);
    assert.match(text, /Minutes of the meeting/);
    assert.match(text, /Everyone agreed\./);
    assert.deepEqual(pageSize(out), [612, 792]);
  });

  it("makes a blank Letter page from the Home view's Create menu", async () => {
    await home();
    await driver.click("#home-action-create");
    await waitFor("the Create menu", () => js("return document.querySelectorAll('.create-sheet .create-sheet-item').length === 8;"));
    const items = await js("return [...document.querySelectorAll('.create-sheet-item')].map((b) => b.textContent + (b.disabled ? ' (off: ' + b.title + ')' : ''));");
    assert.ok(items.includes("Blank page") && items.includes("From file…") && items.includes("Web page…"), items.join(", "));
    assert.ok(items.includes("Scanner"), items.join(", "));
    writeFileSync(join(outDir, "create-menu.png"), await driver.screenshot());
    const before = (await tabs()).length;
    assert.ok(await clickText(".create-sheet-item", "Blank page"));
    await waitFor("the blank tab", async () => (await tabs()).length === before + 1);
    assert.deepEqual((await tabs()).at(-1), { name: "Untitled.pdf", pages: 1, path: null });
    const out = `${dir}/blank-out.pdf`;
    await saveActiveAs(out);
    assert.equal(qpdfPages(out), 1);
    assert.equal(textOf(out).trim(), "");

    // The Tools panel's Create row opens the same menu; Escape closes it.
    await js("window.__qvController.openToolsPanel();");
    await waitFor("the Create row", () => js("return !!document.querySelector('.tools-panel .create-menu button');"));
    await driver.click(".tools-panel .create-menu button");
    await waitFor("its menu", () => js("return document.querySelectorAll('.tools-panel .create-sheet-item').length === 8;"));
    writeFileSync(join(outDir, "create-tools-row.png"), await driver.screenshot());
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the menu closed", async () => !(await js("return !!document.querySelector('.create-sheet');")));
  });

  it("opens the Web Page dialog from the native menu and refuses an address it cannot use", async () => {
    // File ▸ Create, open on the screen for the record, then Ctrl+Shift+O.
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Right"), "");
    await new Promise((r) => setTimeout(r, 600));
    screenshotScreen("create-native-menu.png");
    assert.equal(x("key", TITLE, "Escape", "Escape", "Escape"), "");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(x("key", TITLE, "Control_L+Shift_L+o"), "");
    await waitFor("the Web Page dialog", () => js("return document.querySelector('.export-dialog-title')?.textContent === 'PDF from Web Page';"));
    const state = () =>
      js(`return { alert: document.querySelector('.web-page-dialog [role=alert]')?.textContent ?? null,
        create: !document.querySelector('.web-page-dialog .btn-primary').disabled,
        paper: document.querySelector('input[name=web-page-paper]:checked').value };`);
    assert.deepEqual(await state(), { alert: "Enter a web address that starts with http:// or https://", create: false, paper: "letter" });
    await driver.type(".web-page-dialog input[type=text]", "ftp://example.com");
    assert.equal((await state()).create, false);
    await driver.execute("const i = document.querySelector('.web-page-dialog input[type=text]'); i.select();");
    await driver.type(".web-page-dialog input[type=text]", "example.com");
    assert.deepEqual(await state(), { alert: null, create: true, paper: "letter" });
    writeFileSync(join(outDir, "create-web-page-dialog.png"), await driver.screenshot());
    assert.ok(await clickText(".web-page-dialog button", "Cancel"));
    await waitFor("the dialog closed", async () => (await js("return document.querySelector('.web-page-dialog');")) === null);
  });

  it("makes an A4 PDF of a web page from the Web Page dialog", async () => {
    assert.equal(x("key", TITLE, "Control_L+Shift_L+o"), "");
    await waitFor("the Web Page dialog", () => js("return !!document.querySelector('.web-page-dialog');"));
    const before = (await tabs()).length;
    await driver.click(".web-page-dialog input[value=a4]");
    await driver.type(".web-page-dialog input[type=text]", `${site.url}/report\uE007`);
    await waitFor("the web page's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal((await tabs()).at(-1).name, "Untitled.pdf");
    const out = `${dir}/web-out.pdf`;
    await saveActiveAs(out);
    assert.match(textOf(out), /Quarterly report from the web/);
    assert.deepEqual(pageSize(out), [595, 842]);
  });

  it("opens the PDF a web address answers with, not a print of a viewer", async () => {
    await makePdf(`${dir}/served.pdf`, "Served over the web", 3);
    const served = await servePage(200, readFileSync(`${dir}/served.pdf`), "application/pdf");
    try {
      assert.equal(x("key", TITLE, "Control_L+Shift_L+o"), "");
      await waitFor("the Web Page dialog", () => js("return !!document.querySelector('.web-page-dialog');"));
      const before = (await tabs()).length;
      await driver.type(".web-page-dialog input[type=text]", `${served.url}/served.pdf\uE007`);
      await waitFor("the PDF's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
      const out = `${dir}/web-pdf-out.pdf`;
      await saveActiveAs(out);
      assert.equal(qpdfPages(out), 3);
      assert.match(textOf(out), /Served over the web page 3/);
    } finally {
      served.close();
    }
  });

  it("writes a PDF beside its source with Create Multiple PDF Files and opens it", async () => {
    writeFileSync(join(dir, "memo.txt"), "A memo for everyone\n");
    // A file already at the first name is kept: the new one takes the next.
    writeFileSync(join(dir, "memo.pdf"), "not touched");
    await js("window.__QVPDF_EVENT__('menu', 'file.create.multiple'); return true;");
    answer("Open", `${dir}/memo.txt`);
    const out = join(dir, "memo (2).pdf");
    await waitFor("the written PDF", () => existsSync(out), { timeoutMs: 90000 });
    await waitFor("its tab", async () => (await tabs()).some((t) => t.path === out));
    assert.equal(qpdfPages(out), 1);
    assert.match(textOf(out), /A memo for everyone/);
    assert.equal(readFileSync(join(dir, "memo.pdf"), "utf8"), "not touched");
  });

  it("makes a PDF of the clipboard's image once a page is copied", async () => {
    const source = (await tabs()).findIndex((t) => t.path === `${dir}/combined-out.pdf`);
    const docId = await js("return window.__qvController.tabsState.tabs[arguments[0]].docId;", [source]);
    await js("window.__qvController.activateTab(arguments[0]);", [docId]);
    // Waits for the copy itself, so an image an earlier test left on the
    // clipboard is not taken for this one.
    await js("return window.__qvDocumentArea.commands.copy(arguments[0], [0]).then(() => true);", [docId]);
    await waitFor("the clipboard image", async () => (await invoke(driver, "plugin:clipboard|read_image")).ok?.width === 1275);
    // The copy moved no focus: the Create menu asks the clipboard as it
    // opens, and its Clipboard item comes alive.
    await home();
    await driver.click("#home-action-create");
    await waitFor("the live Clipboard item", () =>
      js("return [...document.querySelectorAll('.create-sheet-item')].some((b) => b.textContent === 'Clipboard' && !b.disabled);"),
    );
    const before = (await tabs()).length;
    assert.ok(await clickText(".create-sheet-item", "Clipboard"));
    await waitFor("the clipboard's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal((await tabs()).at(-1).name, "Untitled.pdf");
    const out = `${dir}/clipboard-out.pdf`;
    await saveActiveAs(out);
    assert.equal(qpdfPages(out), 1);
    // The copied page's picture puts ink on the page (a blank one has none).
    const ink = execFileSync("gs", ["-q", "-o", "-", "-sDEVICE=inkcov", out], { encoding: "utf8" }).trim().split(/\s+/).slice(0, 4).map(Number);
    assert.ok(ink.some((c) => c > 0.001), ink.join(" "));
  });

  it("builds a portfolio of the chosen files", async () => {
    const before = (await tabs()).length;
    await js("window.__QVPDF_EVENT__('menu', 'file.create.portfolio'); return true;");
    answer("Open", `${dir}/b.pdf`);
    await waitFor("the portfolio's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal((await tabs()).at(-1).name, "Portfolio.pdf");
    const out = `${dir}/portfolio-out.pdf`;
    await saveActiveAs(out);
    assert.match(execFileSync("qpdf", ["--list-attachments", out], { encoding: "utf8" }), /b\.pdf/);
  });

});
