// End to end: printing a real PDF through the print window and the system's
// print dialog, to a file through GTK's print-to-file printer. The dialog
// starts with the file printer chosen (the settings a user would have picked
// before); the test presses Return in it as a user would.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, rgb, StandardFonts } from "pdf-lib";
import { invoke, launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, work, env } = testSetup("run-print-");
const settingsFile = join(work, "print-settings.ini");
env.QVPDF_TEST_PRINT_SETTINGS = settingsFile;
const x = xkeysRunner(env);
const MAIN_TITLE = "Quorvane PDF Editor";
// The print window and the dialog over it share the title.
const PRINT_TITLE = "Print";
const SIZES = [
  [400, 500],
  [612, 792],
  [400, 500],
];

async function makeDocument(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  SIZES.forEach(([w, h], i) => doc.addPage([w, h]).drawText(`Printed page ${i + 1}`, { x: 40, y: h - 80, size: 24, font }));
  // A red square on the last page: colour must survive the trip.
  doc.getPage(SIZES.length - 1).drawRectangle({ x: 40, y: 40, width: 100, height: 100, color: rgb(1, 0, 0) });
  writeFileSync(path, await doc.save());
}

// The images of a printed file (poppler's pdfimages): pixel size and resolution.
function printedImages(path) {
  return execFileSync("pdfimages", ["-list", path], { encoding: "utf8" })
    .split("\n")
    .slice(2)
    .filter((line) => line.trim())
    .map((line) => {
      const f = line.trim().split(/\s+/);
      return { width: Number(f[3]), height: Number(f[4]), ppi: [Number(f[12]), Number(f[13])] };
    });
}

// The colour (ImageMagick's text for it) at a pixel of a printed page's image.
function printedPixel(path, page, x, y) {
  const prefix = join(work, `pixel-${page}`);
  execFileSync("pdfimages", ["-png", "-f", String(page), "-l", String(page), path, prefix]);
  return execFileSync("convert", [`${prefix}-000.png`, "-format", `%[pixel:p{${x},${y}}]`, "info:"], { encoding: "utf8" });
}

// The dialog's next output file.
function printTo(path) {
  writeFileSync(settingsFile, `[Print Settings]\nprinter=Print to File\noutput-uri=file://${path}\noutput-file-format=pdf\n`);
}

// The printed file, once it is whole.
async function printed(path) {
  let last = -1;
  await waitFor(`the printed file ${path}`, () => {
    if (!existsSync(path)) return false;
    const size = statSync(path).size;
    const whole = size > 0 && size === last && readFileSync(path).includes("%%EOF");
    last = size;
    return whole;
  }, { timeoutMs: 120000, intervalMs: 500 });
  const pages = Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
  const doc = await PDFDocument.load(readFileSync(path));
  return { pages, sizes: doc.getPages().map((p) => Object.values(p.getSize()).map(Math.round)) };
}

// Waits for the dialog over the print window, then prints from it.
function answerDialog() {
  assert.equal(x("wait", PRINT_TITLE, "60", "2"), "");
  assert.equal(x("key", PRINT_TITLE, "Return"), "");
}

describe("printing", () => {
  let driver;
  let docId;
  const pdf = join(work, "Print Test.pdf");

  before(async () => {
    await makeDocument(pdf);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the open document", async () => (docId = await driver.execute("return window.__qvController.activeTab()?.docId ?? null;")) != null);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("prints the pages of a range, each on the first printed page's paper", async () => {
    const out = join(work, "range.pdf");
    printTo(out);
    const opened = await invoke(driver, "open_print_window", { docId, pageCount: 3, pageSizes: SIZES, range: "1, 3" });
    assert.deepEqual(opened, { ok: null, keys: null });
    answerDialog();
    assert.deepEqual(await printed(out), { pages: 2, sizes: [[400, 500], [400, 500]] });
    // Each page is one image drawn at 150 dpi and placed at that size, not scaled.
    const page = { width: Math.round((400 * 150) / 72), ppi: [150, 150] };
    assert.deepEqual(printedImages(out).map(({ width, ppi }) => ({ width, ppi })), [page, page]);
    // The red square's centre, 90 pt from the left and the bottom of the last page.
    assert.match(printedPixel(out, 2, Math.round((90 * 150) / 72), Math.round(((500 - 90) * 150) / 72)), /^srgb\(255,0,0\)$/);
  });

  // The print window draws each sheet's preview before it asks for the
  // dialog: a page that cannot be drawn stops it there, and says so.
  it("stops a print whose page cannot be drawn before the dialog, and says so in the print window", async () => {
    const out = join(work, "failed.pdf");
    printTo(out);
    // A fourth page the document does not have.
    const opened = await invoke(driver, "open_print_window", { docId, pageCount: 4, pageSizes: [...SIZES, [400, 500]], range: "1, 4" });
    assert.deepEqual(opened, { ok: null, keys: null });
    const main = (await driver.request("GET", driver.s("/window"))).value;
    let print = null;
    await waitFor("the print window", async () => {
      const handles = (await driver.request("GET", driver.s("/window/handles"))).value;
      return (print = handles.find((h) => h !== main) ?? null) !== null;
    });
    await driver.request("POST", driver.s("/window"), { handle: print });
    try {
      await waitFor("the failure in the print window's bar", async () =>
        (await driver.execute('return document.getElementById("bar-title").textContent;')) === "Couldn't prepare printing");
      // The first sheet's preview was shown, sized for the screen.
      const previews = await driver.execute(
        'return [...document.querySelectorAll("#pages .print-page img")].map((i) => i.naturalWidth);',
      );
      assert.equal(previews.length, 2);
      assert.ok(previews[0] > 0 && previews[0] <= 833, String(previews));
    } finally {
      await driver.request("POST", driver.s("/window"), { handle: main });
    }
    assert.equal(existsSync(out), false);
  });

  it("a cancelled dialog prints nothing and leaves the print window open", async () => {
    const out = join(work, "cancelled.pdf");
    printTo(out);
    const opened = await invoke(driver, "open_print_window", { docId, pageCount: 3, pageSizes: SIZES, range: null });
    assert.deepEqual(opened, { ok: null, keys: null });
    assert.equal(x("wait", PRINT_TITLE, "60", "2"), "");
    assert.equal(x("key", PRINT_TITLE, "Escape"), "");
    // The dialog goes; its window stays.
    assert.equal(x("gone", PRINT_TITLE, "20", "2"), "");
    assert.equal(x("wait", PRINT_TITLE, "5"), "");
    assert.equal(existsSync(out), false);
  });

  it("prints again at once from File ▸ Print, replacing the print window", async () => {
    const out = join(work, "whole.pdf");
    printTo(out);
    // The first run's window is still open; Ctrl+P in the main window starts the next.
    assert.equal(x("wait", PRINT_TITLE, "10"), "");
    assert.equal(x("key", MAIN_TITLE, "Control_L+p"), "");
    answerDialog();
    assert.deepEqual(await printed(out), { pages: 3, sizes: [[400, 500], [400, 500], [400, 500]] });
    // Each sheet at the paper's 150 dpi: the Letter page shrunk onto the
    // smaller paper is 500 × 612 / 792 points wide, 805 pixels.
    assert.deepEqual(printedImages(out).map(({ width, ppi }) => [width, ppi[0]]), [
      [833, 150],
      [805, 150],
      [833, 150],
    ]);
    // One print window and its dialog at most: the old window went.
    assert.equal(x("gone", PRINT_TITLE, "20", "3"), "");
  });
});
