// The window as the Stowbox tests use it: the page's text, a script run with
// the controller at hand, a click on an element found by its text, the Home
// view's Stowbox section and the sync chip of a listed file. `driver` gives
// the current driver (a test may launch the program again).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { waitFor } from "../webdriver.mjs";

export function stowboxPage(driver) {
  const pageText = () => driver().execute("return document.body.innerText;");
  const run = (script) =>
    driver().executeAsync(`const done = arguments[0]; const c = window.__qvController; (async () => { ${script} })().then(done, (e) => done("failed: " + String(e)));`);
  const clickText = (selector, text) =>
    driver().execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); if (!el) return false; el.click(); return true;`,
      [selector, text],
    );
  const showStowbox = async () => {
    await run("await c.activateTab('home'); return true;");
    await waitFor("the Stowbox button", () => clickText(".home-nav", "Stowbox"));
  };
  // The Status cell of the row named `name`; null when there is no such row.
  const chip = (name) =>
    driver().execute(
      "const row = [...document.querySelectorAll('.stowbox-table tbody tr')].find((r) => r.cells[0].textContent === arguments[0]); return row ? row.cells[3].textContent : null;",
      [name],
    );
  return { pageText, run, clickText, showStowbox, chip };
}

// The program under the driver, for the tests that kill it: its process id,
// a process's state letter (R, S, T stopped, Z zombie …; null once it is
// gone), and the kill. `vault` gives the stand-in's Stowbox state.
export function programControl(driver, vault) {
  const programPid = () => {
    const pids = spawnSync("ps", ["-o", "pid=", "--ppid", String(driver().child.pid)], { encoding: "utf8" }).stdout.trim().split(/\s+/).map(Number);
    assert.equal(pids.length, 1, "the program under the driver");
    return pids[0];
  };
  const processState = (pid) => {
    try {
      return /^\d+ \(.*\) (\S)/.exec(readFileSync(`/proc/${pid}/stat`, "utf8"))[1];
    } catch {
      return null;
    }
  };
  // Kills the program and waits until it is dead (or a zombie), then lets
  // the driver and the rest of the program's processes go. Held uploads are
  // dropped only once the program's end of their connection is gone, so that
  // nothing is left to send them again.
  const killProgram = async (pid) => {
    process.kill(pid, "SIGKILL");
    await waitFor("the program to die", () => [null, "Z"].includes(processState(pid)));
    await driver().close();
    await waitFor("the held uploads' connections to close", () => vault().held.every((h) => h.closed));
    vault().held.splice(0).forEach((h) => h.drop());
    vault().holdPuts = false;
  };
  return { programPid, processState, killProgram };
}
