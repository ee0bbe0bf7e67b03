// End to end: what Save writes is what the window shows. Stamps placed on a
// Ghostscript page, undone and redone with real key presses and saved at
// once, twenty times over, each saved file read back by pdftotext; then
// redone and saved from Ctrl+S, the toolbar and the File menu at two paces,
// losing no press; a
// whiteout, a shape and a text box saved while still being placed, from
// Ctrl+S, the File menu and the toolbar; then a LibreOffice form filled in
// Fill & Sign, saved with Ctrl+S and read back by qpdf, and closed with
// Ctrl+W, which asks about the values typed since; last, the window closed
// over a text box being typed, which asks too.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { chords, formValues, makeGhostscriptPage, makeLibreOfficeForm } from "./support/filled.mjs";
import { startBusyLoops } from "./support/busy.mjs";

const { binary, outDir, work, env } = testSetup("saving-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
// Chords back to back, as a quick hand types them.
const xQuick = xkeysRunner({ ...env, XKEYS_GAP: "0.02" });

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
    makeGhostscriptPage(stamped, "Quarterly figures");
    makeLibreOfficeForm(
      form,
      "Membership form",
      `<p>Name: <input type="text" name="Name" size="30"></p>
     <p><input type="checkbox" name="Agree" value="Yes"> I agree to the terms</p>
     <p>Plan: <select name="Plan"><option>Basic</option><option>Family</option><option>Student</option></select></p>`,
      { work, env },
    );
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

  it("loses no redo pressed before a save from Ctrl+S, the toolbar or the File menu, at a quick and a human pace, on a busy machine", async () => {
    // Each run: the three stamps undone, then redone and saved with the keys
    // (or the click) the given time apart, while a busy loop per core competes
    // for the processors. After the last press the window shows all three, the
    // file is written, and the tab is clean only when the file holds them.
    const runs = Number(process.env.QV_SAVE_RACE_RUNS ?? 10);
    const table = [];
    const busy = startBusyLoops();
    try {
      for (const via of ["Ctrl+S", "the toolbar", "the File menu"]) {
        for (const gap of [0.02, 0.15]) {
          const keys = xkeysRunner({ ...env, XKEYS_GAP: String(gap) });
          // `before`: runs whose save came ahead of a redo (the tab then unsaved).
          // `never`: runs whose save did not happen at all (its keys lost).
          const row = { via, gapMs: gap * 1000, runs, lost: 0, cleanWithout: 0, before: 0, never: 0 };
          for (let run = 1; run <= runs; run++) {
            assert.equal(xQuick("key", TITLE, "Control_L+z", "Control_L+z", "Control_L+z"), "");
            await waitFor(`${via} run ${run}: undone`, async () => {
              const s = await shown();
              return s.depth === 0 && !s.busy && s.dirty;
            });
            const before = written();
            const save = via === "Ctrl+S" ? ["Control_L+s"] : via === "the toolbar" ? [await saveButton()] : MENU_SAVE;
            assert.equal(keys("key", TITLE, "Control_L+Shift_L+z", "Control_L+Shift_L+z", "Control_L+Shift_L+z", ...save), "");
            // A save that never comes: its keys went astray (a menu left open
            // takes the next presses until Escape). The wait is a hang guard.
            const saved = await waitFor(`${via} run ${run}: saved`, () => written() !== before, { timeoutMs: 90000 }).then(
              () => true,
              () => false,
            );
            if (!saved) {
              row.never++;
              key("Escape", "Escape", "Escape");
              await waitFor(`${via} run ${run}: redone`, async () => (await shown()).depth === 3);
              const again = written();
              key("Control_L+s");
              await waitFor(`${via} run ${run}: saved at last`, () => written() !== again);
            }
            const s = await waitFor(`${via} run ${run}: settled`, async () => {
              const a = await shown();
              await new Promise((r) => setTimeout(r, 500));
              const b = await shown();
              return !a.busy && !b.busy && a.depth === b.depth && a.dirty === b.dirty && b;
            });
            const inFile = stampsInFile();
            if (s.depth !== 3) row.lost++;
            if (!s.dirty && inFile !== s.depth) row.cleanWithout++;
            if (s.dirty) {
              row.before++;
              const again = written();
              key("Control_L+s");
              await savedClean(again, `${via} run ${run}: the second save`);
            }
          }
          table.push(row);
        }
      }
    } finally {
      busy.stop();
    }
    writeFileSync(join(outDir, "saving-race-table.json"), JSON.stringify(table, null, 1));
    for (const row of table) {
      assert.equal(row.never, 0, `${row.via} at ${row.gapMs} ms: the save never happened in ${row.never} of ${row.runs} runs`);
      assert.equal(row.lost, 0, `${row.via} at ${row.gapMs} ms: presses lost in ${row.lost} of ${row.runs} runs`);
      assert.equal(row.cleanWithout, 0, `${row.via} at ${row.gapMs} ms: ${row.cleanWithout} saves marked clean without every edit`);
    }
    assert.equal(stampsInFile(), 3);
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
      // Every redo pressed was done: none had to be pressed again.
      assert.equal(s.depth, 6, `run ${run + 1} from ${via}: ${6 - s.depth} redo presses lost`);
      assert.equal(s.dirty, held !== s.depth, `run ${run + 1} from ${via}: the window shows ${s.depth} edits, the file holds ${held}, the tab ${s.dirty ? "unsaved" : "clean"}`);
      assert.match(s.status, s.dirty ? /Unsaved changes/ : /No pending changes/);
      if (s.dirty) {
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
