// End to end: what Save writes is what the window shows. Stamps placed on a
// Ghostscript page, undone and redone with real key presses and saved at
// once, twenty times over, each saved file read back by pdftotext; a
// whiteout, a shape and a text box saved while still being placed, from
// Ctrl+S, the File menu and the toolbar; then a LibreOffice form filled in
// Fill & Sign, saved with Ctrl+S and read back by qpdf, and closed with
// Ctrl+W, which asks about the values typed since; last, the window closed
// over a text box being typed, which asks too.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";

const { binary, outDir, work, env } = testSetup("saving-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
// Chords back to back, as a quick hand types them.
const xQuick = xkeysRunner({ ...env, XKEYS_GAP: "0.02" });

// An A4 page written by Ghostscript from a small PostScript program.
function makeGhostscriptPage(path) {
  const ps = `${path}.ps`;
  writeFileSync(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont 72 760 moveto (Quarterly figures) show showpage\n");
  execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sPAPERSIZE=a4", "-sDEVICE=pdfwrite", `-sOutputFile=${path}`, ps]);
}

// A form with a text field, a check box and a drop-down, exported by LibreOffice.
function makeLibreOfficeForm(path) {
  const dir = join(work, "lo");
  mkdirSync(dir, { recursive: true });
  const html = join(dir, "Membership.html");
  writeFileSync(
    html,
    `<html><body><h1>Membership form</h1><form name="Standard">
     <p>Name: <input type="text" name="Name" size="30"></p>
     <p><input type="checkbox" name="Agree" value="Yes"> I agree to the terms</p>
     <p>Plan: <select name="Plan"><option>Basic</option><option>Family</option><option>Student</option></select></p>
     </form></body></html>`,
  );
  const r = soffice(
    ["--infilter=HTML (StarWriter)", "--convert-to", 'pdf:writer_pdf_Export:{"ExportFormFields":{"type":"boolean","value":"true"}}', "--outdir", dir, html],
    { work, env },
  );
  assert.equal(r.status, 0, r.stderr);
  writeFileSync(path, readFileSync(join(dir, "Membership.pdf")));
}

// Dark pixels of page 1 rendered by poppler at 72 dpi inside a box of
// points (x0, y0, x1, y1, from the top-left corner).
function darkPixels(path, [x0, y0, x1, y1]) {
  const out = join(work, "render");
  execFileSync("pdftoppm", ["-r", "72", "-gray", "-singlefile", "-f", "1", "-l", "1", path, out]);
  const pgm = readFileSync(`${out}.pgm`);
  rmSync(`${out}.pgm`);
  const [, w, h] = pgm.toString("latin1", 0, 32).split(/\s+/).map(Number);
  const start = pgm.length - w * h;
  let n = 0;
  for (let y = y0; y < Math.min(h, y1); y++) for (let x = x0; x < Math.min(w, x1); x++) if (pgm[start + y * w + x] < 128) n++;
  return n;
}

// The form's values as qpdf reads them.
function formValues(path) {
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", path], { encoding: "utf8" }));
  return Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, f.value]));
}

// Chords that type the text on a US keyboard.
function chords(text) {
  const named = { " ": "space", ".": "period", "-": "minus" };
  return [...text].map((c) => named[c] ?? (/[A-Z]/.test(c) ? `Shift_L+${c.toLowerCase()}` : c));
}

describe("saving writes exactly what the window shows", () => {
  let driver;
  const stamped = join(work, "Quarterly.pdf");
  const form = join(work, "Membership.pdf");
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const js = (script, args) => driver.execute(script, args);
  const key = (...keys) => assert.equal(x("key", TITLE, ...keys), "");
  // The active document as the window shows it: its applied edits, whether
  // it counts as unsaved, and whether a flow of it is still running.
  const shown = () =>
    js(`const c = window.__qvController; const id = c.activeDocId(); const s = c.pipeline.editSessions.get(id);
        return { depth: s ? s.undoDepth : 0, dirty: c.activeTab().dirty, busy: c.pipeline.isBusy(id),
                 status: document.querySelector('.workspace-status .status-save-state')?.textContent ?? '' };`);
  const stampsInFile = () => (execFileSync("pdftotext", [stamped, "-"], { encoding: "utf8" }).match(/APPROVED/g) ?? []).length;
  const pointerAt = async ([px, py]) => {
    const [left, top] = await js("const r = document.querySelector('.viewer .page[data-page-index=\"0\"]').getBoundingClientRect(); return [r.left, r.top];");
    const at = { type: "pointerMove", origin: "viewport", x: Math.round(left + px), y: Math.round(top + py) };
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [at, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  const pageBox = () => js("const r = document.querySelector('.viewer .page[data-page-index=\"0\"]').getBoundingClientRect(); return [r.left, r.top, r.width];");
  // A drag over page 1 between two points given in PDF points.
  const dragPts = async ([ax, ay], [bx, by]) => {
    const [left, top, width] = await pageBox();
    const k = width / 595;
    const at = (x, y, duration = 0) => ({ type: "pointerMove", origin: "viewport", duration, x: Math.round(left + x * k), y: Math.round(top + y * k) });
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        at(ax, ay), { type: "pointerDown", button: 0 }, at((ax + bx) / 2, (ay + by) / 2, 100), at(bx, by, 100), { type: "pointerUp", button: 0 },
      ] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  // The toolbar's Save button for a real pointer: its middle, in pixels
  // from the window's corner (the menu bar sits above the page).
  const saveButton = async () => {
    const [bx, by, inner] = await js("const r = document.querySelector('.workspace-save').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), window.innerHeight];");
    const { height } = await driver.windowRect();
    return `click@${bx},${by + height - inner}`;
  };
  // File ▸ Save from the keyboard: the first menu, then File and its fourth item.
  const MENU_SAVE = ["F10", "Right", "Down", "Down", "Down", "Down", "Return"];
  const written = () => statSync(stamped, { bigint: true }).mtimeNs;
  const savedClean = async (before, what) => {
    await waitFor(`${what}: the file written`, () => written() !== before);
    const s = await waitFor(`${what}: the save done`, async () => {
      const now = await shown();
      return !now.busy && !now.dirty && now;
    });
    assert.match(s.status, /No pending changes/);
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

  before(async () => {
    makeGhostscriptPage(stamped);
    makeLibreOfficeForm(form);
    driver = await startShell(binary, env);
    await openFile(stamped);
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("holds the stamps shown after undo, redo and an immediate save, run after run", async () => {
    await driver.click(".workspace-mode:nth-child(3)");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel .tool-row');"));
    assert.ok(await clickRow("Stamp"));
    await waitFor("the stamp tool", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Click a page to place the stamp.';"));
    for (const [i, at] of [[150, 150], [150, 300], [150, 450]].entries()) {
      await pointerAt(at);
      await waitFor(`stamp ${i + 1}`, async () => (await shown()).depth === i + 1 && !(await shown()).busy);
    }
    // The menu commands as the page receives them: in the order the keys
    // were pressed, though the redos go by the page before the accelerators.
    await js("window.__menuSeen = []; window.__QVPDF__.listen('menu', (id) => window.__menuSeen.push(id));");
    for (let run = 1; run <= 20; run++) {
      assert.equal(xQuick("key", TITLE, "Control_L+z", "Control_L+z", "Control_L+z"), "");
      await waitFor(`run ${run}: everything undone`, async () => {
        const s = await shown();
        return s.depth === 0 && !s.busy && s.dirty;
      });
      const before = written();
      await js("window.__menuSeen.length = 0;");
      assert.equal(xQuick("key", TITLE, "Control_L+Shift_L+z", "Control_L+Shift_L+z", "Control_L+Shift_L+z", "Control_L+s"), "");
      let seen;
      const s = await waitFor(`run ${run}: redone and saved`, async () => {
        const menu = await js("return window.__menuSeen.slice();");
        seen = { ...(await shown()), menu };
        return menu.length === 4 && written() !== before && !seen.busy && seen.depth === 3 && seen;
      }).catch((e) => {
        throw new Error(`${e.message}; the window: ${JSON.stringify(seen)}`);
      });
      const order = s.menu.map((id) => (id === "file.save" ? "S" : "R")).join("");
      assert.equal(order, "RRRS", `run ${run}: the commands came in the order ${order}`);
      const inFile = stampsInFile();
      assert.equal(inFile, 3, `run ${run}: the file holds ${inFile} stamps, the window 3`);
      assert.equal(s.dirty, false, `run ${run}: saved after every redo, yet unsaved`);
      assert.match(s.status, /No pending changes/);
    }
    assert.equal(stampsInFile(), 3);
    await shot("saving-stamps.png");
  });

  it("saves a whiteout, a shape and a text box still being placed, from Ctrl+S, the File menu and the toolbar", async () => {
    assert.equal((await shown()).dirty, false);
    // The heading "Quarterly figures": 24 pt Helvetica, baseline 82 pt below the top.
    const heading = [70, 60, 290, 90];
    assert.ok(darkPixels(stamped, heading) > 100);
    assert.ok(await clickRow("Whiteout"));
    await waitFor("the whiteout tool", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Drag on a page to draw a whiteout box.';"));
    await dragPts([60, 55], [300, 95]);
    // The box shown but not applied yet is an unsaved change.
    await waitFor("the box counted as unsaved", async () => /Unsaved changes/.test((await shown()).status));
    let before = written();
    key("Control_L+s");
    await savedClean(before, "the whiteout");
    assert.equal(darkPixels(stamped, heading), 0);

    assert.ok(await clickRow("Shapes"));
    await dragPts([340, 230], [450, 290]);
    await waitFor("the shape counted as unsaved", async () => (await shown()).dirty);
    before = written();
    key(...MENU_SAVE);
    await savedClean(before, "the shape");
    assert.ok(darkPixels(stamped, [336, 226, 454, 294]) > 100);

    assert.ok(await clickRow("Edit PDF"));
    await waitFor("the Edit PDF modes", () => js("return [...document.querySelectorAll('.tool-options-mode')].some((b) => b.textContent === 'Add text');"));
    await driver.pointerClick(".tool-options-mode:nth-child(2)");
    await waitFor("the add mode", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Click a page to place a text box.';"));
    const [, , width] = await pageBox();
    await pointerAt([340 * (width / 595), 110 * (width / 595)]);
    await waitFor("the text box", () => js("return document.activeElement?.classList.contains('placement-text-input');"));
    key(...chords("Signed off"));
    await waitFor("the text counted as unsaved", async () => (await shown()).dirty);
    before = written();
    assert.equal(x("key", TITLE, await saveButton()), "");
    await savedClean(before, "the text box");
    assert.match(execFileSync("pdftotext", [stamped, "-"], { encoding: "utf8" }), /Signed off/);
    await shot("saving-placements.png");
  });

  it("leaves the tab unsaved when a save from the toolbar or the File menu comes before the last redos", async () => {
    // The redos go by the page before the menu's accelerators take them; a
    // click, or the menu opened meanwhile, may reach the page first. Whatever
    // the save holds, the tab is clean only when the file holds what shows.
    // Six edits: three stamps, the whiteout, the shape and the text box. The
    // last two are undone and redone; how many of them the file holds:
    const lastTwoInFile = () =>
      (darkPixels(stamped, [336, 226, 454, 294]) > 100 ? 1 : 0) + (/Signed off/.test(execFileSync("pdftotext", [stamped, "-"], { encoding: "utf8" })) ? 1 : 0);
    for (const [run, via] of ["the toolbar", "the File menu", "the toolbar", "the File menu"].entries()) {
      assert.equal(xQuick("key", TITLE, "Control_L+z", "Control_L+z"), "");
      await waitFor(`run ${run + 1}: undone`, async () => {
        const s = await shown();
        return !s.busy && s.dirty && s.depth === 4 && s;
      });
      const before = written();
      const save = via === "the toolbar" ? [await saveButton()] : MENU_SAVE;
      assert.equal(xQuick("key", TITLE, "Control_L+Shift_L+z", "Control_L+Shift_L+z", ...save), "");
      await waitFor(`run ${run + 1}: saved from ${via}`, () => written() !== before);
      const s = await waitFor(`run ${run + 1}: settled`, async () => {
        const a = await shown();
        await new Promise((r) => setTimeout(r, 500));
        const b = await shown();
        return !a.busy && !b.busy && a.depth === b.depth && b;
      });
      const held = 4 + lastTwoInFile();
      assert.equal(s.dirty, held !== s.depth, `run ${run + 1} from ${via}: the window shows ${s.depth} edits, the file holds ${held}, the tab ${s.dirty ? "unsaved" : "clean"}`);
      assert.match(s.status, s.dirty ? /Unsaved changes/ : /No pending changes/);
      if (s.dirty || s.depth < 6) {
        // Back to everything redone and saved for the next run.
        while ((await shown()).depth < 6) {
          const d = (await shown()).depth;
          key("Control_L+Shift_L+z");
          await waitFor("redone", async () => { const now = await shown(); return !now.busy && now.depth > d; });
        }
        const again = written();
        key("Control_L+s");
        await savedClean(again, "the second save");
      }
      assert.equal(lastTwoInFile(), 2);
    }
  });

  it("saves the values typed in Fill & Sign with Ctrl+S, and asks about newer ones on Ctrl+W", async () => {
    await openFile(form);
    assert.ok(await clickRow("Fill & Sign"));
    await waitFor("the form inputs", () => js("return !!document.querySelector('.form-field-input[aria-label=\"Name\"]') && !!document.querySelector('.form-field-checkbox') && !!document.querySelector('.form-field-select');"));
    await driver.pointerClick('.form-field-input[aria-label="Name"]');
    key(...chords("Ann Example"));
    await waitFor("the typed name", () => js("return document.querySelector('.form-field-input[aria-label=\"Name\"]').value === 'Ann Example';"));
    await driver.pointerClick(".form-field-checkbox");
    // A closed drop-down with the focus takes the first letter of an option.
    await js("document.querySelector('.form-field-select').focus();");
    key("f");
    await waitFor("the chosen plan", () => js("return document.querySelector('.form-field-select').value === 'Family';"));
    const typed = await shown();
    assert.equal(typed.dirty, true);
    assert.match(typed.status, /Unsaved changes/);
    // The page is white whatever the theme: so is the drop-down drawn on it.
    assert.equal(await js("return getComputedStyle(document.querySelector('.form-field-select')).colorScheme;"), "light");
    await shot("saving-form-typed.png");

    key("Control_L+s");
    await waitFor("the tab saved", async () => {
      const s = await shown();
      return !s.dirty && !s.busy;
    });
    assert.deepEqual(formValues(form), { Name: "u:Ann Example", Agree: "/Yes", Plan: "u:Family" });
    assert.match((await shown()).status, /No pending changes/);

    // A value the form's font cannot write: named, kept where it was typed, nothing written.
    const before = readFileSync(form);
    await driver.type('.form-field-input[aria-label="Name"]', " Łódź");
    key("Control_L+s");
    await waitFor("the refusal", () => js("return document.querySelector('[role=alert]')?.textContent ?? '';").then((t) => t.includes('"Ł" and "ź"') && t));
    assert.deepEqual(readFileSync(form), before);
    assert.equal(await js("return document.querySelector('.form-field-input[aria-label=\"Name\"]').value;"), "Ann Example Łódź");
    await shot("saving-form-refused.png");

    // Mended, then closed: the question comes, Escape keeps the tab, Return saves and closes.
    await driver.pointerClick('.form-field-input[aria-label="Name"]');
    key("End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", ...chords("Lodz"));
    await waitFor("the mended name", () => js("return document.querySelector('.form-field-input[aria-label=\"Name\"]').value === 'Ann Example Lodz';"));
    key("Control_L+w");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Escape"), "");
    assert.equal(x("gone", "Unsaved Changes"), "");
    assert.equal((await shown()).dirty, true);
    assert.deepEqual(readFileSync(form), before);
    key("Control_L+w");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Return"), "");
    await waitFor("the tab closed", () => js("return window.__qvController.tabsState.tabs.every((t) => t.name !== 'Membership');"));
    assert.deepEqual(formValues(form), { Name: "u:Ann Example Lodz", Agree: "/Yes", Plan: "u:Family" });
  });
  it("asks before the window closes over a text box still being typed, and saves it", async () => {
    await waitFor("the Quarterly tab", async () => (await js("return window.__qvController.activeTab()?.name;")) === "Quarterly");
    await waitFor("the add mode", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Click a page to place a text box.';"));
    assert.equal((await shown()).dirty, false);
    const [, , width] = await pageBox();
    await pointerAt([340 * (width / 595), 330 * (width / 595)]);
    await waitFor("the text box", () => js("return document.activeElement?.classList.contains('placement-text-input');"));
    key(...chords("Noted"));
    await waitFor("the text counted as unsaved", async () => (await shown()).dirty);
    assert.equal(x("close", TITLE), "");
    assert.equal(x("wait", "Unsaved Changes"), "");
    assert.equal(x("key", "Unsaved Changes", "Return"), "");
    await waitFor("the text in the file", () => /Noted/.test(execFileSync("pdftotext", [stamped, "-"], { encoding: "utf8" })));
    assert.equal(x("gone", TITLE), "");
  });
});
