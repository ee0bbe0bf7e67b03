// End to end: new documents from the Home view and the native menu — three
// PDFs combined in the order of the Combine dialog's list, a text file made a
// PDF through Ctrl+N, a blank page, a web page served on 127.0.0.1 — each
// saved through the system's Save dialog, and a PDF written beside its
// source by Create Multiple; all read back by qpdf, pdftotext and pdfinfo.
// Then camera-like JPEGs (Exif, progressive, CMYK) through every path, a
// three-page TIFF and two filled forms combined, a 20000 x 20000 PNG combined
// with the window answering, a portfolio of awkward names, and web pages that
// must fail: read back by qpdf, pdftoppm and pdfinfo.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { dirname as dirOf } from "node:path";
import { invoke, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, outDir, env } = testSetup("create-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);

async function makePdf(path, title, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([612, 792]).drawText(`${title} page ${i + 1}`, { x: 72, y: 700, size: 24, font });
  writeFileSync(path, await doc.save());
}

// An Exif block (APP1) as a camera writes it: maker, model, orientation and
// resolution in the first directory, a capture date in the Exif directory,
// and a second directory holding a thumbnail JPEG of its own (a reader that
// looked for the picture's markers anywhere would find the thumbnail's).
function cameraExif(orientation, thumbnail, little) {
  const u16 = (v) => (little ? [v & 0xff, v >> 8] : [v >> 8, v & 0xff]);
  const u32 = (v) => (little ? [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >>> 24] : [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff]);
  const ascii = (t) => [...Buffer.from(`${t}\0`, "latin1")];
  // Directories and their out-of-line values, laid out one after another
  // from offset 8 of the TIFF header.
  const make = ascii("Quickshot"), model = ascii("QS-200 Pro"), date = ascii("2024:05:17 10:42:07");
  const ifd0At = 8, ifd0Entries = 7;
  const ifd0Size = 2 + ifd0Entries * 12 + 4;
  const makeAt = ifd0At + ifd0Size, modelAt = makeAt + make.length, resAt = modelAt + model.length;
  const exifAt = resAt + 16, exifEntries = 3;
  const exifSize = 2 + exifEntries * 12 + 4;
  const dateAt = exifAt + exifSize;
  const ifd1At = dateAt + date.length, ifd1Entries = 3;
  const thumbAt = ifd1At + 2 + ifd1Entries * 12 + 4;
  const entry = (tag, type, count, value) => [...u16(tag), ...u16(type), ...u32(count), ...value];
  const short = (v) => [...u16(v), 0, 0];
  const bytes = [
    ...(little ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(42), ...u32(ifd0At),
    ...u16(ifd0Entries),
    ...entry(0x010f, 2, make.length, u32(makeAt)),
    ...entry(0x0110, 2, model.length, u32(modelAt)),
    ...entry(0x0112, 3, 1, short(orientation)),
    ...entry(0x011a, 5, 1, u32(resAt)),
    ...entry(0x011b, 5, 1, u32(resAt + 8)),
    ...entry(0x0128, 3, 1, short(2)),
    ...entry(0x8769, 4, 1, u32(exifAt)),
    ...u32(ifd1At),
    ...make, ...model, ...u32(72), ...u32(1), ...u32(72), ...u32(1),
    ...u16(exifEntries),
    ...entry(0x9003, 2, date.length, u32(dateAt)),
    ...entry(0xa002, 4, 1, u32(4000)),
    ...entry(0xa003, 4, 1, u32(3000)),
    ...u32(0),
    ...date,
    ...u16(ifd1Entries),
    ...entry(0x0103, 3, 1, short(6)),
    ...entry(0x0201, 4, 1, u32(thumbAt)),
    ...entry(0x0202, 4, 1, u32(thumbnail.length)),
    ...u32(0),
    ...thumbnail,
  ];
  const body = [0x45, 0x78, 0x69, 0x66, 0, 0, ...bytes];
  return Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body]);
}

// The JPEG with a camera's Exif block first, after SOI.
const withExif = (jpeg, exif) => Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)]);

// Camera-like JPEGs, each stored 60 x 40 in two colours, and how their page
// must look once upright: its size and colours at points of it.
const JPEGS = [
  // Baseline with an sRGB profile; little-endian Exif, orientation 6 (turned a
  // quarter clockwise: the stored left half, red, comes to the top).
  { name: "exif.jpg", make: ["-draw", "rectangle 0,0 29,39", "-profile", "/usr/share/color/icc/ghostscript/srgb.icc"], orientation: 6, little: true, size: [40, 60], probes: [[20, 5, "red"], [20, 55, "blue"]] },
  // Progressive; big-endian Exif, orientation 3 (upside down: the stored top half, red, comes to the bottom).
  { name: "prog.jpg", make: ["-draw", "rectangle 0,0 59,19", "-interlace", "Plane"], orientation: 3, little: false, size: [60, 40], probes: [[30, 5, "blue"], [30, 35, "red"]] },
  // Adobe CMYK; Exif orientation 8 (a quarter anticlockwise: the stored top half, red, comes to the left).
  { name: "cmyk.jpg", make: ["-draw", "rectangle 0,0 59,19", "-colorspace", "CMYK"], orientation: 8, little: true, size: [40, 60], probes: [[5, 30, "red"], [35, 30, "blue"]] },
];

function makeJpegs(dir) {
  magick("-size", "16x12", "xc:lime", "-strip", join(dir, "thumb.jpg"));
  const thumbnail = readFileSync(join(dir, "thumb.jpg"));
  for (const j of JPEGS) {
    const raw = join(dir, `raw-${j.name}`);
    magick("-size", "60x40", "xc:blue", "-fill", "red", ...j.make, raw);
    writeFileSync(join(dir, j.name), withExif(readFileSync(raw), cameraExif(j.orientation, thumbnail, j.little)));
  }
}

// Page `page` of the PDF shows the JPEG upright, at its size, in its colours.
function assertJpegPage(pdf, page, jpeg, dir) {
  assert.deepEqual(pageSizes(pdf)[page - 1], jpeg.size, `${jpeg.name} on page ${page}`);
  for (const [px, py, colour] of jpeg.probes) {
    const [r, g, b] = colourAt(pdf, px, py, dir, page).split(" ").map(Number);
    // The colour stands out from the other two (CMYK blue is drawn a dark blue).
    const [mine, others] = colour === "red" ? [r, [g, b]] : [b, [r, g]];
    const ok = others.every((c) => mine >= c + 3);
    assert.ok(ok, `${jpeg.name} on page ${page} at ${px},${py}: ${r} ${g} ${b} for ${colour}`);
  }
}

const magick = (...args) => execFileSync("convert", args);

// A form with one filled text field.
async function filledForm(path, value) {
  const doc = await PDFDocument.create();
  const field = doc.getForm().createTextField("name");
  field.setText(value);
  field.addToPage(doc.addPage([612, 792]), { x: 72, y: 600, width: 300, height: 30 });
  writeFileSync(path, await doc.save());
}

// "r g b" of a point of a page, in eighths, as pdftoppm draws it at 72 dpi.
function colourAt(pdf, x, y, dir, page = 1) {
  const out = join(dir, "probe");
  execFileSync("pdftoppm", ["-r", "72", "-f", String(page), "-l", String(page), "-singlefile", "-png", pdf, out]);
  const rgb = execFileSync("convert", [`${out}.png`, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], { encoding: "utf8" })
    .match(/\((\d+),(\d+),(\d+)/);
  return rgb.slice(1, 4).map((v) => Math.floor(Number(v) / 32)).join(" ");
}

const pageSize = (path) => {
  const box = execFileSync("pdfinfo", [path], { encoding: "utf8" }).match(/Page size:\s+([\d.]+) x ([\d.]+)/);
  return [Math.round(Number(box[1])), Math.round(Number(box[2]))];
};
// Every page's size in whole points, as pdfinfo reads them.
const pageSizes = (path) =>
  [...execFileSync("pdfinfo", ["-f", "1", "-l", "1000", path], { encoding: "utf8" }).matchAll(/Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => [
    Math.round(Number(m[1])),
    Math.round(Number(m[2])),
  ]);
const qpdfPages = (path) => Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
const textOf = (path) => execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" });

describe("creating documents", () => {
  let driver;
  let site;
  // Short paths, typed into the system's file dialogs.
  const dir = `/tmp/qvc${process.pid}`;
  const KEYSYMS = { "/": "slash", ".": "period", "-": "minus" };
  const keysOf = (path) => [...path].map((c) => KEYSYMS[c] ?? c);
  const answer = (title, path) => {
    assert.equal(x("wait", title), "");
    // The name field holds a suggestion in the Save dialog: replaced whole.
    assert.equal(x("key", title, ...(title === "Save" ? ["Control_L+a"] : []), ...keysOf(path), "Return"), "");
    assert.equal(x("gone", title), "");
  };
  const js = (script, args) => driver.execute(script, args);
  const tabs = () => js("return window.__qvController.tabsState.tabs.map((t) => ({ name: t.name, pages: t.docInfo.page_count, path: t.path }));");
  const clickText = (selector, text) =>
    js("const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); if (b) b.click(); return !!b;", [selector, text]);
  // Saves the active (untitled) tab where the Save dialog is told.
  const saveActiveAs = async (path) => {
    await js("window.__qvController.saveActiveTab();");
    answer("Save", path);
    await waitFor(`${path} written`, () => existsSync(path));
    await waitFor("the tab saved", async () => (await tabs()).some((t) => t.path === path));
  };
  // Writes a tab's current bytes to a file, without the Save dialog.
  const writeTab = (docId, path) =>
    driver.executeAsync(
      `const [docId, path, done] = arguments;
       window.__qvController.currentBytes(docId)
         .then((bytes) => window.__QVPDF__.invoke("save_document", { path, bytes, bookmark: null }))
         .then(() => done(true), (e) => done(String(e)));`,
      [docId, path],
    );
  const newestTab = () =>
    js("const t = window.__qvController.tabsState.tabs.at(-1); return { docId: t.docId, name: t.name, sizes: t.docInfo.page_sizes.map((s) => [Math.round(s.width_pts), Math.round(s.height_pts)]) };");
  const addToCombine = async (name) => {
    const rows = await js("return document.querySelectorAll('.combine-row').length;");
    assert.ok(await clickText(".combine-dialog button", "Add more…"));
    answer("Open", `${dir}/${name}`);
    await waitFor(`${name} added`, async () => (await js("return document.querySelectorAll('.combine-row').length;")) === rows + 1);
  };
  const home = async () => {
    await js("window.__qvController.activateTab('home');");
    await waitFor("the Home view", () => js("return !!document.querySelector('#home-action-create');"));
  };

  before(async () => {
    mkdirSync(dir, { recursive: true });
    await makePdf(join(dir, "a.pdf"), "Alpha", 1);
    await makePdf(join(dir, "b.pdf"), "Bravo", 2);
    await makePdf(join(dir, "c.pdf"), "Charlie", 3);
    writeFileSync(join(dir, "note.txt"), "Minutes of the meeting\nEveryone agreed.\n");
    makeJpegs(dir);
    magick("-size", "40x30", "xc:red", "-size", "30x50", "xc:lime", "-size", "50x20", "xc:blue", join(dir, "three.tif"));
    await filledForm(join(dir, "fa.pdf"), "Ada Lovelace");
    await filledForm(join(dir, "fb.pdf"), "Grace Hopper");
    execFileSync("python3", [join(dirOf(import.meta.dirname), "benchmarks/images/make_png.py"), join(dir, "big.png"), "20000", "20000"]);
    // A stand-in web site on the loopback address only.
    site = createServer((req, res) => {
      if (req.url === "/missing") {
        res.writeHead(404, { "content-type": "text/html; charset=utf-8" });
        res.end("<!doctype html><h1>Not here</h1>");
        return;
      }
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Report</title><h1>Quarterly report from the web</h1><p>Sales rose.</p>");
    });
    await new Promise((r) => site.listen(0, "127.0.0.1", r));
    driver = await startShell(binary, env);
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
    await driver.type(".web-page-dialog input[type=text]", `http://127.0.0.1:${site.address().port}/report\uE007`);
    await waitFor("the web page's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal((await tabs()).at(-1).name, "Untitled.pdf");
    const out = `${dir}/web-out.pdf`;
    await saveActiveAs(out);
    assert.match(textOf(out), /Quarterly report from the web/);
    assert.deepEqual(pageSize(out), [595, 842]);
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
    await js("window.__qvController.probeClipboard();");
    await waitFor("the clipboard kind", () => js("return window.__qvController.getSnapshot().clipboardKind === 'image';"));
    const before = (await tabs()).length;
    await js("window.__QVPDF_EVENT__('menu', 'file.create.clipboard'); return true;");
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

  it("makes upright pages of camera JPEGs from PDF from File…", async () => {
    for (const jpeg of JPEGS) {
      await home();
      const before = (await tabs()).length;
      assert.equal(x("key", TITLE, "Control_L+n"), "");
      answer("Open", `${dir}/${jpeg.name}`);
      await waitFor(`the tab of ${jpeg.name}`, async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
      const made = await newestTab();
      assert.deepEqual([made.name, made.sizes], ["Untitled.pdf", [jpeg.size]]);
      const out = `${dir}/file-${jpeg.name}.pdf`;
      assert.equal(await writeTab(made.docId, out), true);
      assert.match(execFileSync("qpdf", ["--check", out], { encoding: "utf8" }), /No syntax or stream encoding errors/);
      // The picture is the JPEG itself, not a copy decoded again.
      assert.match(execFileSync("pdfimages", ["-list", out], { encoding: "utf8" }).split("\n")[2], / jpeg /);
      assertJpegPage(out, 1, jpeg, dir);
    }
  });

  it("combines camera JPEGs, a three-page TIFF and two filled forms, keeping the forms", async () => {
    await home();
    await driver.click("#home-action-combine");
    answer("Open", `${dir}/${JPEGS[0].name}`);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 1;"));
    for (const name of [...JPEGS.slice(1).map((j) => j.name), "three.tif", "fa.pdf", "fb.pdf"]) await addToCombine(name);
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    await waitFor("the combined tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal(await js("return document.querySelector('.combine-dialog');"), null);
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
    const made = await newestTab();
    assert.deepEqual(made.sizes, [...JPEGS.map((j) => j.size), [40, 30], [30, 50], [50, 20], [612, 792], [612, 792]]);
    const out = `${dir}/forms-out.pdf`;
    assert.equal(await writeTab(made.docId, out), true);
    JPEGS.forEach((jpeg, i) => assertJpegPage(out, i + 1, jpeg, dir));
    // qpdf reads the form: both fields, apart, with their values.
    const form = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", out], { encoding: "utf8" })).acroform;
    // (qpdf's JSON marks text strings "u:".)
    const fields = Object.fromEntries(form.fields.map((f) => [f.fullname, String(f.value).replace(/^u:/, "")]));
    assert.deepEqual(fields, { name: "Ada Lovelace", "name (2)": "Grace Hopper" });
    // The values are drawn on their pages.
    const [first, second] = [JPEGS.length + 4, JPEGS.length + 5];
    const page = (n) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), out, "-"], { encoding: "utf8" });
    assert.match(page(first), /Ada Lovelace/);
    assert.match(page(second), /Grace Hopper/);
    execFileSync("pdftoppm", ["-r", "36", "-f", String(first), "-l", String(first), "-singlefile", "-png", out, join(dir, "form")]);
    const field = execFileSync("convert", [join(dir, "form.png"), "-crop", "150x15+36+81", "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"], { encoding: "utf8" });
    assert.ok(Number(field) < 0.5, `no ink in the field: ${field}`);
  });

  it("writes camera JPEGs beside themselves with Create Multiple, upright and in their colours", async () => {
    for (const jpeg of JPEGS) {
      await js("window.__QVPDF_EVENT__('menu', 'file.create.multiple'); return true;");
      answer("Open", `${dir}/${jpeg.name}`);
      const out = join(dir, jpeg.name.replace(/\.jpg$/, ".pdf"));
      await waitFor(`the PDF of ${jpeg.name}`, () => existsSync(out), { timeoutMs: 90000 });
      await waitFor("its tab", async () => (await tabs()).some((t) => t.path === out));
      assert.equal(qpdfPages(out), 1);
      assertJpegPage(out, 1, jpeg, dir);
    }
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
  });

  it("inserts camera JPEGs dropped on the pages panel", async () => {
    const path = join(dir, "cmyk.pdf");
    const docId = await js("return window.__qvController.tabsState.tabs.find((t) => t.path === arguments[0]).docId;", [path]);
    await js("window.__qvController.activateTab(arguments[0]);", [docId]);
    const cell = '.pages-panel-cell[data-page-index="0"]';
    await waitFor("the pages panel", () => js(`return !!document.querySelector('${cell}');`));
    // Dropped as the window hands a drop of files on: over the first page's
    // lower part, so they come after it.
    const at = await js(`const r = document.querySelector('${cell}').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height * 0.9 };`);
    const emit = (event, payload) => js("window.__QVPDF_EVENT__(arguments[0], arguments[1]); return true;", [event, payload]);
    await emit("file-drag-over", at);
    await emit("file-drop", { ...at, paths: JPEGS.map((j) => join(dir, j.name)) });
    const count = () => js("return window.__qvController.tabsState.tabs.find((t) => t.docId === arguments[0]).docInfo.page_count;", [docId]);
    await waitFor("the inserted pages", async () => (await count()) === 1 + JPEGS.length);
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
    const out = `${dir}/dropped-out.pdf`;
    assert.equal(await writeTab(docId, out), true);
    assertJpegPage(out, 1, JPEGS[2], dir);
    JPEGS.forEach((jpeg, i) => assertJpegPage(out, i + 2, jpeg, dir));
  });

  it("combines a 20000 x 20000 PNG while the window keeps answering", async () => {
    await home();
    await driver.click("#home-action-combine");
    answer("Open", `${dir}/big.png`);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 1;"));
    await addToCombine("a.pdf");
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    // While it runs the page answers scripts and paints: each probe comes back.
    let probes = 0;
    while ((await tabs()).length === before) {
      const answered = await Promise.race([
        js("return document.querySelector('.combine-run')?.textContent ?? 'closed';"),
        new Promise((r) => setTimeout(() => r("no answer"), 20000)),
      ]);
      assert.notEqual(answered, "no answer");
      probes++;
      await new Promise((r) => setTimeout(r, 300));
    }
    assert.ok(probes > 0);
    const made = await newestTab();
    assert.deepEqual(made.sizes, [[612, 612], [612, 792]]);
    const out = `${dir}/big-out.pdf`;
    assert.equal(await writeTab(made.docId, out), true);
    const image = execFileSync("pdfimages", ["-list", "-f", "1", "-l", "1", out], { encoding: "utf8" }).split("\n")[2].trim().split(/\s+/);
    assert.ok(Number(image[3]) * Number(image[4]) <= 25000000, image.join(" "));
  });

  it("builds a portfolio under base names that every lookup finds", async () => {
    // Given and stored names: folders, parent steps and absolute paths
    // dropped, duplicates numbered; non-ASCII names among ASCII ones, one
    // outside the BMP beside one near its end (their UTF-16 units sort the
    // other way round).
    const table = [
      ["../x.pdf", "x.pdf"], ["/etc/passwd", "passwd"], ["dir/sub/name.pdf", "name.pdf"], ["C:\\evil\\boot.ini", "boot.ini"],
      ["Größe.pdf", "Größe.pdf"], ["日本語.txt", "日本語.txt"], ["report.pdf", "report.pdf"], ["report.pdf", "report (2).pdf"],
      ["a/report.pdf", "report (3).pdf"], ["Zebra.pdf", "Zebra.pdf"], ["apple.pdf", "apple.pdf"], ["Ärger.txt", "Ärger.txt"],
      ["résumé.pdf", "résumé.pdf"], ["ñandú.png", "ñandú.png"], ["Ωmega.pdf", "Ωmega.pdf"], ["Été.pdf", "Été.pdf"],
      ["1.pdf", "1.pdf"], ["~tilde.pdf", "~tilde.pdf"], ["😀 smile.txt", "😀 smile.txt"], ["Ｆull.pdf", "Ｆull.pdf"],
      ["zz.pdf", "zz.pdf"], ["Ｚ.pdf", "Ｚ.pdf"],
    ];
    const names = table.map(([given]) => given);
    const stored = table.map(([, kept]) => kept);
    const out = `${dir}/names-out.pdf`;
    const done = await driver.executeAsync(
      `const [names, path, done] = arguments;
       const items = names.map((name, i) => ({ name, bytes: new TextEncoder().encode("body " + i) }));
       window.__QVPDF__.invoke("create_pdf_portfolio", { items })
         .then((bytes) => window.__QVPDF__.invoke("save_document", { path, bytes, bookmark: null }))
         .then(() => done(true), (e) => done(String(e)));`,
      [names, out],
    );
    assert.equal(done, true);
    const listed = execFileSync("qpdf", ["--list-attachments", out], { encoding: "utf8" });
    for (const [i, name] of stored.entries()) {
      assert.ok(listed.includes(`${name} ->`), `${name} in\n${listed}`);
      assert.equal(execFileSync("qpdf", [`--show-attachment=${name}`, out], { encoding: "utf8" }), `body ${i}`);
    }
    assert.equal(listed.trim().split("\n").length, stored.length, listed);
    assert.ok(!listed.includes("/"), listed);
  });

  it("refuses a port the web view blocks and a page the server answers with 404", async () => {
    for (const [url, expected] of [
      ["http://127.0.0.1:1/", /The page failed to load: the web view would not open this address/],
      [`http://127.0.0.1:${site.address().port}/missing`, /The page failed to load: the server answered 404 Not Found\./],
    ]) {
      await js("window.__qvController.notices.setError?.(null);");
      const before = (await tabs()).length;
      assert.equal(x("key", TITLE, "Control_L+Shift_L+o"), "");
      await waitFor("the Web Page dialog", () => js("return !!document.querySelector('.web-page-dialog');"));
      await driver.type(".web-page-dialog input[type=text]", `${url}\uE007`);
      const error = await waitFor("the error", () => js("return window.__qvController.notices.state.error;"), { timeoutMs: 90000 });
      assert.match(error, expected);
      assert.equal((await tabs()).length, before);
    }
    writeFileSync(join(outDir, "create-web-page-404.png"), await driver.screenshot());
  });
});
