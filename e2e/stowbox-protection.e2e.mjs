// End to end: every path on which a document leaves the machine keeps its
// protection as a local Save writes it. One table: rows are protected files
// made by qpdf (an open password with AES-128 and with RC4-40, a permissions
// password alone with AES-256 and with RC4-128), columns the paths (Save to
// Stowbox, Move to Stowbox, an e-signature request, a local Save); what was
// stored, sent or written is read back with qpdf --show-encryption. Against
// the stand-in service on 127.0.0.1.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { makeTestCertificate, startStandin } from "./support/standin-service.mjs";
import { stowboxPage } from "./support/stowbox-page.mjs";
import { startKeyring, storeSecret } from "./support/keyring.mjs";

const setup = testSetup("stowbox-protection-");
const { binary, outDir, work } = setup;
const TOKEN = "qvk_protection_test";
const TITLE = "Quorvane PDF Editor";
const PASSWORD = "open-sesame";

// Each row: a name, qpdf's arguments, and whether it needs a password to open.
const ROWS = [
  { name: "aes128-open", args: ["--encrypt", PASSWORD, "owner-pw", "128", "--use-aes=y", "--"], open: true },
  { name: "rc4-40-open", args: ["--allow-weak-crypto", "--encrypt", PASSWORD, "owner-pw", "40", "--"], open: true },
  { name: "aes256-perms", args: ["--encrypt", "", "owner-pw", "256", "--print=none", "--modify=none", "--extract=n", "--"], open: false },
  { name: "rc4-128-perms", args: ["--allow-weak-crypto", "--encrypt", "", "owner-pw", "128", "--use-aes=n", "--print=low", "--modify=annotate", "--"], open: false },
  { name: "aes128-perms", args: ["--encrypt", "", "owner-pw", "128", "--use-aes=y", "--extract=n", "--"], open: false },
];

// R, P and the method of PDF bytes, as qpdf reads them (with the open
// password when `open`), and whether they open without a password.
function encryptionOf(bytes, name, open) {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const password = open ? [`--password=${PASSWORD}`] : [];
  const shown = spawnSync("qpdf", [...password, "--show-encryption", file], { encoding: "utf8" }).stdout;
  const json = JSON.parse(spawnSync("qpdf", [...password, "--json", "--json-key=encrypt", file], { encoding: "utf8" }).stdout);
  const p = json.encrypt.parameters;
  const text = spawnSync("pdftotext", [...(open ? ["-upw", PASSWORD] : []), file, "-"], { encoding: "utf8" }).stdout.trim();
  return {
    encrypted: json.encrypt.encrypted,
    R: Number(/^R = (\d+)/m.exec(shown)?.[1]),
    P: Number(/^P = (-?\d+)/m.exec(shown)?.[1]),
    method: `${p.method} ${p.bits}`,
    needsPassword: spawnSync("qpdf", ["--requires-password", file]).status === 0,
    text,
  };
}

describe("what leaves the machine keeps its protection", () => {
  let driver;
  let standin;
  let keyring;
  let env;
  let vault;
  const x = (...args) => xkeysRunner(env)(...args);
  const { pageText, run, clickText } = stowboxPage(() => driver);
  const dialogText = () => driver.execute("const d = document.querySelector('[role=dialog]'); return d ? d.textContent : null;");
  const activeName = () => driver.execute("const t = window.__qvController.activeTab(); return t ? t.name : null;");

  // The keep-protected question and the password again, for a file opened with its password.
  const keepProtected = async (row) => {
    if (!row.open) return;
    assert.equal(x("answer", "Password Protection", "Return"), "");
    await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
  };
  const openFile = async (row, path, name) => {
    await driver.execute("window.__qvController.onOpenPath(arguments[0], null); return null;", [path]);
    if (row.open) {
      await waitFor("the password prompt", async () => /is password protected/.test((await dialogText()) ?? ""));
      await driver.type("[role=dialog] input[type=password]", PASSWORD + "\uE007");
    }
    await waitFor(`the tab ${name}`, async () => (await activeName()) === name);
  };
  const storedAs = (name) => [...vault.files.values()].find((f) => f.name === name);
  const pressInBuilder = (text) =>
    driver.execute(
      "const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === arguments[0]); if (!b || b.disabled) return false; b.click(); return true;",
      [text],
    );

  before(async () => {
    const { cert, key } = makeTestCertificate(work);
    standin = await startStandin({ cert, key, tokenPrefix: "qvk_" });
    vault = standin.state.vault;
    standin.state.users.set(TOKEN, { email: "ann@example.test", name: "Ann Example", id: "acc-1" });
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([612, 792]).drawText("Protected terms", { x: 72, y: 700, size: 24, font });
    const plain = join(work, "plain.pdf");
    writeFileSync(plain, await doc.save());
    for (const row of ROWS) {
      const made = spawnSync("qpdf", [...row.args, plain, join(work, `${row.name}.pdf`)], { encoding: "utf8" });
      assert.equal(made.status, 0, made.stderr);
    }
    env = { ...setup.env, ...standin.env };
    keyring = startKeyring(env);
    await storeSecret(env, { service: "com.quorvane.pdfeditor", account: "api-token" }, "Quorvane access token", TOKEN);
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__qvController && !!document.querySelector('.shell');"));
    await waitFor("signed in", () => driver.execute("return document.querySelector('.account-menu > button')?.getAttribute('aria-label') === 'Account — signed in as ann@example.test';"));
  });

  after(async () => {
    if (driver) await driver.close();
    if (standin) await standin.stop();
    if (keyring) keyring.kill();
  });

  const table = {};
  for (const row of ROWS) {
    it(`${row.name}: Save to Stowbox, an e-signature request and a local Save write the same protection; Move to Stowbox sends the file as it is`, async () => {
      const original = join(work, `${row.name}.pdf`);
      const cells = {};
      const source = encryptionOf(readFileSync(original), `${row.name}-source.pdf`, row.open);

      // A local Save of a copy, unedited.
      const local = join(work, `${row.name}-local.pdf`);
      copyFileSync(original, local);
      await openFile(row, local, `${row.name}-local`);
      await run("void c.saveActiveTab(); return true;");
      await keepProtected(row);
      await waitFor("the local save", () => Buffer.compare(readFileSync(local), readFileSync(original)) !== 0);
      cells.localSave = encryptionOf(readFileSync(local), `${row.name}-local-read.pdf`, row.open);

      // Save to Stowbox and an e-signature request, from the original's tab.
      await openFile(row, original, row.name);
      // File ▸ Save as Other ▸ Save to Stowbox…
      assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"), "");
      await keepProtected(row);
      await waitFor("the saved notice", async () => (await pageText()).includes(`Saved "${row.name}" to Stowbox.`));
      cells.saveToStowbox = encryptionOf(storedAs(row.name).bytes, `${row.name}-stowbox.pdf`, row.open);
      vault.files.delete([...vault.files].find(([, f]) => f.name === row.name)[0]);

      await run("c.startEsignatureRequest(); return true;");
      await waitFor("the builder", () => pressInBuilder("Add recipient"));
      await driver.type('input[aria-label="Recipient name"]', "Bo Signer");
      await driver.type('input[aria-label="Recipient email"]', "bo@example.test");
      await waitFor("Specify where to sign", () => pressInBuilder("Specify where to sign"));
      await waitFor("Review & send", () => pressInBuilder("Review & send"));
      const sent = standin.state.esign.sent.length;
      await waitFor("Send", () => pressInBuilder("Send"));
      await keepProtected(row);
      await waitFor("the sent notice", async () => (await pageText()).includes(`${row.name} was sent for signature.`));
      assert.equal(standin.state.esign.sent.length, sent + 1);
      cells.esign = encryptionOf(standin.state.esign.sent.at(-1).bytes, `${row.name}-esign.pdf`, row.open);
      await run("await c.closeTab(c.activeDocId()); return true;");

      // Move to Stowbox from the recent files.
      await run("await c.activateTab('home'); return true;");
      await waitFor("the Recent button", () => clickText(".home-nav", "Recent"));
      await waitFor("the recent row's menu", () =>
        driver.execute(`const b = document.querySelector('[aria-label="More actions for ${row.name}"]'); if (b) b.click(); return !!b;`),
      );
      await waitFor("Move to Stowbox", () => clickText("[role=menuitem]", "Move to Stowbox"));
      await waitFor("the moved notice", async () => (await pageText()).includes(`Moved "${row.name}" to Stowbox.`));
      const moved = storedAs(row.name).bytes;
      assert.deepEqual(moved, readFileSync(original), "moved as the file is on disk");
      cells.moveToStowbox = encryptionOf(moved, `${row.name}-moved.pdf`, row.open);
      table[row.name] = { source, ...cells };

      for (const [path, cell] of Object.entries(cells)) {
        assert.equal(cell.encrypted, true, `${path}: protected`);
        assert.equal(cell.needsPassword, row.open, `${path}: asks for a password to open exactly when the file did`);
        assert.equal(cell.text, "Protected terms", `${path}: its text reads with the password`);
      }
      for (const path of ["saveToStowbox", "esign"]) {
        const { R, P, method } = cells[path];
        assert.deepEqual({ R, P, method }, { R: cells.localSave.R, P: cells.localSave.P, method: cells.localSave.method }, `${path} as the local Save`);
      }
      const { R, P, method } = cells.moveToStowbox;
      assert.deepEqual({ R, P, method }, { R: source.R, P: source.P, method: source.method });
    });
  }

  it("writes the table of what each path wrote", () => {
    writeFileSync(join(outDir, "stowbox-protection-table.json"), JSON.stringify(table, null, 2));
    console.log(
      Object.entries(table)
        .map(([row, cells]) => `${row}: ${Object.entries(cells).map(([p, c]) => `${p} R${c.R} P${c.P} ${c.method}`).join(" | ")}`)
        .join("\n"),
    );
  });
});
