// End to end: File ▸ Export a PDF writes a Word document and page images
// through the options dialog and the system save dialog, with the export
// toast's progress; a long export cancelled from the toast leaves no file.
// LibreOffice reads the Word document back, ImageMagick the images.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, PDFString, StandardFonts } from "pdf-lib";
import { launchAgain, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";

const { outDir, work, env, binary } = testSetup("run-saveas-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function makePdf(path, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Quarterly report page ${i + 1}`, { x: 72, y: 700, size: 24, font });
    page.drawText("Revenue grew in every region.", { x: 72, y: 660, size: 14, font });
  }
  writeFileSync(path, await doc.save());
}

// File is the second menu; with a document open its enabled items run Open…,
// Open Recent, Create, Save As…, Save as Other, Compress a PDF, Export a PDF.
// Right opens Export a PDF on its first entry (Microsoft Word).
const EXPORT_MENU = ["F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right"];

describe("Save As and Export a PDF", () => {
  let driver;
  const dialogTitle = () => driver.execute("const t = document.querySelector('.export-dialog-title'); return t && t.textContent;");
  const toastText = () => driver.execute("const t = document.querySelector('.toast-export-body'); return t && t.textContent;");
  const activeTab = () => driver.execute("const t = window.__qvController.activeTab(); return t && { name: t.name, path: t.path, dirty: t.dirty };");
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());

  // Records every state the export toast shows ("message | button…"), so
  // short-lived progress is seen.
  const watchToasts = () =>
    driver.execute(`
      window.__qvToastTexts = [];
      const seen = () => {
        const t = document.querySelector('.toast-export-body');
        const message = t && t.querySelector('.toast-message')?.textContent;
        const buttons = t ? [...t.querySelectorAll('.toast-action')].map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')) : [];
        const text = message && [message, ...buttons].join(' | ');
        const list = window.__qvToastTexts;
        if (text && list[list.length - 1] !== text) list.push(text);
      };
      window.__qvToastObserver?.disconnect();
      window.__qvToastObserver = new MutationObserver(seen);
      window.__qvToastObserver.observe(document.body, { childList: true, subtree: true, characterData: true });
      return true;`);
  const toastTexts = () => driver.execute("return window.__qvToastTexts;");

  const openDocument = async (path, name) => {
    const run = await launchAgain(binary, [path], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor(`the ${name} tab`, async () => (await activeTab())?.name === name);
    // The context push reaches the back end before the menu is walked.
    await pause(800);
  };

  // Takes the save dialog's proposed name, then waits for the options dialog.
  const saveAndAwaitOptions = async (title) => {
    const slug = title.replace(/\W+/g, "-").toLowerCase();
    assert.equal(x("wait", "Save"), "");
    await pause(800);
    screenshotScreen(`${slug}-save-dialog.png`);
    assert.equal(x("key", "Save", "Return"), "");
    assert.equal(x("gone", "Save"), "");
    await waitFor(`the ${title} dialog`, async () => (await dialogTitle()) === title);
    await shot(`${slug}.png`);
  };
  const confirmOptions = () => driver.click(".export-dialog .btn-primary");

  before(async () => {
    driver = await startShell(binary, env);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("exports to a Word document from Export a PDF ▸ Microsoft Word, leaving the tab on its PDF", async () => {
    const pdf = join(work, "Report.pdf");
    await makePdf(pdf, 2);
    await openDocument(pdf, "Report");
    await watchToasts();
    assert.equal(x("key", TITLE, ...EXPORT_MENU, "Right"), "");
    await pause(400);
    screenshotScreen("export-word-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await saveAndAwaitOptions("Export as Word Document");
    await confirmOptions();

    const docx = join(work, "Report.docx");
    await waitFor("the Word document", () => existsSync(docx));
    await waitFor("the result toast", async () => (await toastText())?.includes("Saved Report.docx"));
    await shot("export-word-done.png");
    assert.ok((await toastTexts()).includes("Preparing… | Cancel"), JSON.stringify(await toastTexts()));
    assert.deepEqual(await activeTab(), { name: "Report", path: pdf, dirty: false });

    const converted = soffice(["--convert-to", "txt:Text", "--outdir", join(work, "soffice"), docx], { work, env });
    assert.equal(converted.status, 0, converted.stderr);
    const text = spawnSync("cat", [join(work, "soffice", "Report.txt")], { encoding: "utf8" }).stdout;
    assert.match(text, /Quarterly report page 1/);
    assert.match(text, /Quarterly report page 2/);
  });

  it("exports every page to PNG from Export a PDF ▸ Image, showing the pages' progress", async () => {
    const pdf = join(work, "Scan.pdf");
    await makePdf(pdf, 3);
    await openDocument(pdf, "Scan");
    await watchToasts();
    // Microsoft Word, Microsoft Excel, Microsoft PowerPoint, Image; then PNG.
    assert.equal(x("key", TITLE, ...EXPORT_MENU, "Down", "Down", "Down", "Right"), "");
    await pause(400);
    screenshotScreen("export-image-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await saveAndAwaitOptions("Export as PNG");
    await confirmOptions();

    const images = ["Scan-1.png", "Scan-2.png", "Scan-3.png"].map((n) => join(work, n));
    await waitFor("the result toast", async () => (await toastText())?.includes(`Exported 3 images to ${work}`));
    await shot("export-png-done.png");
    const seen = await toastTexts();
    assert.ok(seen.some((t) => /^Exporting page \d of 3 \| Cancel$/.test(t)), JSON.stringify(seen));
    for (const image of images) {
      const id = spawnSync("identify", ["-format", "%m %w %h", image], { encoding: "utf8" });
      assert.equal(id.status, 0, id.stderr);
      // 8.5 × 11 in at 150 DPI.
      assert.equal(id.stdout, "PNG 1275 1650");
    }
    assert.equal(existsSync(join(work, "Scan.png")), false);
  });

  it("Save As from the File menu keeps a sound file's bytes and writes one that misstates itself whole", async () => {
    const sound = join(work, "Ledger.pdf");
    await makePdf(sound, 2);
    // The same pages whose cross-reference counts more objects than it lists.
    const text = readFileSync(sound, "latin1").replace(/\/Size (\d+)/, (_, n) => `/Size ${Number(n) + 4}`);
    const flawed = join(work, "Ledger-flawed.pdf");
    writeFileSync(flawed, Buffer.from(text, "latin1"));
    const flawedCheck = spawnSync("qpdf", ["--check", flawed], { encoding: "utf8" });
    assert.match(flawedCheck.stdout + flawedCheck.stderr, /WARNING/);

    for (const [path, name, out] of [[sound, "Ledger", "kept"], [flawed, "Ledger-flawed", "mended"]]) {
      await openDocument(path, name);
      // File ▸ Save As… is its fourth item; the format picker proposes PDF.
      assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Return"), "");
      await waitFor("the Save As dialog", async () => (await dialogTitle()) === "Save As");
      await confirmOptions();
      assert.equal(x("wait", "Save"), "");
      await pause(800);
      assert.equal(x("key", "Save", "Control_L+a", ...out, "period", "p", "d", "f", "Return"), "");
      assert.equal(x("gone", "Save"), "");
      const written = join(work, `${out}.pdf`);
      await waitFor(`the ${out} copy`, () => existsSync(written));
      await waitFor("the tab on the copy", async () => (await activeTab())?.path === written);
      const check = spawnSync("qpdf", ["--check", written], { encoding: "utf8" });
      assert.equal(check.status, 0, check.stdout + check.stderr);
      assert.doesNotMatch(check.stdout + check.stderr, /WARNING/);
      const pages = spawnSync("pdfinfo", [written], { encoding: "utf8" });
      assert.match(pages.stdout, /Pages:\s+2\n/);
      const same = Buffer.compare(readFileSync(written), readFileSync(path)) === 0;
      assert.equal(same, out === "kept", `${out}: ${same ? "the same bytes" : "written anew"}`);
    }
    await shot("save-as-mended.png");
  });

  it("exports PDF/A from Save as Other into a checked file the tab moves to", async () => {
    const pdf = join(work, "Minutes.pdf");
    await makePdf(pdf, 2);
    await openDocument(pdf, "Minutes");
    // Save as Other opens on Reduced Size PDF…; Save to Stowbox…, Certified
    // PDF…, Reader Extended PDF and Optimized PDF… come before Archivable PDF
    // (PDF/A).
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down"), "");
    await pause(400);
    screenshotScreen("save-as-other-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    assert.equal(x("wait", "Save"), "");
    await pause(800);
    assert.equal(x("key", "Save", "Control_L+a", "a", "r", "c", "h", "i", "v", "e", "period", "p", "d", "f", "Return"), "");
    assert.equal(x("gone", "Save"), "");
    await waitFor("the PDF/A dialog", async () => (await dialogTitle()) === "Export as PDF/A");
    await shot("export-as-pdf-a.png");
    assert.equal(await driver.execute("return document.querySelector('.export-dialog-checkbox').checked;"), true);
    await confirmOptions();

    const out = join(work, "archive.pdf");
    const error = () => driver.execute("const t = document.querySelector('.toast-error'); return t && t.textContent;");
    await waitFor("the export's end", async () => (await error()) !== null || (await toastText())?.startsWith("Saved archive.pdf") || (await toastText())?.startsWith("Reduced"));
    await shot("export-pdf-a-end.png");
    assert.equal(await error(), null);
    const check = spawnSync("qpdf", ["--check", out], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    // The archival identification in the file's XMP, read by poppler.
    const meta = spawnSync("pdfinfo", ["-meta", out], { encoding: "utf8" });
    assert.match(meta.stdout, /pdfaid:part[^0-9]*2/);
    assert.match(meta.stdout, /pdfaid:conformance[^A-Za-z]*B/);
    await waitFor("the tab on the written file", async () => (await activeTab())?.path === out);
    assert.deepEqual(await activeTab(), { name: "archive", path: out, dirty: false });
  });

  // A document with one annotation of its own, opened and taken to the PDF/A
  // dialog from Save as Other, to be written as `saved`.
  const toPdfA = async (annot, name, saved) => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([300, 300]);
    page.node.addAnnot(doc.context.register(doc.context.obj(annot)));
    const pdf = join(work, `${name}.pdf`);
    writeFileSync(pdf, await doc.save());
    await openDocument(pdf, name);
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down"), "");
    await pause(400);
    assert.equal(x("key", TITLE, "Return"), "");
    assert.equal(x("wait", "Save"), "");
    await pause(800);
    assert.equal(x("key", "Save", "Control_L+a", ...[...saved].map((c) => (c === "." ? "period" : c)), "Return"), "");
    assert.equal(x("gone", "Save"), "");
    await waitFor("the PDF/A dialog", async () => (await dialogTitle()) === "Export as PDF/A");
  };
  const note = () => driver.execute(`const n = document.querySelector('.export-dialog-note');
    return n && { text: n.textContent, blocking: n.classList.contains('export-dialog-note-blocking'),
      saveDisabled: document.querySelector('.export-dialog .btn-primary').disabled };`);

  it("says before saving why PDF/A cannot take a form field nothing can draw", async () => {
    await toPdfA({ Type: "Annot", Subtype: "Widget", FT: "Gadget", T: PDFString.of("gadget"), Rect: [10, 10, 100, 40], F: 4 }, "Comment", "note.pdf");
    await waitFor("the pre-flight's note", async () => (await note()) !== null);
    assert.deepEqual(await note(), {
      text: "Comments or form fields on page 1 have no appearance of their own, so this document can't be saved as an archival PDF.",
      blocking: true,
      saveDisabled: true,
    });
    await shot("export-pdf-a-refused-before-saving.png");
    await driver.click(".export-dialog .btn-secondary");
    await waitFor("the dialog to close", async () => (await dialogTitle()) === null);
    assert.equal(existsSync(join(work, "note.pdf")), false);
  });

  it("converts to PDF/A a file with an annotation of a type PDF/A does not know, dropping it and saying so", async () => {
    await toPdfA({ Type: "Annot", Subtype: "Gadget", Rect: [10, 10, 100, 40], F: 4 }, "Gadget", "undrawn.pdf");
    await waitFor("the pre-flight's note", async () => (await note()) !== null);
    assert.equal((await note()).blocking, false);
    await confirmOptions();
    const out = join(work, "undrawn.pdf");
    await waitFor("the export's end", async () => (await toastText())?.startsWith("Saved undrawn.pdf"));
    assert.match(await toastText(), /Removed 1 annotation PDF\/A-2b does not allow \(Gadget\)/);
    await shot("export-pdf-a-dropped-annotation.png");
    const check = spawnSync("qpdf", ["--check", out], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const written = await PDFDocument.load(readFileSync(out));
    const annots = written.getPage(0).node.Annots();
    assert.ok(!annots || annots.size() === 0, "the annotation is gone");
  });

  it("cancels a long export from the toast and leaves no file behind", async () => {
    const dir = join(work, "long");
    spawnSync("mkdir", ["-p", dir]);
    const pdf = join(dir, "Long.pdf");
    await makePdf(pdf, 60);
    await openDocument(pdf, "Long");
    await watchToasts();
    assert.equal(x("key", TITLE, ...EXPORT_MENU, "Down", "Down", "Down", "Right"), "");
    await pause(400);
    assert.equal(x("key", TITLE, "Return"), "");
    await saveAndAwaitOptions("Export as PNG");
    // The highest resolution, so the export runs long enough to cancel.
    await driver.execute(`
      const select = [...document.querySelectorAll('.export-dialog-row')].find((r) => r.textContent.startsWith('Resolution')).querySelector('select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, '600');
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`);
    await confirmOptions();

    await waitFor("the progress toast", async () => /^Exporting page/.test((await toastText()) ?? ""), { timeoutMs: 90000, intervalMs: 50 });
    await driver.execute("[...document.querySelectorAll('.toast-export-body button')].find((b) => b.textContent === 'Cancel').click(); return true;");
    await shot("export-cancelling.png");
    await waitFor("the toast to close", async () => (await toastText()) === null, { timeoutMs: 120000 });
    const seen = await toastTexts();
    assert.match(seen[seen.length - 1], /^Exporting page \d+ of 60 \| Cancelling… \(disabled\)$/, JSON.stringify(seen));
    await pause(500);
    assert.deepEqual(readdirSync(dir).sort(), ["Long.pdf"]);
    assert.equal(await driver.execute("return document.querySelector('.toast-error, [role=alert].toast');"), null);
  });

  it("compresses with the export toast's progress and cancel, then says what it saved", async () => {
    const dir = join(work, "compress");
    spawnSync("mkdir", ["-p", dir]);
    const pdf = join(dir, "Many.pdf");
    await makePdf(pdf, 400);
    await openDocument(pdf, "Many");
    await watchToasts();
    const done = driver.executeAsync("const done = arguments[0]; window.__qvController.pipeline.runCompress().then(() => done('ok'), (e) => done(String(e)));");
    await waitFor("a compression progress", async () => ((await toastTexts()) ?? []).some((t) => /^(Preparing…|Optimizing page \d+ of 400) \| Cancel$/.test(t)), {
      timeoutMs: 90000,
      intervalMs: 20,
    });
    await shot("compress-progress.png");
    assert.equal(await done, "ok");
    await waitFor("the progress toast to close", async () => (await toastText()) === null, { timeoutMs: 90000 });
    const seen = await toastTexts();
    assert.ok(seen.every((t) => /^(Preparing…|Optimizing page \d+ of 400|Compressing structure) \| Cancel$/.test(t)), JSON.stringify(seen));
    assert.equal(await driver.execute("return document.querySelector('.toast-error, [role=alert].toast');"), null);
  });
});
