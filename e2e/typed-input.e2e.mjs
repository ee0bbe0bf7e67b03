// End to end: what the user typed or pressed is in the saved file. Text
// typed in the open in-place editor of a Ghostscript page is counted as
// unsaved and saved by Ctrl+S, a refused one stops the save and stays in the
// editor, and Ctrl+W asks about it; stamps placed and saved at once; on a
// LibreOffice form, letters typed right before Ctrl+S are saved, and a fill
// undone leaves the form layer and the saved file without it. Every file is
// read back with pdftotext or qpdf.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { chords, formValues, makeGhostscriptPage, makeLibreOfficeForm } from "./support/filled.mjs";

const { binary, outDir, work, env } = testSetup("typed-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const xQuick = xkeysRunner({ ...env, XKEYS_GAP: "0.02" });

const textOf = (path) => execFileSync("pdftotext", [path, "-"], { encoding: "utf8" });

describe("nothing typed or pressed is lost on the way to the file", () => {
  let driver;
  const page = join(work, "Harbour.pdf");
  const form = join(work, "Entry.pdf");
  const js = (script, args) => driver.execute(script, args);
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const key = (...keys) => assert.equal(x("key", TITLE, ...keys), "");
  const shown = () =>
    js(`const c = window.__qvController; const id = c.activeDocId(); const s = c.pipeline.editSessions.get(id);
        return { depth: s ? s.undoDepth : 0, dirty: c.activeTab().dirty, busy: c.pipeline.isBusy(id) || c.pipeline.textEditBusyDocs.has(id),
                 status: document.querySelector('.workspace-status .status-save-state')?.textContent ?? '' };`);
  const written = (path) => statSync(path, { bigint: true }).mtimeNs;
  const savedClean = async (path, before, what) => {
    await waitFor(`${what}: the file written`, () => written(path) !== before);
    return waitFor(`${what}: the save done`, async () => {
      const now = await shown();
      return !now.busy && !now.dirty && now;
    });
  };
  // The middle of page 1 at a point given in PDF points, in pixels from the
  // window's corner (for a real click through the display).
  const windowPoint = async ([px, py]) => {
    const [left, top, width, inner] = await js("const r = document.querySelector('.viewer .page[data-page-index=\"0\"]').getBoundingClientRect(); return [r.left, r.top, r.width, window.innerHeight];");
    const { height } = await driver.windowRect();
    const k = width / 595;
    return `click@${Math.round(left + px * k)},${Math.round(top + py * k) + height - inner}`;
  };
  const clickRow = (label) =>
    js("const b = [...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === arguments[0]); b?.click(); return !!b;", [label]);
  const openFile = async (path) => {
    const run = await launchAgain(binary, [path], env);
    assert.equal(run.code, 0, run.stderr);
    const name = path.split("/").pop().replace(/\.pdf$/, "");
    await waitFor(`${name} shown`, () =>
      js("const i = document.querySelector('.viewer .page img'); return window.__qvController.activeTab()?.name === arguments[0] && !!i && i.complete && i.naturalWidth > 0;", [name]),
    );
  };
  const editorText = () => js("return document.querySelector('.text-edit-editor')?.textContent ?? null;");

  before(async () => {
    makeGhostscriptPage(page, "Harbour notes");
    makeLibreOfficeForm(form, "Entry form", '<p>Name: <input type="text" name="Name" size="30"></p><p><input type="checkbox" name="Agree" value="Yes"> I agree</p>', { work, env });
    driver = await startShell(binary, env);
    await openFile(page);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("saves the text of the open in-place editor, stops on a refused one and asks before closing over it", async () => {
    await driver.click(".workspace-mode:nth-child(3)");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel .tool-row');"));
    assert.ok(await clickRow("Edit PDF"));
    await waitFor("the Edit text mode", () => js("return [...document.querySelectorAll('.tool-options-mode')].some((b) => b.textContent === 'Edit text');"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    await waitFor("the editable line", () => js("return document.querySelectorAll('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable').length === 1;"));
    const line = await windowPoint([120, 74]);
    key(line);
    await waitFor("the selected line", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    key(line);
    await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    assert.equal((await shown()).dirty, false);
    key("End", ...chords(" Zebrafinch"));
    await waitFor("the typed text", async () => (await editorText())?.endsWith("Zebrafinch"));
    await waitFor("the typing counted as unsaved", async () => /Unsaved changes/.test((await shown()).status));
    await shot("typed-editor-open.png");
    let before = written(page);
    key("Control_L+s");
    const s = await savedClean(page, before, "the editor's text");
    assert.match(s.status, /No pending changes/);
    assert.match(textOf(page), /Harbour notes\s+Zebrafinch/);

    // A character no font at hand can write: named, nothing written, the
    // text kept in the editor, and the tab unsaved.
    await waitFor("the line selected again", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    key(line);
    await waitFor("the editor again", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    await driver.type(".text-edit-editor", " \u2713");
    await waitFor("the refused text counted as unsaved", async () => (await shown()).dirty);
    const bytes = readFileSync(page);
    key("Control_L+s");
    await waitFor("the refusal", () => js("return document.querySelector('[role=alert]')?.textContent ?? '';"));
    await waitFor("the editor back with the text", async () => (await editorText())?.includes("\u2713") && !(await shown()).busy);
    assert.deepEqual(readFileSync(page), bytes);
    assert.equal((await shown()).dirty, true);
    await shot("typed-editor-refused.png");

    // Ctrl+W asks; Escape keeps the tab with the text still in the editor.
    key("Control_L+w");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Escape"), "");
    assert.equal(x("gone", "Unsaved Changes"), "");
    assert.ok((await editorText())?.includes("\u2713"));
    // Mended and closed with Save: the file holds the new text.
    await js("const e = document.querySelector('.text-edit-editor'); e.focus(); const r = document.createRange(); r.selectNodeContents(e); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); return true;");
    key("BackSpace", "BackSpace", ...chords(" ok"));
    await waitFor("the mended text", async () => /Zebrafinch ok$/.test((await editorText()) ?? ""));
    before = written(page);
    key("Control_L+w");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Return"), "");
    await waitFor("the tab closed", () => js("return window.__qvController.tabsState.tabs.every((t) => t.name !== 'Harbour');"));
    assert.notEqual(written(page), before);
    assert.match(textOf(page), /Zebrafinch\s+ok/);
  });

  it("saves a stamp placed with a click right before Ctrl+S", async () => {
    await openFile(page);
    assert.ok(await clickRow("Stamp"));
    await waitFor("the stamp tool", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Click a page to place the stamp.';"));
    for (let run = 1; run <= 6; run++) {
      const before = written(page);
      assert.equal(xQuick("key", TITLE, await windowPoint([60 + run * 70, 220]), "Control_L+s"), "");
      await savedClean(page, before, `stamp ${run}`);
      const s = await shown();
      assert.equal(s.depth, run);
      const inFile = (textOf(page).match(/APPROVED/g) ?? []).length;
      assert.equal(inFile, run, `run ${run}: the window shows ${run} stamps, the file holds ${inFile}`);
    }
  });

  it("saves the letters typed right before Ctrl+S, and a fill undone leaves the layer and the file", async () => {
    await openFile(form);
    assert.ok(await clickRow("Fill & Sign"));
    const name = '.form-field-input[aria-label="Name"]';
    await waitFor("the form inputs", () => js(`return !!document.querySelector('${name}') && !!document.querySelector('.form-field-checkbox');`));
    await driver.pointerClick(name);
    key(...chords("Zoe"));
    let typed = "Zoe";
    for (let run = 1; run <= 6; run++) {
      await js(`document.querySelector('${name}').focus(); return true;`);
      const before = written(form);
      assert.equal(xQuick("key", TITLE, "End", "a", "b", "Shift_L+n", "Control_L+s"), "");
      typed += "abN";
      await savedClean(form, before, `run ${run}`);
      assert.equal(formValues(form).Name, `u:${typed}`, `run ${run}`);
      assert.equal(await js(`return document.querySelector('${name}').value;`), typed);
    }

    await driver.pointerClick(".form-field-checkbox");
    await waitFor("the tick counted", async () => (await shown()).dirty);
    let before = written(form);
    key("Control_L+s");
    await savedClean(form, before, "the tick");
    assert.deepEqual(formValues(form), { Name: `u:${typed}`, Agree: "/Yes" });

    // Undone: the layer shows what the document holds, and so does the file.
    key("Control_L+z");
    await waitFor("the tick undone in the layer", () => js("return document.querySelector('.form-field-checkbox')?.checked === false;"));
    assert.equal(await js(`return document.querySelector('${name}').value;`), typed);
    await shot("typed-form-undone.png");
    before = written(form);
    key("Control_L+s");
    await savedClean(form, before, "the undone tick");
    assert.notEqual(formValues(form).Agree, "/Yes");
    key("Control_L+Shift_L+z");
    await waitFor("the tick redone in the layer", () => js("return document.querySelector('.form-field-checkbox')?.checked === true;"));
    before = written(form);
    key("Control_L+s");
    await savedClean(form, before, "the redone tick");
    assert.deepEqual(formValues(form), { Name: `u:${typed}`, Agree: "/Yes" });
  });
});
