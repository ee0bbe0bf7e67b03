// What the creation end-to-end files share: answering the system's file
// dialogs by typing, the tabs as the controller lists them, saving or
// writing a tab, the Home view and the Combine dialog's Add more…, a
// stand-in web page, and readers of the written files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { waitFor } from "../webdriver.mjs";

const KEYSYMS = { "/": "slash", ".": "period", "-": "minus" };
const keysOf = (path) => [...path].map((c) => KEYSYMS[c] ?? c);

export function creationDriver(driver, x) {
  const js = (script, args) => driver.execute(script, args);
  // Types the path into the dialog titled `title` and waits for it to go.
  const answer = (title, path) => {
    assert.equal(x("wait", title), "");
    // The name field holds a suggestion in the Save dialog: replaced whole.
    assert.equal(x("key", title, ...(title === "Save" ? ["Control_L+a"] : []), ...keysOf(path), "Return"), "");
    assert.equal(x("gone", title), "");
  };
  // Chooses every file of `folder` in the Open dialog, as a hand does: the
  // folder typed, then all its files selected (they come in name order).
  // The folder holds files of different first letters: the dialog would
  // complete a lone name, or a shared start, after the folder's "/".
  const answerAll = (folder) => {
    assert.equal(x("wait", "Open"), "");
    assert.equal(x("key", "Open", "Control_L+l", ...keysOf(`${folder}/`), "Return"), "");
    // The list may still be loading when the keys arrive: asked again.
    for (let attempt = 1; ; attempt++) {
      assert.equal(x("key", "Open", "Control_L+a", "Return"), "");
      if (x("gone", "Open", "10") === "") return;
      assert.ok(attempt < 3, `the Open dialog stayed on ${folder}`);
    }
  };
  const tabs = () => js("return window.__qvController.tabsState.tabs.map((t) => ({ name: t.name, pages: t.docInfo.page_count, path: t.path }));");
  const clickText = (selector, text) =>
    js("const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); if (b) b.click(); return !!b;", [selector, text]);
  return {
    js,
    answer,
    answerAll,
    tabs,
    clickText,
    // Saves the active (untitled) tab where the Save dialog is told.
    async saveActiveAs(path) {
      await js("window.__qvController.saveActiveTab();");
      answer("Save", path);
      await waitFor(`${path} written`, () => existsSync(path));
      await waitFor("the tab saved", async () => (await tabs()).some((t) => t.path === path));
    },
    // Writes a tab's current bytes to a file, without the Save dialog.
    writeTab: (docId, path) =>
      driver.executeAsync(
        `const [docId, path, done] = arguments;
         window.__qvController.currentBytes(docId)
           .then((bytes) => window.__QVPDF__.invoke("save_document", { path, bytes, bookmark: null }))
           .then(() => done(true), (e) => done(String(e)));`,
        [docId, path],
      ),
    newestTab: () =>
      js("const t = window.__qvController.tabsState.tabs.at(-1); return { docId: t.docId, name: t.name, sizes: t.docInfo.page_sizes.map((s) => [Math.round(s.width_pts), Math.round(s.height_pts)]) };"),
    async addToCombine(path) {
      const rows = await js("return document.querySelectorAll('.combine-row').length;");
      assert.ok(await clickText(".combine-dialog button", "Add more…"));
      answer("Open", path);
      await waitFor(`${path} added`, async () => (await js("return document.querySelectorAll('.combine-row').length;")) === rows + 1);
    },
    async home() {
      await js("window.__qvController.activateTab('home');");
      await waitFor("the Home view", () => js("return !!document.querySelector('#home-action-create');"));
    },
  };
}

// A stand-in web site on the loopback address only, answering every
// request with one page (HTML unless another type is given) and status; its
// address is `url`.
export async function servePage(status, body, type = "text/html; charset=utf-8") {
  const server = createServer((req, res) => {
    res.writeHead(status, { "content-type": type });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export async function makePdf(path, title, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([612, 792]).drawText(`${title} page ${i + 1}`, { x: 72, y: 700, size: 24, font });
  writeFileSync(path, await doc.save());
}

export const pageSize = (path) => {
  const box = execFileSync("pdfinfo", [path], { encoding: "utf8" }).match(/Page size:\s+([\d.]+) x ([\d.]+)/);
  return [Math.round(Number(box[1])), Math.round(Number(box[2]))];
};
// Every page's size in whole points, as pdfinfo reads them.
export const pageSizes = (path) =>
  [...execFileSync("pdfinfo", ["-f", "1", "-l", "1000", path], { encoding: "utf8" }).matchAll(/Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => [
    Math.round(Number(m[1])),
    Math.round(Number(m[2])),
  ]);
export const qpdfPages = (path) => Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
export const textOf = (path) => execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" });
