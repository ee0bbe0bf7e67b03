// End to end: the native menu bar. Its accelerators drive the page (Save As
// answered in the real save dialog), its items follow the document context,
// and the update prompt reads a stand-in release feed on 127.0.0.1 over
// HTTPS. Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, launchAgain, screenCapturer, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const setup = testSetup("run-menu-");
const { build, binary, outDir, work, env } = setup;
const TITLE = "Quorvane PDF Editor";

const x = xkeysRunner(env);

const screenshotScreen = screenCapturer(outDir, env);

const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

// A stand-in release service on 127.0.0.1 with a certificate of its own.
function startFeed() {
  const key = join(work, "feed-key.pem");
  const cert = join(work, "feed-cert.pem");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-addext", "basicConstraints=critical,CA:TRUE"], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  const requests = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push(req.url);
    const { port } = server.address();
    if (req.url.startsWith("/releases/pdf-editor/")) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({
        version: "2.0.0",
        url: `https://127.0.0.1:${port}/packages/quorvane-pdf-editor-2.0.0`,
        // Not made with the program's key: the install must refuse it.
        signature: Buffer.from("untrusted comment: x\nRUQBAgMEBQYHCA==\ntrusted comment: t\nAA==\n").toString("base64"),
        pub_date: "2026-12-01T00:00:00Z",
      }));
    } else if (req.url.startsWith("/packages/")) {
      // Streamed without a length.
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      res.write(Buffer.alloc(300000, 7));
      res.end(Buffer.from("#!/bin/sh\necho replaced\n"));
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, cert, requests, port: server.address().port })),
  );
}

async function makePdf(path, title) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText(title, { x: 72, y: 700, size: 24, font });
  writeFileSync(path, await doc.save());
}

describe("native menu bar", () => {
  let driver;
  let feed;
  const pdf = join(work, "Report.pdf");
  const binarySha = sha(binary);

  const tabs = () =>
    driver.execute(`return [...document.querySelectorAll('.tab-doc')].map((t) => ({
      name: t.querySelector('.tab-doc-main').title, active: t.classList.contains('active') }));`);
  const menuCalls = () => driver.execute("return window.__menuLog ?? [];");

  before(async () => {
    await makePdf(pdf, "Quarterly report");
    feed = await startFeed();
    env.QVPDF_UPDATER_ENDPOINT = `https://127.0.0.1:${feed.port}/releases/pdf-editor/{{target}}/{{current_version}}`;
    env.QVPDF_UPDATER_CA_FILE = feed.cert;
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () =>
      driver.execute("return !!window.__qvController && document.visibilityState === 'visible';"),
    );
    // Every "menu" event the page receives, in order.
    await driver.execute(`window.__menuLog = []; window.__QVPDF__.listen("menu", (id) => window.__menuLog.push(id));`);
  });

  after(async () => {
    if (driver) await driver.close();
    feed?.server.close();
  });

  it("runs the menu bar's own tests on this display", () => {
    const r = spawnSync(join(build, "tests", "menu_tests"), ["--gtest_filter=Menu*Gtk*"], { env, encoding: "utf8" });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.doesNotMatch(r.stdout, /SKIPPED/);
  });

  it("prompts for the feed's update five seconds after start; Remind Me Later snoozes it", async () => {
    const dialog = await waitFor("the update prompt", () =>
      driver.execute(`const d = document.querySelector('[role=dialog]'); return d && d.textContent;`),
    );
    assert.match(dialog, /Update available/);
    assert.match(dialog, /A new version of Quorvane PDF Editor is available\. \(2\.0\.0\)/);
    assert.ok(feed.requests.some((u) => /^\/releases\/pdf-editor\/linux-[a-z0-9_]+\/1\.9\.5$/.test(u)), feed.requests.join());
    const before = Date.now();
    await driver.click(".export-dialog-actions .btn-secondary:nth-child(2)");
    const snooze = Number(await driver.execute("return localStorage.getItem('qvpdf.update.snoozeUntil');"));
    assert.ok(Math.abs(snooze - (before + 86400000)) < 60000, String(snooze));
    assert.equal(await driver.execute("return document.querySelector('[role=dialog]');"), null);
  });

  it("enables the document items once a file is open, and Ctrl+Shift+S saves it under a new name", async () => {
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the tab", async () => (await tabs()).length === 1);
    // The context push reaches the back end before the accelerator can act.
    await new Promise((r) => setTimeout(r, 800));
    screenshotScreen("menu-bar.png");

    assert.equal(x("key", TITLE, "Control_L+Shift_L+s"), "");
    // The format picker proposes PDF; its Save… opens the save dialog.
    await waitFor("the Save As dialog", () => driver.execute("return document.querySelector('.export-dialog-title')?.textContent === 'Save As';"));
    assert.equal(await driver.execute("return document.querySelector('.export-dialog select').value;"), "pdf");
    await driver.click(".export-dialog .btn-primary");
    assert.equal(x("wait", "Save"), "");
    assert.deepEqual(await menuCalls(), ["file.save_as"]);
    assert.equal(x("key", "Save", "Control_L+a", "c", "o", "p", "y", "period", "p", "d", "f", "Return"), "");
    assert.equal(x("gone", "Save"), "");
    const copy = join(work, "copy.pdf");
    await waitFor("the saved copy", () => existsSync(copy));
    await waitFor("the tab to move to the copy", async () => (await tabs())[0]?.name === "copy");
    const saved = await PDFDocument.load(readFileSync(copy));
    assert.equal(saved.getPageCount(), 1);
  });

  it("Ctrl+Z undoes typing in a text field first, and the document's edit outside one", async () => {
    const canUndo = () => driver.execute("const c = window.__qvController; return c.pipeline.undoRedoState(c.activeDocId()).canUndo;");
    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    await waitFor("the undo item", canUndo);
    await new Promise((r) => setTimeout(r, 500));

    await driver.execute(`const i = document.createElement('input'); i.id = 'undo-probe';
      i.style.cssText = 'position:fixed;top:0;left:0;z-index:99999'; document.body.append(i); i.focus();`);
    assert.equal(x("key", TITLE, "a", "b", "c"), "");
    await waitFor("the typing", async () => (await driver.execute("return document.getElementById('undo-probe').value;")) === "abc");
    assert.equal(x("key", TITLE, "Control_L+z"), "");
    await waitFor("the typing undone", async () => (await driver.execute("return document.getElementById('undo-probe').value;")) === "");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await canUndo(), true);

    await driver.execute("const i = document.getElementById('undo-probe'); i.blur(); i.remove();");
    assert.equal(x("key", TITLE, "Control_L+z"), "");
    await waitFor("the document's undo", async () => !(await canUndo()));
    assert.equal((await menuCalls()).filter((id) => id === "edit.undo").length, 2);
  });

  it("opens the File menu from the keyboard for a look at its items", async () => {
    // F10 opens the first menu; Right moves to File.
    assert.equal(x("key", TITLE, "F10", "Right"), "");
    await new Promise((r) => setTimeout(r, 500));
    screenshotScreen("menu-file-open.png");
    assert.equal(x("key", TITLE, "Escape", "Escape"), "");
    await new Promise((r) => setTimeout(r, 300));
  });

  it("Help ▸ Check for Updates… offers the update; a package whose signature fails is not installed", async () => {
    // Left from the first menu wraps to Help; its third entry is the check.
    assert.equal(x("key", TITLE, "F10", "Left", "Down", "Down", "Down", "Return"), "");
    const offer = await waitFor("the offer toast", () =>
      driver.execute(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).find((t) => t.includes('Update 2.0.0 available'));`),
    );
    assert.match(offer, /Install now/);
    assert.ok((await menuCalls()).includes("help.check_updates"));
    await driver.executeAsync(`const done = arguments[0];
      [...document.querySelectorAll('.toast button')].find((b) => b.textContent === 'Install now').click(); done();`);
    const banner = await waitFor("the install error", () =>
      driver.execute(`const t = document.querySelector('.toast-error'); return t && t.textContent;`),
    );
    assert.match(banner, /Couldn't install the update — try again later/);
    assert.ok(feed.requests.some((u) => u.startsWith("/packages/")));
    assert.equal(sha(binary), binarySha);
    assert.equal(await driver.execute("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Installing'));"), false);
  });
});
