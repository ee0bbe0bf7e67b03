// End to end: what Stowbox is sent and what it answers, against the stand-in
// service on 127.0.0.1 turned hostile. A start-up probe that stalls leaves
// the list with its problem and Refresh, which probes again; a protected
// document goes to Stowbox protected (or unprotected, when the user says
// so), and the list shows it at once; a download that is not the file
// (a page with "%PDF-" in it, a PDF cut short) leaves the cached copy as
// it was; an upload whose answer is lost after the server applied it
// settles without a conflict, and so does one followed by a second save and
// a kill before that one lands; a protected cloud file asks for its password
// and its saves go up protected.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { makeTestCertificate, startStandin } from "./support/standin-service.mjs";
import { putCloudFile } from "./support/standin-stowbox.mjs";
import { programControl, stowboxPage } from "./support/stowbox-page.mjs";
import { startKeyring, storeSecret } from "./support/keyring.mjs";

const setup = testSetup("stowbox-checks-");
const { binary, outDir, work } = setup;
const TOKEN = "qvk_checks_test";
const TITLE = "Quorvane PDF Editor";
const PASSWORD = "open-sesame";

async function pdfWithText(text, pages = 1) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([612, 792]).drawText(`${text} ${i + 1}`, { x: 72, y: 700, size: 24, font });
  return Buffer.from(await doc.save({ useObjectStreams: false }));
}

// Whether qpdf finds the bytes protected, and their text read with the password.
function protection(bytes, name) {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const requires = spawnSync("qpdf", ["--requires-password", file]).status;
  const shown = spawnSync("qpdf", [`--password=${PASSWORD}`, "--show-encryption", file], { encoding: "utf8" });
  const text = spawnSync("pdftotext", ["-upw", PASSWORD, file, "-"], { encoding: "utf8" }).stdout.trim();
  // qpdf --requires-password: 0 a password is needed, 2 not encrypted.
  return { protected: requires === 0, encryption: shown.stdout, text };
}

// The first page's rotation, as poppler reads it.
function readPdfRotation(bytes) {
  const file = join(work, "rotation.pdf");
  writeFileSync(file, bytes);
  return Number(/Page rot:\s+(\d+)/.exec(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout)?.[1] ?? 0);
}

describe("Stowbox against a hostile server", () => {
  let driver;
  let standin;
  let keyring;
  let env;
  let vault;
  const x = (...args) => xkeysRunner(env)(...args);

  const { pageText, run, clickText, showStowbox, chip } = stowboxPage(() => driver);
  const refreshButton = () => driver.execute("const b = [...document.querySelectorAll('.stowbox-panel button')].find((e) => e.textContent === 'Refresh'); return b ? { disabled: b.disabled } : null;");
  const listRequests = () => standin.state.requests.filter((r) => r.method === "GET" && r.path === "/api/vault/files").length;
  const cloudTab = () => driver.execute("const t = window.__qvController.tabsState.tabs.find((t) => t.vault); return t ? { docId: t.docId, etag: t.vault.etag } : null;");
  const dialogText = () => driver.execute("const d = document.querySelector('[role=dialog]'); return d ? d.textContent : null;");
  const cachePath = async () => (await invoke(driver, "vault_cache_path", { accountId: "acc-1", fileId: "f1" })).ok;
  const { programPid, killProgram } = programControl(() => driver, () => vault);
  async function launch() {
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__qvController && !!document.querySelector('.shell');"));
  }

  before(async () => {
    const { cert, key } = makeTestCertificate(work);
    standin = await startStandin({ cert, key, tokenPrefix: "qvk_" });
    vault = standin.state.vault;
    standin.state.users.set(TOKEN, { email: "ann@example.test", name: "Ann Example", id: "acc-1" });
    putCloudFile(vault, "f1", "Lease.pdf", await pdfWithText("Lease terms", 3));
    env = { ...setup.env, ...standin.env };
    keyring = startKeyring(env);
    await storeSecret(env, { service: "com.quorvane.pdfeditor", account: "api-token" }, "Quorvane access token", TOKEN);
    // The start-up probe of the list gets no answer.
    vault.stall = new Set(["GET /api/vault/files"]);
    await launch();
  });

  after(async () => {
    if (driver) await driver.close();
    if (standin) await standin.stop();
    if (keyring) keyring.kill();
  });

  it("shows a stalled start-up probe as the list's problem with Refresh, and Refresh probes again", async () => {
    await showStowbox();
    await waitFor("the probe to stall", () => vault.stalled >= 1);
    await waitFor(
      "the probe to give up",
      async () => (await pageText()).includes("Couldn’t refresh your Stowbox. Try again.") && (await refreshButton())?.disabled === false,
      { timeoutMs: 120000, intervalMs: 500 },
    );
    const text = await pageText();
    assert.ok(!text.includes("Stowbox isn't live yet"), text);
    assert.ok(!text.includes("No documents in your Stowbox yet"), "an unloaded list is not called empty");
    writeFileSync(join(outDir, "stowbox-checks-probe-failed.png"), await driver.screenshot());
    vault.stall = new Set();
    const asked = listRequests();
    assert.equal(await clickText(".stowbox-panel button", "Refresh"), true);
    await waitFor("the list", async () => (await chip("Lease.pdf")) === "Synced");
    // The probe, then the list itself.
    assert.ok(listRequests() >= asked + 2, `${listRequests() - asked} list requests`);
    assert.ok(!(await pageText()).includes("Couldn’t refresh your Stowbox."));
  });

  it("keeps the cached copy when the download is a page with \"%PDF-\" in it, or a PDF cut short on the way", async () => {
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the cloud tab", async () => (await cloudTab()) !== null);
    const cache = await cachePath();
    const cached = readFileSync(cache);
    assert.deepEqual(cached, vault.files.get("f1").bytes);
    assert.equal(statSync(cache).mode & 0o777, 0o600);
    assert.equal(await run("await c.closeTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;"), true);

    const good = vault.files.get("f1").bytes;
    const hostile = [
      ["an HTML page", () => (vault.files.get("f1").bytes = Buffer.from("<!doctype html><!-- %PDF-1.7 --><html><body><p>Please sign in</p></body></html>\n"))],
      ["a PDF cut in half on the way", () => (vault.cutContent = true)],
    ];
    for (const [label, arrange] of hostile) {
      arrange();
      try {
        await run("c.showNotice(null); return true;");
        await showStowbox();
        await driver.pointerClick(".stowbox-table tbody td.home-name");
        const notice = () => driver.execute("return window.__qvController.getSnapshot().notices.notice?.message ?? null;");
        await waitFor(`the warning for ${label}`, async () => (await notice()) === 'Couldn\'t open "Lease.pdf". Try again.' || (await cloudTab()) !== null);
        assert.equal(await cloudTab(), null, `${label}: no tab`);
        assert.deepEqual(readFileSync(cache), cached, `${label}: the cached copy is as it was`);
      } finally {
        vault.files.get("f1").bytes = good;
        vault.cutContent = false;
      }
    }
    writeFileSync(join(outDir, "stowbox-checks-hostile-download.png"), await driver.screenshot());
  });

  it("settles without a conflict an upload whose answer was lost after the server applied it", async () => {
    await showStowbox();
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the cloud tab", async () => (await cloudTab()) !== null);
    const puts = vault.puts.length;
    vault.lostAnswers = 1;
    assert.equal(
      await run(`await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); await c.saveActiveTab(); return true;`),
      true,
    );
    // The first upload lands unanswered; the retry meets the new etag (412).
    await waitFor("the retried upload", () => vault.puts.length >= puts + 2, { timeoutMs: 60000 });
    const cache = await cachePath();
    await waitFor("the tab on the server's etag", async () => (await cloudTab())?.etag === vault.files.get("f1").etag);
    assert.equal(vault.puts[puts + 1].answered, true);
    assert.notEqual(vault.puts[puts + 1].ifMatch, vault.files.get("f1").etag);
    assert.deepEqual(vault.files.get("f1").bytes, readFileSync(cache));
    await showStowbox();
    await waitFor("the Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok(!(await pageText()).includes("This document changed elsewhere"), "no conflict dialog");
    const marker = cache.replace(/\.pdf$/, ".pending.json");
    assert.ok(!readFileSync(marker, { flag: "a+" }).length, "no marker left");

    // Once more, with a second save while the retry is on its way, and the
    // program killed before the retry is answered: after the restart nothing
    // asks, and the later save goes over the one that landed.
    const base = vault.files.get("f1").etag;
    vault.lostAnswers = 1;
    vault.holdPuts = true;
    const held = vault.held.length;
    assert.equal(
      await run(`await c.activateTab(c.tabsState.tabs.find((t) => t.vault).docId); await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); await c.saveActiveTab(); return true;`),
      true,
    );
    await waitFor("the first save's upload", () => vault.held.length > held);
    vault.held[held].settle();
    const landed = vault.files.get("f1").etag;
    assert.notEqual(landed, base, "the first save landed, unanswered");
    await waitFor("the retry on its way", () => vault.held.length > held + 1, { timeoutMs: 60000 });
    assert.equal(vault.held[held + 1].put.ifMatch, base);
    const firstSave = readFileSync(cache);
    assert.equal(
      await run(`await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); await c.saveActiveTab(); return true;`),
      true,
    );
    const secondSave = readFileSync(cache);
    assert.ok(!secondSave.equals(firstSave), "the second save is in the cache");
    const known = JSON.parse(readFileSync(marker, "utf8"));
    assert.equal(known.etag, base);
    assert.ok(known.known.length >= 2, "the version downloaded and the first upload are known");
    await killProgram(programPid());
    assert.equal(vault.files.get("f1").etag, landed, "the second save never landed");

    await launch();
    await showStowbox();
    await waitFor("the Stowbox list", async () => (await chip("Lease.pdf")) !== null);
    const putsBeforeOpen = vault.puts.length;
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("the later save uploaded", () => vault.puts.slice(putsBeforeOpen).some((p) => p.answered && p.ifMatch === landed), { timeoutMs: 60000 });
    assert.deepEqual(vault.files.get("f1").bytes, secondSave);
    assert.equal(readPdfRotation(vault.files.get("f1").bytes), 270);
    await waitFor("the tab on the server's etag", async () => (await cloudTab())?.etag === vault.files.get("f1").etag);
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok(!(await pageText()).includes("This document changed elsewhere"), "no conflict dialog after the restart");
    await waitFor("the marker removed", () => !readFileSync(marker, { flag: "a+" }).length);
    assert.equal(await run("await c.closeTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;"), true);
  });

  it("saves a password-protected tab to Stowbox protected, or unprotected when asked, and lists it at once", async () => {
    const plain = join(work, "protected-plain.pdf");
    const local = join(work, "protected.pdf");
    writeFileSync(plain, await pdfWithText("Secret terms"));
    const made = spawnSync("qpdf", ["--encrypt", PASSWORD, "owner-pw", "256", "--", plain, local], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    await driver.execute("window.__qvController.onOpenPath(arguments[0], null); return null;", [local]);
    await waitFor("the password prompt", async () => /is password protected/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
    await waitFor("the protected tab", () => driver.execute("const t = window.__qvController.activeTab(); return !!t && t.name === 'protected';"));

    const saveToStowbox = () => {
      // File ▸ Save as Other ▸ Save to Stowbox…
      assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"), "");
    };
    const listed = listRequests();
    saveToStowbox();
    // Keep Protected, the first button, has the focus.
    assert.equal(x("answer", "Password Protection", "Return"), "");
    await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
    await waitFor("the saved notice", async () => (await pageText()).includes('Saved "protected" to Stowbox.'));
    const [id, stored] = [...vault.files].find(([, f]) => f.name === "protected");
    const kept = protection(stored.bytes, "stowbox-protected.pdf");
    assert.equal(kept.protected, true, "the stored copy needs its password");
    assert.match(kept.encryption, /R = 6/);
    assert.match(kept.text, /Secret terms 1/);
    // The list was loaded again after the save, without Refresh.
    await waitFor("the list asked again", () => listRequests() > listed);
    await showStowbox();
    await waitFor("the saved row", async () => (await chip("protected")) === "Synced");
    writeFileSync(join(outDir, "stowbox-checks-protected-saved.png"), await driver.screenshot());

    // Opened from the list it asks for its password, and its saves go up protected.
    await driver.execute(
      "[...document.querySelectorAll('.stowbox-table tbody tr')].find((r) => r.cells[0].textContent === 'protected').click(); return null;",
    );
    await waitFor("the cloud copy's password prompt", async () => /"protected" is password protected/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
    await waitFor("the protected cloud tab, active", () =>
      driver.execute("const c = window.__qvController; const t = c.activeTab(); return !!t && !!t.vault && t.name === 'protected' && t.password === arguments[0];", [PASSWORD]),
    );
    const etag = stored.etag;
    assert.equal(await run(`await c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); void c.saveActiveTab(); return true;`), true);
    assert.equal(x("answer", "Password Protection", "Return"), "");
    await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
    await waitFor("the cloud save's upload", () => vault.files.get(id).etag !== etag);
    const synced = protection(vault.files.get(id).bytes, "stowbox-protected-synced.pdf");
    assert.equal(synced.protected, true, "the upload after a save keeps the password");
    assert.match(synced.text, /Secret terms 1/);
    const rotation = spawnSync("pdfinfo", ["-upw", PASSWORD, join(work, "stowbox-protected-synced.pdf")], { encoding: "utf8" }).stdout;
    assert.match(rotation, /Page rot:\s+90/);
    assert.equal(await run("await c.closeTab(c.tabsState.tabs.find((t) => t.vault).docId); return true;"), true);
    vault.files.delete(id);

    await run("await c.activateTab(c.tabsState.tabs.find((t) => t.name === 'protected' && !t.vault).docId); return true;");
    saveToStowbox();
    // From Keep Protected to Save Without a Password, on its left.
    assert.equal(x("answer", "Password Protection", "Shift_L+Tab", "Return"), "");
    await waitFor("the second saved notice", () => [...vault.files.values()].some((f) => f.name === "protected"));
    const [, bare] = [...vault.files].find(([, f]) => f.name === "protected");
    const dropped = protection(bare.bytes, "stowbox-unprotected.pdf");
    assert.equal(dropped.protected, false, "removed only because the user said so");
    assert.match(dropped.text, /Secret terms 1/);
    assert.equal(
      await driver.execute("const t = window.__qvController.tabsState.tabs.find((t) => t.name === 'protected'); return !!t && !t.vault && t.password === arguments[0];", [PASSWORD]),
      true,
      "the tab stays local and keeps its password",
    );
  });

  it("moves a protected recent file to Stowbox as the protected bytes on disk", async () => {
    const local = join(work, "protected.pdf");
    await run("await c.activateTab('home'); return true;");
    await waitFor("the Recent button", () => clickText(".home-nav", "Recent"));
    await waitFor("the recent row's menu", () =>
      driver.execute("const b = document.querySelector('[aria-label=\"More actions for protected\"]'); if (b) b.click(); return !!b;"),
    );
    const before = vault.files.size;
    await waitFor("Move to Stowbox", () => clickText("[role=menuitem]", "Move to Stowbox"));
    await waitFor("the moved notice", async () => (await pageText()).includes('Moved "protected" to Stowbox.'));
    assert.equal(vault.files.size, before + 1);
    const moved = [...vault.files.values()].at(-1);
    assert.deepEqual(moved.bytes, readFileSync(local));
    assert.equal(protection(moved.bytes, "stowbox-moved.pdf").protected, true);
  });
});
