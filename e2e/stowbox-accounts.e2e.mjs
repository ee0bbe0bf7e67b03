// End to end: two accounts, one Stowbox store each (the stand-in keeps one
// per token), on 127.0.0.1. Account A saves a cloud file offline and signs
// out; B signs in with a file of the same id in its own store. Nothing of
// A's goes out with B's token, whatever the window's focus does; A's tab
// stays open, no longer linked; B's file opens into a tab of its own; when
// A signs in again its waiting upload goes out with A's token; an upload of
// A's left waiting over a restart signed in as B waits for A too.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { addAccount, makeTestCertificate, startStandin } from "./support/standin-service.mjs";
import { putCloudFile } from "./support/standin-stowbox.mjs";
import { programControl, stowboxPage } from "./support/stowbox-page.mjs";
import { startKeyring, storeSecret } from "./support/keyring.mjs";

const setup = testSetup("stowbox-accounts-");
const { binary, outDir, work } = setup;
const TITLE = "Quorvane PDF Editor";
const A = { token: "qvk_ann_account", user: { email: "ann@example.test", name: "Ann Example", id: "acc-a" } };
const B = { token: "qvk_bob_account", user: { email: "bob@example.test", name: "Bob Example", id: "acc-b" } };

async function pdfWithText(text) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 24, font });
  return Buffer.from(await doc.save());
}

// The text and first page's rotation of PDF bytes, as poppler reads them.
function readPdf(bytes, name) {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const text = spawnSync("pdftotext", [file, "-"], { encoding: "utf8" }).stdout.trim();
  const rotation = Number(/Page rot:\s+(\d+)/.exec(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout)?.[1] ?? 0);
  return { text, rotation };
}

describe("Stowbox with two accounts", () => {
  let driver;
  let standin;
  let keyring;
  let env;
  let vaultA;
  let vaultB;
  const x = (...args) => xkeysRunner(env)(...args);
  const { pageText, run, clickText, showStowbox, chip } = stowboxPage(() => driver);
  const cloudTabs = () =>
    driver.execute(
      "return window.__qvController.tabsState.tabs.filter((t) => t.vault).map((t) => ({ docId: t.docId, name: t.name, vault: t.vault }));",
    );
  const vaultRequests = () => standin.state.requests.filter((r) => r.path.startsWith("/api/vault") && r.method !== "OPTIONS");
  const accountLabel = () => driver.execute("const b = document.querySelector('.account-menu > button'); return b && (b.getAttribute('aria-label') || b.textContent);");

  const signOut = async () => {
    await driver.click(".account-avatar");
    await driver.execute("[...document.querySelectorAll('.account-item')].find((b) => b.textContent === 'Sign out').click(); return null;");
    await waitFor("the sign-in button", async () => (await accountLabel()) === "Sign in");
  };
  // Signs in by pasting the account's access code.
  const signIn = async (account) => {
    await driver.click(".account-menu > button");
    await waitFor("the token field", () => driver.execute("return !!document.querySelector('#account-token');"));
    await driver.type("#account-token", account.token);
    await driver.click(".account-popover button[type=submit]");
    await waitFor(`signed in as ${account.user.email}`, async () => (await accountLabel()) === `Account — signed in as ${account.user.email}`);
  };
  const { programPid, killProgram } = programControl(() => driver, () => vaultA);
  async function launch() {
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__qvController && !!document.querySelector('.shell');"));
  }
  const rotateAndSave = (docId) =>
    run(`await c.activateTab(${docId}); await c.pipeline.applyOrganizeOps(${docId}, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]); await c.saveActiveTab(); return true;`);
  // A's store goes offline and A's tab is rotated and saved: the upload
  // waits as Queued. The cached copy's path and the bytes saved.
  const saveOffline = async (docId) => {
    vaultA.offline = true;
    assert.equal(await rotateAndSave(docId), true);
    await showStowbox();
    await waitFor("the Queued chip", async () => (await chip("Lease.pdf")) === "Queued");
    const cachedA = (await invoke(driver, "vault_cache_path", { accountId: "acc-a", fileId: "f1" })).ok;
    return { cachedA, savedA: readFileSync(cachedA) };
  };

  before(async () => {
    const { cert, key } = makeTestCertificate(work);
    standin = await startStandin({ cert, key, tokenPrefix: "qvk_" });
    standin.state.handBack = false;
    vaultA = addAccount(standin, A.token, A.user);
    vaultB = addAccount(standin, B.token, B.user);
    putCloudFile(vaultA, "f1", "Lease.pdf", await pdfWithText("Ann's lease"));
    // B's store holds a file of the same id.
    putCloudFile(vaultB, "f1", "Notes.pdf", await pdfWithText("Bob's notes"));
    env = { ...setup.env, ...standin.env };
    keyring = startKeyring(env);
    await storeSecret(env, { service: "com.quorvane.pdfeditor", account: "api-token" }, "Quorvane access token", A.token);
    await launch();
  });

  after(async () => {
    if (driver) await driver.close();
    if (standin) await standin.stop();
    if (keyring) keyring.kill();
  });

  it("sends nothing of one account's with another's token, and takes A's waiting upload up when A signs in again", async () => {
    await showStowbox();
    await waitFor("A's list", async () => (await chip("Lease.pdf")) === "Synced");
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("A's cloud tab", async () => (await cloudTabs()).length === 1);
    const [tabA] = await cloudTabs();
    assert.deepEqual(tabA.vault, { fileId: "f1", etag: vaultA.files.get("f1").etag, accountId: "acc-a" });
    const baseA = tabA.vault.etag;

    // Offline, a save of A's waits as Queued.
    const { cachedA, savedA } = await saveOffline(tabA.docId);

    // A signs out; B signs in; the window loses and gains its focus.
    await signOut();
    const since = standin.state.requests.length;
    vaultA.offline = false;
    await signIn(B);
    await showStowbox();
    await waitFor("B's list", async () => (await chip("Notes.pdf")) !== null);
    for (let i = 0; i < 2; i++) {
      assert.equal(x("refocus", TITLE), "");
      await new Promise((r) => setTimeout(r, 1500));
    }
    assert.equal(await chip("Notes.pdf"), "Synced", "B's file is no conflict");
    assert.equal((await pageText()).includes("This document changed elsewhere"), false);
    // A's tab stays open, saying it is no longer linked.
    const tabTitle = await driver.execute(
      "return [...document.querySelectorAll('.tab-doc-main')].map((b) => b.getAttribute('title')).find((t) => t.startsWith('Lease')) ?? null;",
    );
    assert.equal(tabTitle, "Lease.pdf — no longer linked to Stowbox");
    writeFileSync(join(outDir, "stowbox-accounts-b-signed-in.png"), await driver.screenshot());

    // B opens its own f1: a tab of its own, B's bytes.
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("B's cloud tab", async () => (await cloudTabs()).length === 2);
    const tabB = (await cloudTabs()).find((t) => t.vault.accountId === "acc-b");
    assert.equal(tabB.name, "Notes.pdf");
    const cachedB = (await invoke(driver, "vault_cache_path", { accountId: "acc-b", fileId: "f1" })).ok;
    assert.equal(readPdf(readFileSync(cachedB), "b-cached.pdf").text, "Bob's notes");
    // Another save of A's tab meanwhile: written here, sent nowhere.
    assert.equal(await rotateAndSave(tabA.docId), true);
    assert.equal(x("refocus", TITLE), "");
    await new Promise((r) => setTimeout(r, 1500));

    const withB = vaultRequests().filter((r) => r.authorization === `Bearer ${B.token}`);
    const duringB = standin.state.requests.slice(since).filter((r) => r.path.startsWith("/api/vault") && r.method !== "OPTIONS");
    assert.ok(withB.length > 0, "B's list was asked with B's token");
    assert.deepEqual(
      duringB.filter((r) => r.method !== "GET"),
      [],
      `no upload while B is signed in: ${JSON.stringify(duringB.map((r) => `${r.method} ${r.path} ${r.authorization}`))}`,
    );
    assert.deepEqual(duringB.filter((r) => r.authorization !== `Bearer ${B.token}`), [], "every request in B's session carries B's token");
    assert.equal(readPdf(vaultB.files.get("f1").bytes, "b-server.pdf").text, "Bob's notes");
    assert.equal(vaultA.files.get("f1").etag, baseA, "A's file is as it was");

    // A signs in again: its waiting upload goes out, with A's token, over A's etag.
    await signOut();
    const beforeA = standin.state.requests.length;
    await signIn(A);
    await waitFor("A's upload", () => vaultA.files.get("f1").etag !== baseA, { timeoutMs: 60000 });
    const puts = standin.state.requests.slice(beforeA).filter((r) => r.method === "PUT");
    assert.ok(puts.length >= 1);
    for (const p of puts) assert.deepEqual([p.path, p.authorization], ["/api/vault/files/f1/content", `Bearer ${A.token}`]);
    assert.deepEqual(vaultA.files.get("f1").bytes, readFileSync(cachedA));
    assert.notDeepEqual(readFileSync(cachedA), savedA, "the save made while signed out went up too");
    assert.deepEqual(readPdf(vaultA.files.get("f1").bytes, "a-server.pdf"), { text: "Ann's lease", rotation: 180 });
    assert.equal(readPdf(vaultB.files.get("f1").bytes, "b-server-after.pdf").text, "Bob's notes");
    await waitFor("A's tab linked again", async () => {
      const t = (await cloudTabs()).find((c) => c.docId === tabA.docId);
      return t && !t.vault.unlinked && t.vault.etag === vaultA.files.get("f1").etag;
    });
    await showStowbox();
    await waitFor("A's Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
    writeFileSync(join(outDir, "stowbox-accounts-a-again.png"), await driver.screenshot());
  });

  it("keeps a document of the signed-out account out of the other's Stowbox and e-signature requests", async () => {
    await signOut();
    await signIn(B);
    const tabA = (await cloudTabs()).find((t) => t.vault.accountId === "acc-a");
    await run(`await c.activateTab(${tabA.docId}); return true;`);
    const files = vaultB.files.size;
    // File ▸ Save as Other ▸ Save to Stowbox…
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"), "");
    await waitFor("the refusal", async () => (await pageText()).includes('"Lease.pdf" belongs to another Stowbox account.'));
    assert.equal(vaultB.files.size, files);

    // Request e-signatures for it: refused in the builder, nothing posted.
    await run("c.startEsignatureRequest(); return true;");
    const press = (text) =>
      driver.execute(
        "const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === arguments[0]); if (!b || b.disabled) return false; b.click(); return true;",
        [text],
      );
    await waitFor("the builder", () => press("Add recipient"));
    await driver.type('input[aria-label="Recipient name"]', "Bo Signer");
    await driver.type('input[aria-label="Recipient email"]', "bo@example.test");
    await waitFor("Specify where to sign", () => press("Specify where to sign"));
    await waitFor("Review & send", () => press("Review & send"));
    await waitFor("Send", () => press("Send"));
    await waitFor("the refusal in the builder", async () =>
      (await pageText()).includes('"Lease.pdf" belongs to another Stowbox account. Sign in to that account to send it.'),
    );
    writeFileSync(join(outDir, "stowbox-accounts-esign-refused.png"), await driver.screenshot());
    assert.deepEqual(
      standin.state.requests.filter((r) => r.method === "POST" && r.authorization === `Bearer ${B.token}`),
      [],
      "nothing was uploaded or sent with B's token",
    );
    assert.deepEqual(standin.state.esign.sent, []);
  });

  it("keeps A's waiting upload for A after a restart signed in as B", async () => {
    await signOut();
    await signIn(A);
    await showStowbox();
    await waitFor("A's list", async () => (await chip("Lease.pdf")) === "Synced");
    await waitFor("A's tab linked again", async () => (await cloudTabs()).some((t) => t.vault.accountId === "acc-a" && !t.vault.unlinked));
    const tabA = (await cloudTabs()).find((t) => t.vault.accountId === "acc-a");
    const { cachedA, savedA } = await saveOffline(tabA.docId);
    const baseA = vaultA.files.get("f1").etag;
    await killProgram(programPid());

    // B's token in the keychain at the next start; A's store answers again.
    await storeSecret(env, { service: "com.quorvane.pdfeditor", account: "api-token" }, "Quorvane access token", B.token);
    vaultA.offline = false;
    const since = standin.state.requests.length;
    await launch();
    await waitFor(`signed in as ${B.user.email}`, async () => (await accountLabel()) === `Account — signed in as ${B.user.email}`);
    await showStowbox();
    await waitFor("B's list", async () => (await chip("Notes.pdf")) === "Synced");
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("B's cloud tab", async () => (await cloudTabs()).some((t) => t.vault.accountId === "acc-b"));
    for (let i = 0; i < 2; i++) {
      assert.equal(x("refocus", TITLE), "");
      await new Promise((r) => setTimeout(r, 1500));
    }
    assert.deepEqual(
      vaultRequests()
        .slice(since)
        .filter((r) => r.method !== "GET" || r.authorization !== `Bearer ${B.token}`),
      [],
      "B's session only read B's store",
    );
    assert.equal(readPdf(vaultB.files.get("f1").bytes, "b-server-restart.pdf").text, "Bob's notes");
    assert.equal(vaultA.files.get("f1").etag, baseA);

    // A signs in and opens the file: the save made before the restart goes up with A's token.
    await signOut();
    const again = standin.state.requests.length;
    await signIn(A);
    await showStowbox();
    await waitFor("A's list", async () => (await chip("Lease.pdf")) !== null);
    await driver.pointerClick(".stowbox-table tbody td.home-name");
    await waitFor("A's upload", () => vaultA.files.get("f1").etag !== baseA, { timeoutMs: 60000 });
    assert.deepEqual(vaultA.files.get("f1").bytes, savedA);
    const puts = vaultRequests().slice(again).filter((r) => r.method === "PUT");
    for (const p of puts) assert.deepEqual([p.path, p.authorization], ["/api/vault/files/f1/content", `Bearer ${A.token}`]);
    assert.equal(readPdf(vaultA.files.get("f1").bytes, "a-server-restart.pdf").rotation, 270);
    await showStowbox();
    await waitFor("A's Synced chip", async () => (await chip("Lease.pdf")) === "Synced");
    assert.equal((await pageText()).includes("This document changed elsewhere"), false);
  });
});
