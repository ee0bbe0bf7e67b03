// End to end: what creation must take and what it must refuse. Camera-like
// JPEGs (Exif with a thumbnail and a profile, progressive, Adobe CMYK, each
// turned by its orientation) through PDF from File…, Combine, Create
// Multiple and a drop on the pages panel; a three-page TIFF and two filled
// forms combined; a 20000 x 20000 PNG combined with the window answering;
// PDF from Clipboard from the native menu once a page is copied; a portfolio
// of awkward names; web pages that must fail. Read back by qpdf, pdftoppm,
// pdfimages and pdfinfo.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { PDFDocument } from "pdf-lib";
import { invoke, pythonPath, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { creationDriver, pageSizes, qpdfPages, servePage } from "./support/creating.mjs";

const { binary, outDir, env } = testSetup("create-inputs-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);
const magick = (...args) => execFileSync("convert", args);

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
// (In the order of their names, as a dialog lists them.)
const JPEGS = [
  // Adobe CMYK; Exif orientation 8 (a quarter anticlockwise: the stored top half, red, comes to the left).
  { name: "cmyk.jpg", make: ["-draw", "rectangle 0,0 59,19", "-colorspace", "CMYK"], orientation: 8, little: true, size: [40, 60], probes: [[5, 30, "red"], [35, 30, "blue"]] },
  // Baseline with an sRGB profile; little-endian Exif, orientation 6 (turned a
  // quarter clockwise: the stored left half, red, comes to the top).
  { name: "exif.jpg", make: ["-draw", "rectangle 0,0 29,39", "-profile", "/usr/share/color/icc/ghostscript/srgb.icc"], orientation: 6, little: true, size: [40, 60], probes: [[20, 5, "red"], [20, 55, "blue"]] },
  // Progressive; big-endian Exif, orientation 3 (upside down: the stored top half, red, comes to the bottom).
  { name: "prog.jpg", make: ["-draw", "rectangle 0,0 59,19", "-interlace", "Plane"], orientation: 3, little: false, size: [60, 40], probes: [[30, 5, "blue"], [30, 35, "red"]] },
];

function makeJpegs(dir, work) {
  magick("-size", "16x12", "xc:lime", "-strip", join(work, "thumb.jpg"));
  const thumbnail = readFileSync(join(work, "thumb.jpg"));
  for (const j of JPEGS) {
    const raw = join(work, `raw-${j.name}`);
    magick("-size", "60x40", "xc:blue", "-fill", "red", ...j.make, raw);
    writeFileSync(join(dir, j.name), withExif(readFileSync(raw), cameraExif(j.orientation, thumbnail, j.little)));
  }
}

// Page `page` of the PDF shows the JPEG upright, at its size, in its colours.
function assertJpegPage(pdf, page, jpeg, dir) {
  assert.deepEqual(pageSizes(pdf)[page - 1], jpeg.size, `${jpeg.name} on page ${page}`);
  const colours = coloursAt(pdf, page, jpeg.probes, dir);
  for (const [i, [px, py, colour]] of jpeg.probes.entries()) {
    const [r, g, b] = colours[i];
    // The colour stands out from the other two (CMYK blue is drawn a dark blue).
    const [mine, others] = colour === "red" ? [r, [g, b]] : [b, [r, g]];
    const ok = others.every((c) => mine >= c + 3);
    assert.ok(ok, `${jpeg.name} on page ${page} at ${px},${py}: ${r} ${g} ${b} for ${colour}`);
  }
}

// [r, g, b] in eighths at each [x, y] of a page, as pdftoppm draws it at 72 dpi.
function coloursAt(pdf, page, points, dir) {
  const out = join(dir, "probe");
  execFileSync("pdftoppm", ["-r", "72", "-f", String(page), "-l", String(page), "-singlefile", "-png", pdf, out]);
  const [width] = execFileSync("identify", ["-format", "%w", `${out}.png`], { encoding: "utf8" }).split(" ").map(Number);
  const rgb = execFileSync("convert", [`${out}.png`, "-depth", "8", "rgb:-"]);
  return points.map(([px, py]) => [...rgb.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)].map((v) => Math.floor(v / 32)));
}

// A form with one filled text field.
async function filledForm(path, value) {
  const doc = await PDFDocument.create();
  const field = doc.getForm().createTextField("name");
  field.setText(value);
  field.addToPage(doc.addPage([612, 792]), { x: 72, y: 600, width: 300, height: 30 });
  writeFileSync(path, await doc.save());
}

// Ends when the child does; fails on a status other than 0.
const finished = (child, what) =>
  new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${what} ended with ${code}`))));
  });

describe("what creation takes and refuses", () => {
  let driver;
  let site;
  let c;
  let bigPng;
  // Short paths, typed into the system's file dialogs; each folder is chosen
  // whole in one dialog.
  const dir = `/tmp/qvi${process.pid}`;
  const jpegs = `${dir}/j`;
  const mix = `${dir}/m`;
  const big = `${dir}/b`;
  const js = (script, args) => driver.execute(script, args);
  const tabs = () => c.tabs();
  const newestTab = () => c.newestTab();
  const writeTab = (docId, path) => c.writeTab(docId, path);
  const home = () => c.home();

  before(async () => {
    for (const d of [jpegs, mix, big]) mkdirSync(d, { recursive: true });
    // The large picture is written while the program starts and the first
    // cases run.
    bigPng = finished(
      spawn(pythonPath(), [join(dirname(import.meta.dirname), "benchmarks/images/make_png.py"), join(big, "big.png"), "20000", "20000"], { stdio: "ignore" }),
      "make_png.py",
    );
    bigPng.catch(() => {});
    makeJpegs(jpegs, dir);
    magick("-size", "40x30", "xc:red", "-size", "30x50", "xc:lime", "-size", "50x20", "xc:blue", join(mix, "three.tif"));
    await filledForm(join(mix, "fa.pdf"), "Ada Lovelace");
    await filledForm(join(mix, "fb.pdf"), "Grace Hopper");
    copyFileSync(join(mix, "fa.pdf"), join(big, "form.pdf"));
    // A web site with a missing page.
    site = await servePage(404, "<!doctype html><h1>Not here</h1>");
    driver = await startShell(binary, env);
    c = creationDriver(driver, x);
  });

  after(async () => {
    if (driver) await driver.close();
    site?.close();
    await bigPng?.catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  });

  it("makes upright pages of camera JPEGs from PDF from File…", async () => {
    await home();
    const before = (await tabs()).length;
    assert.equal(x("key", TITLE, "Control_L+n"), "");
    c.answerAll(jpegs);
    await waitFor("the new tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const made = await newestTab();
    assert.deepEqual([made.name, made.sizes], ["Untitled.pdf", JPEGS.map((j) => j.size)]);
    const out = `${dir}/file-out.pdf`;
    assert.equal(await writeTab(made.docId, out), true);
    assert.match(execFileSync("qpdf", ["--check", out], { encoding: "utf8" }), /No syntax or stream encoding errors/);
    // Each picture is the JPEG itself, not a copy decoded again.
    const images = execFileSync("pdfimages", ["-list", out], { encoding: "utf8" }).trim().split("\n").slice(2);
    assert.equal(images.filter((line) => / jpeg /.test(line)).length, JPEGS.length, images.join("\n"));
    JPEGS.forEach((jpeg, i) => assertJpegPage(out, i + 1, jpeg, dir));
  });

  it("combines camera JPEGs, two filled forms and a three-page TIFF, keeping the forms", async () => {
    await home();
    await driver.click("#home-action-combine");
    c.answerAll(jpegs);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 3;"));
    assert.ok(await c.clickText(".combine-dialog button", "Add more…"));
    c.answerAll(mix);
    await waitFor("the added files", () => js("return document.querySelectorAll('.combine-row').length === 6;"));
    const listed = await js("return [...document.querySelectorAll('.combine-name')].map((n) => n.textContent);");
    assert.deepEqual(listed, [...JPEGS.map((j) => j.name), "fa.pdf", "fb.pdf", "three.tif"]);
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    await waitFor("the combined tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    assert.equal(await js("return document.querySelector('.combine-dialog');"), null);
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
    const made = await newestTab();
    assert.deepEqual(made.sizes, [...JPEGS.map((j) => j.size), [612, 792], [612, 792], [40, 30], [30, 50], [50, 20]]);
    const out = `${dir}/forms-out.pdf`;
    assert.equal(await writeTab(made.docId, out), true);
    JPEGS.forEach((jpeg, i) => assertJpegPage(out, i + 1, jpeg, dir));
    // qpdf reads the form: both fields, apart, with their values.
    const form = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", out], { encoding: "utf8" })).acroform;
    // (qpdf's JSON marks text strings "u:".)
    const fields = Object.fromEntries(form.fields.map((f) => [f.fullname, String(f.value).replace(/^u:/, "")]));
    assert.deepEqual(fields, { name: "Ada Lovelace", "name (2)": "Grace Hopper" });
    // The values are drawn on their pages.
    const [first, second] = [JPEGS.length + 1, JPEGS.length + 2];
    const page = (n) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), out, "-"], { encoding: "utf8" });
    assert.match(page(first), /Ada Lovelace/);
    assert.match(page(second), /Grace Hopper/);
    execFileSync("pdftoppm", ["-r", "36", "-f", String(first), "-l", String(first), "-singlefile", "-png", out, join(dir, "form")]);
    const field = execFileSync("convert", [join(dir, "form.png"), "-crop", "150x15+36+81", "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"], { encoding: "utf8" });
    assert.ok(Number(field) < 0.5, `no ink in the field: ${field}`);
    // Every page of the TIFF in its colour.
    const tiff = [["red", "7 0 0"], ["lime", "0 7 0"], ["blue", "0 0 7"]];
    tiff.forEach(([name, rgb], i) => assert.equal(coloursAt(out, JPEGS.length + 3 + i, [[10, 10]], dir)[0].join(" "), rgb, `TIFF page ${i + 1}: ${name}`));
  });

  it("writes camera JPEGs beside themselves with Create Multiple, upright and in their colours", async () => {
    await js("window.__QVPDF_EVENT__('menu', 'file.create.multiple'); return true;");
    c.answerAll(jpegs);
    const written = JPEGS.map((jpeg) => join(jpegs, jpeg.name.replace(/\.jpg$/, ".pdf")));
    for (const out of written) await waitFor(`${out} written`, () => existsSync(out), { timeoutMs: 90000 });
    // The last one written is opened.
    await waitFor("its tab", async () => (await tabs()).some((t) => t.path === written.at(-1)));
    for (const [i, jpeg] of JPEGS.entries()) {
      assert.equal(qpdfPages(written[i]), 1);
      assertJpegPage(written[i], 1, jpeg, dir);
    }
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
  });

  it("inserts camera JPEGs dropped on the pages panel", async () => {
    const path = join(jpegs, "prog.pdf");
    const docId = await js("return window.__qvController.tabsState.tabs.find((t) => t.path === arguments[0]).docId;", [path]);
    await js("window.__qvController.activateTab(arguments[0]);", [docId]);
    const cell = '.pages-panel-cell[data-page-index="0"]';
    await waitFor("the pages panel", () => js(`return !!document.querySelector('${cell}');`));
    // Dropped as the window hands a drop of files on: over the first page's
    // lower part, so they come after it.
    const at = await js(`const r = document.querySelector('${cell}').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height * 0.9 };`);
    const emit = (event, payload) => js("window.__QVPDF_EVENT__(arguments[0], arguments[1]); return true;", [event, payload]);
    await emit("file-drag-over", at);
    await emit("file-drop", { ...at, paths: JPEGS.map((j) => join(jpegs, j.name)) });
    const count = () => js("return window.__qvController.tabsState.tabs.find((t) => t.docId === arguments[0]).docInfo.page_count;", [docId]);
    await waitFor("the inserted pages", async () => (await count()) === 1 + JPEGS.length);
    assert.equal(await js("return window.__qvController.notices.state.error;"), null);
    const out = `${dir}/dropped-out.pdf`;
    assert.equal(await writeTab(docId, out), true);
    assertJpegPage(out, 1, JPEGS.find((j) => j.name === "prog.jpg"), dir);
    JPEGS.forEach((jpeg, i) => assertJpegPage(out, i + 2, jpeg, dir));
  });

  it("makes a PDF of a copied page from the native menu's PDF from Clipboard", async () => {
    const docId = await js("return window.__qvController.tabsState.tabs.find((t) => t.path === arguments[0]).docId;", [join(jpegs, "prog.pdf")]);
    await js("window.__qvController.activateTab(arguments[0]);", [docId]);
    await js("return window.__qvDocumentArea.commands.copy(arguments[0], [0]).then(() => true);", [docId]);
    await waitFor("the clipboard image", async () => (await invoke(driver, "plugin:clipboard|read_image")).ok?.width > 0);
    // File ▸ Create asks the clipboard as it opens (the copy moved no focus):
    // its item comes alive, and the page hears of it.
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Right"), "");
    await waitFor("the clipboard kind", () => js("return window.__qvController.getSnapshot().clipboardKind === 'image';"));
    await new Promise((r) => setTimeout(r, 300));
    screenshotScreen("create-native-clipboard.png");
    const before = (await tabs()).length;
    // Down past the five live items before it, to PDF from Clipboard.
    assert.equal(x("key", TITLE, "Down", "Down", "Down", "Down", "Down", "Down", "Return"), "");
    await waitFor("the clipboard's tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const made = await newestTab();
    assert.deepEqual(made.name, "Untitled.pdf");
    assert.equal(made.sizes.length, 1);
  });

  it("combines a 20000 x 20000 PNG while the window keeps answering", async () => {
    await bigPng;
    await home();
    await driver.click("#home-action-combine");
    c.answerAll(big);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 2;"));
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
    // Each name's own file, through the tree as qpdf walks it. qpdf's lookup
    // by name compares decoded text, not the key bytes the tree is sorted by,
    // so it would miss the name outside the BMP.
    const { attachments } = JSON.parse(
      execFileSync("qpdf", ["--json", "--json-key=attachments", out], { encoding: "utf8" }),
    );
    for (const [i, name] of stored.entries()) {
      assert.ok(listed.includes(`${name} ->`), `${name} in\n${listed}`);
      assert.ok(attachments[name], `${name} among ${Object.keys(attachments)}`);
      const object = attachments[name].preferredcontents.split(" ")[0];
      assert.equal(
        execFileSync("qpdf", [`--show-object=${object}`, "--filtered-stream-data", out], { encoding: "utf8" }),
        `body ${i}`,
        name,
      );
    }
    assert.equal(listed.trim().split("\n").length, stored.length, listed);
    assert.ok(!listed.includes("/"), listed);
  });

  it("refuses a port the web view blocks and a page the server answers with 404", async () => {
    for (const [url, expected] of [
      ["http://127.0.0.1:1/", /The page failed to load: the web view would not open this address/],
      [`${site.url}/missing`, /The page failed to load: the server answered 404 Not Found\./],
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
