// The window as the Stowbox tests use it: the page's text, a script run with
// the controller at hand, a click on an element found by its text, the Home
// view's Stowbox section and the sync chip of a listed file. `driver` gives
// the current driver (a test may launch the program again).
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
