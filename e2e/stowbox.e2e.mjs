// End to end: Stowbox against the stand-in service on 127.0.0.1. The Home
// section lists and opens cloud files; every save of a cloud tab is uploaded
// with its etag; a change on the server is a conflict the dialog settles;
// offline uploads wait and retry, and so do stalled requests once they time
// out, and a window focus retries at once; a save cut off by a kill (in its
// upload, or the instant its cached copy was replaced) is uploaded after the
// restart; Save to and Move to Stowbox copy local files.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, screenCapturer, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { makeTestCertificate, startStandin } from "./support/standin-service.mjs";
import { putCloudFile } from "./support/standin-stowbox.mjs";
import { programControl, stowboxPage } from "./support/stowbox-page.mjs";
import { startKeyring, storeSecret } from "./support/keyring.mjs";

const setup = testSetup("stowbox-");
const { binary, outDir, work } = setup;
const TOKEN = "qvk_stowbox_test";
const TITLE = "Quorvane PDF Editor";

async function pdfWithText(text) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 24, font });
  return doc.save();
}

// What independent readers make of PDF bytes: qpdf's check, the text, the first page's rotation.
function readPdf(bytes, name) {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const check = spawnSync("qpdf", ["--check", file], { encoding: "utf8" });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  const text = spawnSync("pdftotext", [file, "-"], { encoding: "utf8" }).stdout.trim();
  const rotation = Number(/Page rot:\s+(\d+)/.exec(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout)?.[1] ?? 0);
  return { text, rotation };
}


describe("Stowbox", () => {
  let driver;
  let standin;
  let keyring;
  let env;
  let vault;
  let cachePath;
  const x = (...args) => xkeysRunner(env)(...args);
  const screenshotScreen = (name) => screenCapturer(outDir, env)(name);

  async function launch(extraEnv = {}) {
    driver = await Driver.start({ env: { ...env, ...extraEnv } });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__qvController && !!document.querySelector('.shell');"));
  }

  const { pageText, run, clickText, showStowbox, chip } = stowboxPage(() => driver);
  const cloudTabs = () =>
    driver.execute("const c = window.__qvController; return c.tabsState.tabs.filter((t) => t.vault).map((t) => ({ name: t.name, vault: t.vault, dirty: t.dirty, active: c.tabsState.active === t.docId }));");
  // Turns the first page once more and saves the tab.
  const rotateAndSave = () =>
    run(`await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); await c.saveActiveTab(); return true;`);
  const serverFile = () => vault.files.get("f1");
  const markerPath = () => cachePath.replace(/\.pdf$/, ".pending.json");
  const answeredPuts = () => vault.puts.filter((p) => p.answered);
  const { programPid, processState, killProgram } = programControl(() => driver, () => vault);
  // After a restart: opens the cloud file from the list and waits for the
  // upload it resumes.
  const openFromListAndAwaitUpload = async () => {
    await showStowbox();
    await waitFor("the Stowbox list", async () => (await chip("Lease.pdf")) !== null);
    const answered = answeredPuts().length;
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the resumed upload", () => answeredPuts().length > answered);
  };
  // The server's copy changes behind the program's back.
  const changeOnServer = async (etag) => {
    Object.assign(serverFile(), { bytes: Buffer.from(await pdfWithText("Theirs")), etag });
  };

  before(async () => {
    const { cert, key } = makeTestCertificate(work);
    standin = await startStandin({ cert, key, tokenPrefix: "qvk_" });
    vault = standin.state.vault;
    standin.state.users.set(TOKEN, { email: "ann@example.test", name: "Ann Example", id: "acc-1" });
    putCloudFile(vault, "f1", "Lease.pdf", await pdfWithText("Lease terms"));
    env = { ...setup.env, ...standin.env };
    keyring = startKeyring(env);
    // Signed in from the start: the token is in the keychain.
    await storeSecret(env, { service: "com.quorvane.pdfeditor", account: "api-token" }, "Quorvane access token", TOKEN);
    await launch();
  });

  after(async () => {
    if (driver) await driver.close();
    if (standin) await standin.stop();
    if (keyring) keyring.kill();
  });

  it("lists the cloud files, opens one into a tab, and opening it again switches to that tab", async () => {
    await showStowbox();
    await waitFor("the Stowbox list", async () => (await chip("Lease.pdf")) === "Synced");
    const text = await pageText();
    assert.match(text, /\d B of 50\.0 MB used\n+0%/);
    writeFileSync(join(outDir, "stowbox-list.png"), await driver.screenshot());

    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the cloud tab", async () => (await cloudTabs()).length === 1);
    assert.deepEqual(await cloudTabs(), [{ name: "Lease.pdf", vault: { fileId: "f1", etag: serverFile().etag, accountId: "acc-1" }, dirty: false, active: true }]);
    const gets = standin.state.requests.filter((r) => r.method === "GET" && r.path.startsWith("/api/vault/files/f1")).map((r) => r.path);
    assert.deepEqual(gets, ["/api/vault/files/f1", "/api/vault/files/f1/content"]);
    for (const r of standin.state.requests.filter((q) => q.path.startsWith("/api/vault") && q.method !== "OPTIONS")) {
      assert.equal(r.authorization, `Bearer ${TOKEN}`, r.path);
    }
    cachePath = (await invoke(driver, "vault_cache_path", { accountId: "acc-1", fileId: "f1" })).ok;
    assert.deepEqual(readFileSync(cachePath), serverFile().bytes);
    // Only the user reaches the cache.
    const mode = (p) => statSync(p).mode & 0o777;
    assert.deepEqual([mode(cachePath), mode(dirname(cachePath)), mode(dirname(dirname(cachePath)))], [0o600, 0o700, 0o700]);

    await showStowbox();
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the same tab, active again", async () => (await cloudTabs())[0]?.active);
    assert.equal((await cloudTabs()).length, 1);
  });

  it("uploads each save with the etag it builds on", async () => {
    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;");
    for (const [n, rotation] of [[1, 90], [2, 180]]) {
      const based = serverFile().etag;
      assert.equal(await rotateAndSave(), true);
      await waitFor(`upload ${n}`, () => answeredPuts().length === n);
      assert.equal(vault.puts.at(-1).ifMatch, based);
      assert.notEqual(serverFile().etag, based);
      assert.deepEqual(readPdf(serverFile().bytes, `uploaded-${n}.pdf`), { text: "Lease terms", rotation });
      await waitFor("the tab's new etag", async () => (await cloudTabs())[0].vault.etag === serverFile().etag);
    }
    await waitFor("the marker removed", () => !existsSync(markerPath()));
    await showStowbox();
    await waitFor("the Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
  });

  it("turns a change on the server into a conflict that Keep mine and Use theirs settle", async () => {
    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;");
    await changeOnServer('"theirs-1"');
    const putsBefore = vault.puts.length;
    assert.equal(await rotateAndSave(), true);
    await waitFor("the conflict dialog", async () => (await pageText()).includes("This document changed elsewhere"));
    assert.equal(vault.puts[putsBefore].ifMatch !== '"theirs-1"', true);
    assert.match(await pageText(), /“Lease\.pdf” was changed in Stowbox since you opened it here\. Choose how to resolve the difference — nothing is overwritten until you pick one\./);
    writeFileSync(join(outDir, "stowbox-conflict.png"), await driver.screenshot());
    // The four choices fit inside the dialog, none cut off.
    const fits = await driver.execute(`const d = document.querySelector("[role=dialog]"); const r = d.getBoundingClientRect();
      return [...d.querySelectorAll(".export-dialog-actions button")].map((b) => { const x = b.getBoundingClientRect();
        return [b.textContent, x.left >= r.left && x.right <= r.right && b.scrollWidth <= b.clientWidth]; });`);
    assert.deepEqual(fits, [["Cancel", true], ["Save a copy…", true], ["Use theirs", true], ["Keep mine", true]]);
    const requestsBefore = standin.state.requests.length;
    assert.equal(await clickText("[role=dialog] button", "Keep mine"), true);
    await waitFor("the kept notice", async () => (await pageText()).includes('Kept your version of "Lease.pdf".'));
    const after = standin.state.requests.slice(requestsBefore).filter((r) => r.method !== "OPTIONS").map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(after, ["GET /api/vault/files/f1", "PUT /api/vault/files/f1/content"]);
    assert.equal(vault.puts.at(-1).ifMatch, '"theirs-1"');
    assert.deepEqual(readPdf(serverFile().bytes, "kept.pdf"), { text: "Lease terms", rotation: 270 });

    await changeOnServer('"theirs-2"');
    assert.equal(await rotateAndSave(), true);
    await waitFor("the conflict dialog again", async () => (await pageText()).includes("This document changed elsewhere"));
    assert.equal(await clickText("[role=dialog] button", "Use theirs"), true);
    await waitFor("the updated notice", async () => (await pageText()).includes('Updated "Lease.pdf" from Stowbox.'));
    const [tab] = await cloudTabs();
    assert.deepEqual({ dirty: tab.dirty, etag: tab.vault.etag }, { dirty: false, etag: '"theirs-2"' });
    assert.deepEqual(readPdf(readFileSync(cachePath), "theirs-cached.pdf"), { text: "Theirs", rotation: 0 });
    assert.equal(serverFile().etag, '"theirs-2"');
    await waitFor("the marker removed", () => !existsSync(markerPath()));
  });

  it("keeps an offline upload queued with back-off, asks before closing, and uploads once the service is back", async () => {
    vault.offline = true;
    const refusedBefore = vault.refused.length;
    assert.equal(await rotateAndSave(), true);
    await waitFor("the marker", () => existsSync(markerPath()));
    const marker = JSON.parse(readFileSync(markerPath(), "utf8"));
    assert.equal(statSync(markerPath()).mode & 0o777, 0o600);
    assert.deepEqual(Object.keys(marker).sort(), ["etag", "known", "savedAt"]);
    // The versions this machine knows as its own, by their SHA-256.
    assert.ok(marker.known.length >= 1 && marker.known.every((d) => /^[0-9a-f]{64}$/.test(d)), JSON.stringify(marker.known));
    assert.equal(marker.etag, '"theirs-2"');
    // Attempts: refused PUTs more than a second apart (a dropped connection may be retried at once).
    const attempts = () =>
      vault.refused
        .slice(refusedBefore)
        .filter((r) => r.method === "PUT")
        .reduce((at, r) => (at.length && r.at - at.at(-1) < 1000 ? at : [...at, r.at]), []);
    await waitFor("three upload attempts", () => attempts().length >= 3, { timeoutMs: 90000 });
    const [a, b, c] = attempts();
    // The waits grow from 2 s to 4 s; a busy machine only makes them longer.
    assert.ok(b - a >= 1800, `first retry after ${b - a} ms`);
    assert.ok(c - b >= 3800, `second retry after ${c - b} ms`);

    await showStowbox();
    await waitFor("the Queued chip", async () => (await chip("Lease.pdf")) === "Queued");
    writeFileSync(join(outDir, "stowbox-queued.png"), await driver.screenshot());
    // Closing the tab, then the window, asks first; Cancel keeps both.
    await driver.execute("const c = window.__qvController; void c.closeTabWithPrompt(c.tabsState.tabs.find((t) => t.vault).docId); return null;");
    assert.equal(x("wait", "Stowbox Sync Pending"), "");
    assert.equal(x("key", "Stowbox Sync Pending", "Escape"), "");
    assert.equal(x("gone", "Stowbox Sync Pending"), "");
    assert.equal(x("close", TITLE), "");
    assert.equal(x("wait", "Stowbox Sync Pending"), "");
    assert.equal(x("key", "Stowbox Sync Pending", "Escape"), "");
    assert.equal(x("gone", "Stowbox Sync Pending"), "");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await cloudTabs()).length, 1);

    // A window focus starts the next attempt at once, whatever the back-off.
    const refusedPuts = () => vault.refused.filter((r) => r.method === "PUT");
    const refused = refusedPuts().length;
    assert.equal(x("refocus", TITLE), "");
    await waitFor("an attempt on focus", () => refusedPuts().length > refused);
    // Four attempts or more have failed: the back-off now waits 16 s or more.
    const due = refusedPuts().at(-1).at + 16_000;
    const answered = answeredPuts().length;
    vault.offline = false;
    assert.equal(x("refocus", TITLE), "");
    await waitFor("the upload after reconnecting", () => answeredPuts().length > answered);
    assert.ok(answeredPuts().at(-1).at < due, "sent on the focus, before the back-off was due");
    assert.equal(vault.puts.at(-1).ifMatch, '"theirs-2"');
    assert.deepEqual(readPdf(serverFile().bytes, "after-offline.pdf"), { text: "Theirs", rotation: 90 });
    await waitFor("the Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
    await waitFor("the marker removed", () => !existsSync(markerPath()));
  });

  it("gives up on a stalled list and a stalled upload as on an offline server, and recovers with the service", async () => {
    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;");
    const answered = answeredPuts().length;
    vault.stall = new Set(["PUT /api/vault/files/f1/content", "GET /api/vault/files"]);
    assert.equal(await rotateAndSave(), true);
    await showStowbox();
    assert.equal(await clickText(".stowbox-panel button", "Refresh"), true);
    const refreshButton = () => driver.execute("return [...document.querySelectorAll('.stowbox-panel button')].find((b) => b.textContent === 'Refresh').disabled;");
    await waitFor("both requests stalled", () => vault.stalled === 2);
    assert.equal(await chip("Lease.pdf"), "Uploading");
    assert.equal(await refreshButton(), true);
    // Past the client's time limit both give up: the list shows its problem
    // with Refresh back, the upload waits as Queued.
    await waitFor(
      "the stalled requests to time out",
      async () => (await chip("Lease.pdf")) === "Queued" && !(await refreshButton()) && (await pageText()).includes("Couldn’t refresh your Stowbox. Try again."),
      { timeoutMs: 120000, intervalMs: 500 },
    );
    writeFileSync(join(outDir, "stowbox-stalled.png"), await driver.screenshot());
    vault.stall = new Set();
    await waitFor("the retried upload", () => answeredPuts().length > answered, { timeoutMs: 120000 });
    await waitFor("the Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
    assert.equal(readPdf(serverFile().bytes, "after-stall.pdf").rotation, 180);
    assert.equal(await clickText(".stowbox-panel button", "Refresh"), true);
    await waitFor("the list without its problem", async () => !(await pageText()).includes("Couldn’t refresh your Stowbox.") && !(await refreshButton()));
  });

  it("uploads after a restart a save whose upload was cut off by a kill", async () => {
    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;");
    const etag = serverFile().etag;
    vault.holdPuts = true;
    assert.equal(await rotateAndSave(), true);
    await waitFor("the upload on its way", () => vault.held.length === 1);
    const saved = readFileSync(cachePath);
    assert.deepEqual(Buffer.from(vault.held[0].put.bytes), saved);
    assert.equal(JSON.parse(readFileSync(markerPath(), "utf8")).etag, etag);

    // Dead before its connection drops, so nothing can send the upload again.
    await killProgram(programPid());
    assert.equal(serverFile().etag, etag, "the cut-off upload never landed");

    // The next test stops this run the instant a save replaces the cached copy.
    await launch({ QVPDF_TEST_STOP_AFTER_REPLACING: cachePath });
    await openFromListAndAwaitUpload();
    assert.equal(vault.puts.at(-1).ifMatch, etag);
    assert.deepEqual(serverFile().bytes, saved);
    assert.deepEqual(readPdf(serverFile().bytes, "after-restart.pdf"), { text: "Theirs", rotation: 270 });
    await waitFor("the marker removed", () => !existsSync(markerPath()));
    await waitFor("the tab on the new etag", async () => (await cloudTabs())[0]?.vault.etag === serverFile().etag);
  });

  it("uploads after a restart a save whose program was killed the instant its cached copy was replaced", async () => {
    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;");
    const etag = serverFile().etag;
    const before = readFileSync(cachePath);
    const rotation = (readPdf(serverFile().bytes, "before-kill-at-replace.pdf").rotation + 90) % 360;
    vault.holdPuts = true;
    const pid = programPid();
    assert.equal(
      await run(`await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); void c.saveActiveTab(); return true;`),
      true,
    );
    // Stopped by the program itself right after the rename, before any other step.
    await waitFor("the program stopped at the replacement", () => processState(pid) === "T");
    const saved = readFileSync(cachePath);
    assert.notDeepEqual(saved, before, "the cached copy was replaced");
    assert.ok(existsSync(markerPath()), "the marker is on disk when the cached copy is replaced");
    assert.equal(JSON.parse(readFileSync(markerPath(), "utf8")).etag, etag);
    await killProgram(pid);
    assert.equal(serverFile().etag, etag, "nothing reached the server");

    await launch();
    await openFromListAndAwaitUpload();
    assert.equal(vault.puts.at(-1).ifMatch, etag);
    assert.deepEqual(serverFile().bytes, saved);
    assert.deepEqual(readPdf(serverFile().bytes, "after-kill-at-replace.pdf"), { text: "Theirs", rotation });
    await waitFor("the marker removed", () => !existsSync(markerPath()));
  });

  it("saves a local document to Stowbox from the menu, and moves a recent file there", async () => {
    const local = join(work, "résumé.pdf");
    writeFileSync(local, await pdfWithText("Curriculum"));
    assert.equal(await run(`await c.onOpenPath(${JSON.stringify(local)}); return true;`), true);
    await waitFor("the local tab", () => driver.execute("const t = window.__qvController.activeTab(); return t && t.name === 'résumé' && !t.dirty;"));
    // File ▸ Save as Other ▸ Save to Stowbox… (Open…, Open Recent, Create, Save As…, Save as Other; then Reduced Size PDF…, Save to Stowbox…).
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down"), "");
    await new Promise((r) => setTimeout(r, 400));
    screenshotScreen("stowbox-save-to-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("the saved notice", async () => (await pageText()).includes('Saved "résumé" to Stowbox.'));
    assert.equal(vault.names.at(-1), "UTF-8''r%C3%A9sum%C3%A9");
    const [id, copy] = [...vault.files].find(([, f]) => f.name === "résumé");
    assert.equal(readPdf(copy.bytes, "saved-copy.pdf").text, "Curriculum");
    assert.equal((await cloudTabs()).some((t) => t.name === "résumé"), false, "the tab stays local");
    vault.files.delete(id);

    await run("await c.activateTab('home'); return true;");
    await waitFor("the Recent button", () => clickText(".home-nav", "Recent"));
    await waitFor("the recent row's menu", () =>
      driver.execute("const b = document.querySelector('[aria-label=\"More actions for résumé\"]'); if (b) b.click(); return !!b;"),
    );
    await waitFor("Move to Stowbox", () => clickText("[role=menuitem]", "Move to Stowbox"));
    await waitFor("the moved notice", async () => (await pageText()).includes('Moved "résumé" to Stowbox.'));
    await waitFor("the Stowbox section with the moved file", async () => (await chip("résumé")) === "Synced");
    assert.equal(await driver.execute("return window.__qvController.getSnapshot().recents.some((r) => r.name === 'résumé');"), false);
    assert.ok(existsSync(local), "the local file stays");
    writeFileSync(join(outDir, "stowbox-moved.png"), await driver.screenshot());
  });

  it("renames a file in place and deletes one with its cached copy after asking", async () => {
    const rowMenu = (name, item) =>
      waitFor(`${item} for ${name}`, async () => {
        await driver.execute("const b = document.querySelector(`[aria-label=\"More actions for ${arguments[0]}\"]`); if (b) b.click(); return null;", [name]);
        return clickText("[role=menuitem]", item);
      });
    await rowMenu("résumé", "Rename…");
    await waitFor("the rename field", () => driver.execute("return !!document.querySelector('[aria-label=\"Rename résumé\"]');"));
    await driver.execute("document.querySelector('[aria-label=\"Rename résumé\"]').select(); return null;");
    await driver.type("[aria-label='Rename résumé']", "CV 2026.pdf\uE007");
    await waitFor("the renamed row", async () => (await chip("CV 2026.pdf")) === "Synced");
    assert.equal(await chip("résumé"), null);

    assert.ok(existsSync(cachePath));
    await rowMenu("Lease.pdf", "Delete…");
    assert.equal(x("wait", "Delete from Stowbox"), "");
    screenshotScreen("stowbox-delete-question.png");
    assert.equal(x("key", "Delete from Stowbox", "Return"), "");
    await waitFor("the row gone", async () => (await chip("Lease.pdf")) === null && (await chip("CV 2026.pdf")) !== null);
    assert.equal(vault.files.has("f1"), false);
    assert.equal(existsSync(cachePath), false);
    assert.equal(existsSync(markerPath()), false);
  });

  it("uploads a picked PDF under its file name; a full storage shows its chip until an upload fits", async () => {
    const picks = `/tmp/qvsb${process.pid}`;
    mkdirSync(picks, { recursive: true });
    const picked = join(picks, "up.pdf");
    writeFileSync(picked, await pdfWithText("Uploaded"));
    const KEYSYMS = { "/": "slash", ".": "period" };
    const upload = async () => {
      assert.equal(await clickText(".stowbox-panel button", "Upload a PDF…"), true);
      assert.equal(x("wait", "Open"), "");
      assert.equal(x("key", "Open", ...[...picked].map((c) => KEYSYMS[c] ?? c), "Return"), "");
      assert.equal(x("gone", "Open"), "");
    };
    try {
      const limit = vault.limitBytes;
      vault.limitBytes = 10;
      await upload();
      await waitFor("the storage-full chip", async () => (await pageText()).includes("You're out of Stowbox storage."));
      vault.limitBytes = limit;
      await upload();
      await waitFor("the uploaded row", async () => (await chip("up.pdf")) === "Synced");
      assert.equal((await pageText()).includes("You're out of Stowbox storage."), false);
      const [, file] = [...vault.files].find(([, f]) => f.name === "up.pdf");
      assert.deepEqual(file.bytes, readFileSync(picked));
    } finally {
      rmSync(picks, { recursive: true, force: true });
    }
  });
});
