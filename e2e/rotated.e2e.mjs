// End to end: a LibreOffice document whose pages qpdf turned by /Rotate 90,
// 270 and 180 (the fourth stays upright) — a line selected by dragging along it
// and copied with Ctrl+C gives the same text on every page, a search hit is
// highlighted over the turned word, and lines edited in place type along
// the turned text and reads back with poppler.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invoke, launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";

const { binary, outDir, work, env } = testSetup("rotated-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const FIRST = "Harbour towns keep their ferries running through the winter months.";

// The same two paragraphs on four pages, the word "ferries" in bold.
function makeDocument(path) {
  const dir = join(work, "lo");
  mkdirSync(dir, { recursive: true });
  const page = (first) =>
    `<text:p text:style-name="${first ? "P" : "B"}">Harbour towns keep their <text:span text:style-name="T1">ferries</text:span> running through the winter months.</text:p>` +
    `<text:p text:style-name="P">Meeting notes for Tuesday</text:p>`;
  const fodt = join(dir, "Rotated.fodt");
  writeFileSync(
    fodt,
    `<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
     xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
     xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
     office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>
     <style:style style:name="P" style:family="paragraph"><style:text-properties fo:font-family="Liberation Serif" fo:font-size="14pt"/></style:style>
     <style:style style:name="B" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/><style:text-properties fo:font-family="Liberation Serif" fo:font-size="14pt"/></style:style>
     <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
     </office:automatic-styles><office:body><office:text>${page(true)}${page(false)}${page(false)}${page(false)}</office:text></office:body></office:document>`,
  );
  const r = soffice(["--convert-to", "pdf", "--outdir", dir, fodt], { work, env });
  assert.equal(r.status, 0, r.stderr);
  const upright = join(dir, "Rotated.pdf");
  execFileSync("qpdf", ["--rotate=+90:1", "--rotate=+270:2", "--rotate=+180:3", upright, path]);
  return upright;
}

// Lines and words of the upright page as poppler sees them: points from the
// page's top-left corner.
function uprightBoxes(pdf) {
  const xml = execFileSync("pdftotext", ["-bbox-layout", "-f", "4", "-l", "4", pdf, "-"], { encoding: "utf8" });
  const box = (m) => ({ x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4] });
  const lines = [...xml.matchAll(/<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([\s\S]*?)<\/line>/g)].map((m) => ({
    ...box(m),
    words: [...m[5].matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((w) => ({ ...box(w), text: w[5] })),
  }));
  const [, w, h] = /Page\s+4 size:\s+([\d.]+) x ([\d.]+)/.exec(execFileSync("pdfinfo", ["-f", "4", "-l", "4", pdf], { encoding: "utf8" }));
  return { lines, width: +w, height: +h };
}

// Where a point of the upright page shows on a page turned clockwise by
// `degrees`.
function turn([ux, uy], degrees, width, height) {
  if (degrees === 90) return [height - uy, ux];
  if (degrees === 270) return [uy, width - ux];
  if (degrees === 180) return [width - ux, height - uy];
  return [ux, uy];
}

describe("pages turned by /Rotate", () => {
  let driver;
  const pdf = join(work, "Rotated.pdf");
  let upright;
  let geometry;
  const turns = [90, 270, 180, 0];
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const js = (script, args) => driver.execute(script, args);
  const page = (i) => `.viewer .page[data-page-index="${i}"]`;
  const ops = () => js("const c = window.__qvController; const s = c.pipeline.editSessions.get(c.activeDocId()); return s ? s.appliedOps().map((o) => o.kind) : [];");
  const pageImage = (i) => js(`const img = document.querySelector('${page(i)} img'); return img && img.complete && img.naturalWidth > 0 ? img.src : null;`);
  // A point of the upright page, shown on page i, in viewport pixels.
  const onScreen = async (i, point) => {
    const degrees = turns[i];
    const [left, top, width] = await js(`const r = document.querySelector('${page(i)}').getBoundingClientRect(); return [r.left, r.top, r.width];`);
    const scale = width / (degrees % 180 ? geometry.height : geometry.width);
    const [dx, dy] = turn(point, degrees, geometry.width, geometry.height);
    return [Math.round(left + dx * scale), Math.round(top + dy * scale)];
  };
  const pointer = async (moves) => {
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: moves }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  const move = ([px, py], duration = 0) => ({ type: "pointerMove", origin: "viewport", x: px, y: py, duration });
  const clickAt = async (i, point) => pointer([move(await onScreen(i, point)), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
  // Scrolls page i until the point of the upright page (its first line's
  // middle unless given) is in the middle of the viewer.
  const show = async (i, point = [(geometry.lines[0].x0 + geometry.lines[0].x1) / 2, geometry.lines[0].y0]) => {
    await js(`document.querySelector('${page(i)}').scrollIntoView({ block: "start" }); return true;`);
    const [x, y] = await onScreen(i, point);
    await js(
      "const v = document.querySelector('.viewer'); const r = v.getBoundingClientRect(); v.scrollTop += arguments[1] - (r.top + r.height / 2); v.scrollLeft += arguments[0] - (r.left + r.width / 2); return true;",
      [x, y],
    );
    await waitFor(`page ${i + 1} drawn`, async () => !!(await pageImage(i)));
  };

  before(async () => {
    upright = makeDocument(pdf);
    geometry = uprightBoxes(upright);
    assert.equal(geometry.lines[0].words.map((w) => w.text).join(" "), FIRST);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the first page", async () => !!(await pageImage(0)));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("selects a line by dragging along it and copies the same text on every page", async () => {
    const line = geometry.lines[0];
    const middle = (line.y0 + line.y1) / 2;
    for (const [i, degrees] of turns.entries()) {
      await show(i);
      await waitFor(`the text layer of page ${i + 1}`, () => js(`return document.querySelectorAll('${page(i)} .text-selection-layer span').length >= 3;`));
      // The runs' spans lie along the line, one after the other, inside its box.
      const spans = await js(
        `return [...document.querySelectorAll('${page(i)} .tsl-line:first-child span')].map((s) => { const r = s.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });`,
      );
      const [a0, a1] = [await onScreen(i, [line.x0, line.y0]), await onScreen(i, [line.x1, line.y1])];
      const lineBox = [Math.min(a0[0], a1[0]), Math.min(a0[1], a1[1]), Math.max(a0[0], a1[0]), Math.max(a0[1], a1[1])];
      for (const s of spans) for (const k of [0, 1]) assert.ok(s[k] >= lineBox[k] - 4 && s[k + 2] <= lineBox[k + 2] + 4, `${degrees}°: span ${s} outside the line ${lineBox}`);
      for (let k = 1; k < spans.length; k++) {
        const [p, q] = [spans[k - 1], spans[k]];
        const overlap = Math.min(p[2], q[2]) - Math.max(p[0], q[0]) > 2 && Math.min(p[3], q[3]) - Math.max(p[1], q[1]) > 2;
        assert.ok(!overlap, `${degrees}°: spans ${p} and ${q} overlap`);
      }
      const from = await onScreen(i, [line.x0 + 1, middle]);
      const to = await onScreen(i, [line.x1 - 0.5, middle]);
      const half = [Math.round((from[0] + to[0]) / 2), Math.round((from[1] + to[1]) / 2)];
      await pointer([move(from), { type: "pointerDown", button: 0 }, move(half, 150), move(to, 150), { type: "pointerUp", button: 0 }]);
      assert.equal(await js("return window.getSelection().toString();"), FIRST, `${degrees}°`);
      if (degrees === 90) await shot("rotated-selection.png");
      assert.equal(x("key", TITLE, "Control_L+c"), "");
      await waitFor(`the copied line of page ${i + 1}`, async () => (await invoke(driver, "plugin:clipboard|read_text")).ok === FIRST);
      await js("window.getSelection().removeAllRanges(); return true;");
    }
  });

  it("highlights a search hit over the turned word", async () => {
    await js("document.querySelector('.icon-rail button[aria-label=\"Search\"]').click(); return true;");
    await waitFor("the find bar", () => js("return !!document.querySelector('.find-bar input');"));
    await driver.type(".find-bar input", "ferries");
    await waitFor("the hits", async () => /^1 of 4$/.test(await js("return document.querySelector('.find-bar-counter')?.textContent ?? '';")));
    const word = geometry.lines[0].words.find((w) => w.text === "ferries");
    for (const i of [0, 1, 2]) {
      await show(i);
      const hit = await js(`const h = document.querySelector('${page(i)} .search-highlight'); if (!h) return null; const r = h.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];`);
      const [a, b] = [await onScreen(i, [word.x0, word.y0]), await onScreen(i, [word.x1, word.y1])];
      const want = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
      assert.ok(hit, `no highlight on page ${i + 1}`);
      for (let k = 0; k < 4; k++) assert.ok(Math.abs(hit[k] - want[k]) < 6, `page ${i + 1}: highlight ${hit} over ${want}`);
    }
    await show(0);
    await shot("rotated-search.png");
    await js("document.querySelector('.find-bar input').focus(); return true;");
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the find bar closed", () => js("return !document.querySelector('.find-bar input');"));
  });

  it("edits turned lines in an editor turned with them, and writes the text along them", async () => {
    await show(0);
    // The two lines make one paragraph.
    const [first, second] = geometry.lines;
    const block = { x0: Math.min(first.x0, second.x0), y0: first.y0, x1: Math.max(first.x1, second.x1), y1: second.y1 };
    const inLine = [(second.x0 + second.x1) / 2, (second.y0 + second.y1) / 2];
    await js("window.__qvController.openToolsPanel(); return true;");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel .tool-row');"));
    await js("[...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
    await waitFor("the Edit text mode", () => js("const b = [...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text'); return !!b && !b.disabled;"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    await waitFor("the editable boxes", () => js("return document.querySelectorAll('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable').length === 1;"));
    await show(0, inLine);
    await clickAt(0, inLine);
    await waitFor("the selected box", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    await clickAt(0, inLine);
    await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    assert.equal(await js("return document.activeElement.textContent;"), `${FIRST}\nMeeting notes for Tuesday`);
    // Turned with the page: it covers the paragraph's box, its width along the text.
    const editor = await js("const e = document.querySelector('.text-edit-editor'); const r = e.getBoundingClientRect(); return { box: [r.left, r.top, r.right, r.bottom], transform: e.style.transform, width: e.offsetWidth, height: e.offsetHeight };");
    assert.equal(editor.transform, "rotate(90deg)");
    assert.ok(editor.width > 3 * editor.height, JSON.stringify(editor));
    const [a, b] = [await onScreen(0, [block.x0, block.y0]), await onScreen(0, [block.x1, block.y1])];
    const want = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
    // It may grow across the lines (to the left here) where the window's font
    // wraps them, as it grows downward on an upright page.
    assert.ok(editor.box[0] < want[0] + 8, `editor ${editor.box} over ${want}`);
    for (const k of [1, 2, 3]) assert.ok(Math.abs(editor.box[k] - want[k]) < 8, `editor ${editor.box} over ${want}`);
    await shot("rotated-editor.png");
    const before = await pageImage(0);
    await driver.type(".text-edit-editor", "\uE003".repeat(7) + "Friday");
    await shot("rotated-typed.png");
    await clickAt(0, [inLine[0], second.y1 + 60]);
    await waitFor("the text edit", async () => (await ops()).join() === "text-edit");
    await waitFor("the page drawn again", async () => {
      const now = await pageImage(0);
      return !!now && now !== before;
    });
    await shot("rotated-edited.png");
    await driver.executeAsync("const done = arguments[0]; window.__qvController.saveActiveTab().then(() => done(true), (e) => done(String(e)));");
    await waitFor("the document saved", () => js("return window.__qvController.activeTab()?.dirty === false;"));
    // Poppler reads the new line whole, where the old one was, and the
    // page is still turned.
    const text = execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"], { encoding: "utf8" });
    assert.match(text, /Harbour towns keep their ferries running through the winter months\.\s+Meeting notes for Friday\s/);
    assert.doesNotMatch(text, /Tuesday/);
    assert.match(execFileSync("pdfinfo", ["-f", "1", "-l", "1", pdf], { encoding: "utf8" }), /Page\s+1 rot:\s+90/);
    assert.match(execFileSync("pdftotext", ["-f", "2", "-l", "2", pdf, "-"], { encoding: "utf8" }), /Meeting notes for Tuesday/);
    assert.ok(readFileSync(pdf).length > 1000);
  });
});
