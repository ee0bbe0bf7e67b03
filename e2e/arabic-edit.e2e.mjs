// End to end: Arabic typed into the in-place editor of a LibreOffice Arabic
// line is drawn joined, from the right, and the saved file reads back with
// pdftotext as typed.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startShell, launchAgain, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";

const { binary, outDir, work, env } = testSetup("arabic-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);

// A Writer page of two right-aligned lines of DejaVu Sans, 14 pt and 10 pt,
// the second with the English word "Espresso".
function makeArabicPage(path) {
  const ns =
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" ' +
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"';
  const style =
    '<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:text-align="end" fo:margin-bottom="0.6cm" style:writing-mode="rl-tb"/>' +
    '<style:text-properties fo:font-family="DejaVu Sans" fo:font-size="14pt" style:font-name-complex="DejaVu Sans" style:font-family-complex="DejaVu Sans" style:font-size-complex="14pt"/></style:style>';
  const small = style.replace('style:name="P"', 'style:name="Q"').replaceAll("14pt", "10pt");
  const lines = ["يصل السياح بقطار الصباح", "ويشربون Espresso في الساحة"];
  const fodt =
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${ns} office:mimetype="application/vnd.oasis.opendocument.text">` +
    `<office:automatic-styles>${style}${small}</office:automatic-styles><office:body><office:text>` +
    lines.map((l, i) => `<text:p text:style-name="${i ? "Q" : "P"}">${l}</text:p>`).join("") +
    "</office:text></office:body></office:document>";
  const dir = join(work, "arabic");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "Cafe.fodt"), fodt);
  const r = soffice(["--convert-to", "pdf", "--outdir", dir, join(dir, "Cafe.fodt")], { work, env });
  assert.equal(r.status, 0, r.stderr);
  writeFileSync(path, readFileSync(join(dir, "Cafe.pdf")));
}

describe("Arabic in the in-place editor", () => {
  let driver;
  const pdf = join(work, "Cafe.pdf");
  const js = (script, args) => driver.execute(script, args);
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const ops = () => js("const c = window.__qvController; const s = c.pipeline.editSessions.get(c.activeDocId()); return s ? s.appliedOps().map((o) => o.kind) : [];");
  const busy = () => js("const c = window.__qvController; const id = c.activeDocId(); return c.pipeline.isBusy(id) || c.pipeline.textEditBusyDocs.has(id);");
  const dirty = async () => (await busy()) || js("return window.__qvController.activeTab().dirty;");
  const click = async (cx, cy) => {
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: Math.round(cx), y: Math.round(cy) }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  // The middle of the page's first editable box, in viewport pixels.
  const firstBox = () =>
    js("const b = document.querySelector('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable'); if (!b) return null; const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");

  before(async () => {
    makeArabicPage(pdf);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page image", () => js("const i = document.querySelector('.viewer .page img'); return !!i && i.complete && i.naturalWidth > 0;"));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("writes typed Arabic joined, from the right, and saves it as typed", async () => {
    await js("window.__qvController.openToolsPanel(); return true;");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel');"));
    await js("[...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
    await waitFor("the Edit text mode", () => js("const b = [...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text'); return !!b && !b.disabled;"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    const at = await waitFor("the editable boxes", firstBox);
    await click(...at);
    await waitFor("the selected box", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    await click(...at);
    await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    assert.equal(await js("return document.activeElement.textContent;"), "يصل السياح بقطار الصباح");
    // The whole line replaced by what the user types.
    await js("const e = document.querySelector('.text-edit-editor'); e.focus(); const r = document.createRange(); r.selectNodeContents(e); getSelection().removeAllRanges(); getSelection().addRange(r); return true;");
    const typed = "قال لا بأس Espresso مع الحليب";
    await driver.type(".text-edit-editor", typed);
    await waitFor("the typed text", () => js("return document.querySelector('.text-edit-editor')?.textContent;").then((t) => t === typed));
    await shot("arabic-editor.png");
    await click(at[0], at[1] + 300);
    const alert = () => js("return document.querySelector('[role=alert]')?.textContent ?? '';");
    await waitFor("the text edit", async () => (await ops()).join() === "text-edit" || (await alert()));
    assert.equal(await alert(), "");
    await waitFor("the edit done", async () => !(await busy()));
    const before = statSync(pdf, { bigint: true }).mtimeNs;
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the file written", () => statSync(pdf, { bigint: true }).mtimeNs !== before);
    await waitFor("the save done", async () => !(await dirty()));
    await shot("arabic-edited.png");
    const text = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" }).replace(/[\u200e\u200f\u202a-\u202e]/g, "");
    assert.match(text, /قال لا بأس\s+Espresso\s*مع\s+الحليب/);
    assert.match(text, /ويشربون\s+Espresso\s*في الساحة/);
  });
});
