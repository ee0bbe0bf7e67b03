// End to end: an e-signature request prepared in the builder (opened from
// File ▸ Request e-signatures…) and sent to a stand-in service on 127.0.0.1,
// then followed in My Documents (File ▸ Create ▸ My Documents); the document
// library lists a wizard document and a sent one, opens and removes entries,
// and keeps them across restarts. Run by scripts/e2e.sh (inside
// dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, screenCapturer, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { makeTestCertificate, stageWizardDocument, startStandin } from "./support/standin-service.mjs";
import { startKeyring } from "./support/keyring.mjs";

const setup = testSetup("run-esign-");
const { binary, outDir, work } = setup;
const TITLE = "Quorvane PDF Editor";
const TOKEN = "qvk_esign_test";
const USER = { email: "ann@example.test", name: "Ann Example", id: "acc-1" };

// Two Letter pages; the second holds a form field the builder offers as a
// signature field.
async function makeLease(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const pages = [1, 2].map((n) => {
    const page = doc.addPage([612, 792]);
    page.drawText(`Lease page ${n}`, { x: 72, y: 700, size: 24, font });
    return page;
  });
  doc.getForm().createTextField("Tenant Signature").addToPage(pages[1], { x: 100, y: 150, width: 200, height: 30 });
  writeFileSync(path, await doc.save());
}


describe("e-signature requests and My Documents", () => {
  let driver;
  let standin;
  let keyring;
  let env;
  let x;
  let screen;
  const lease = join(work, "Lease.pdf");

  const js = (script, args) => driver.execute(script, args);
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const tabs = () => js("return window.__qvController.tabsState.tabs.map((t) => t.name);");
  const builder = () => js("const d = document.querySelector('[role=dialog][aria-label=\"Request e-signatures\"]'); return d && d.textContent;");
  // Presses the button with this text (inside root when given).
  const press = (text, root = "body") =>
    js(
      `const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
       if (!b || b.disabled) return false; b.click(); return true;`,
      [text, root],
    );
  const rows = () =>
    js(`const t = document.querySelector('table[aria-label="My Documents"]');
        return t ? [...t.querySelectorAll('tbody tr')].map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent.trim())) : [];`);
  const accountLabel = () => js("const b = document.querySelector('.account-menu > button'); return b && b.getAttribute('aria-label');");

  // Starts the program (again) and waits for its signed-in front end.
  const launch = async () => {
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => js("return !!window.__qvController && document.visibilityState === 'visible';"));
  };
  const signedIn = () => waitFor("the signed-in avatar", async () => (await accountLabel()) === `Account — signed in as ${USER.email}`);
  const showMyDocuments = async () => {
    await js("window.__qvController.activateTab('home'); return null;");
    await waitFor("the My Documents button", () => press("My Documents", ".home-sidebar"));
    await waitFor("My Documents", () => js("return document.querySelector('.home-hero h1')?.textContent === 'My Documents';"));
  };

  before(async () => {
    const { cert, key } = makeTestCertificate(work);
    standin = await startStandin({ cert, key, tokenPrefix: "qvk_" });
    standin.state.users.set(TOKEN, USER);
    env = { ...setup.env, ...standin.env };
    x = xkeysRunner(env);
    screen = screenCapturer(outDir, env);
    keyring = startKeyring(env);
    await new Promise((r) => setTimeout(r, 1000));
    await makeLease(lease);
    driver = await Driver.start({ env });
    await launch();
    // Signed in: the token in the keychain, read at the next start.
    assert.deepEqual(await invoke(driver, "set_api_token", { token: TOKEN }), { ok: null, keys: null });
    await driver.endSession();
    await launch();
    await signedIn();
  });

  after(async () => {
    if (driver) await driver.close();
    if (standin) await standin.stop();
    if (keyring) keyring.kill();
  });

  it("sends a request built in the builder: one signer, a signature field on page 1 and the detected one on page 2", async () => {
    await js("window.__qvController.onOpenPath(arguments[0], null); return null;", [lease]);
    await waitFor("the tab", async () => (await tabs()).includes("Lease"));
    await new Promise((r) => setTimeout(r, 800));

    // File is the second menu; with a clean document its enabled items run
    // Open…, Open Recent, Create, Save As…, Save as Other, Compress a PDF,
    // Export a PDF, Protect Using Password…, Request e-signatures…
    assert.equal(x("key", TITLE, "F10", "Right", ...Array(9).fill("Down")), "");
    await new Promise((r) => setTimeout(r, 400));
    screen("esign-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("the builder", builder);
    assert.ok(await js("return document.querySelector('.shell').classList.contains('shell-esign-open');"));
    assert.match(await builder(), /Sending: Lease/);

    assert.ok(await press("Add recipient"));
    await driver.type('input[aria-label="Recipient name"]', "Bo Signer");
    await driver.type('input[aria-label="Recipient email"]', "bo@example.test");
    await waitFor("Specify where to sign", () => press("Specify where to sign"));
    await waitFor("page 1's image", () => js("return !!document.querySelector('.esign-page[aria-label=\"Page 1\"] img');"));
    await driver.pointerClick('.esign-page[aria-label="Page 1"]');
    await waitFor("the placed field", async () => (await builder()).includes("1 field placed"));
    await waitFor("the detected field", () => press("Place 1 detected field"));
    await waitFor("both fields", async () => (await builder()).includes("2 fields placed"));
    await shot("esign-place-fields.png");
    assert.ok(await press("Review & send"));
    await waitFor("the send step", async () => (await builder()).includes("Ready to send"));
    await shot("esign-send-step.png");
    assert.ok(await press("Send"));

    await waitFor("the sent notice", () => js("return document.body.innerText.includes('Lease was sent for signature.');"));
    assert.equal(await builder(), null);
    assert.ok(!(await js("return document.querySelector('.shell').classList.contains('shell-esign-open');")));

    const posts = standin.state.requests.filter((r) => r.path === "/v1/esign/envelopes" && r.method === "POST");
    assert.deepEqual(posts.map((r) => r.authorization), [`Bearer ${TOKEN}`]);
    const [sent] = standin.state.esign.sent;
    assert.equal(sent.filename, "Lease.pdf");
    assert.equal(sent.type, "application/pdf");
    const copy = join(work, "sent.pdf");
    writeFileSync(copy, sent.bytes);
    const check = spawnSync("qpdf", ["--check", copy], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.equal(spawnSync("qpdf", ["--show-npages", copy], { encoding: "utf8" }).stdout.trim(), "2");
    assert.match(spawnSync("pdftotext", ["-f", "1", "-l", "1", copy, "-"], { encoding: "utf8" }).stdout, /Lease page 1/);

    const { recipients, fields, subject, ...rest } = sent.payload;
    assert.deepEqual(recipients, [{ localId: "r-1", name: "Bo Signer", email: "bo@example.test", role: "signer" }]);
    assert.equal(subject, "Lease");
    // No message and, with one signer, no routing order.
    assert.deepEqual(rest, {});
    assert.equal(fields.length, 2);
    const near = (a, b) => Math.abs(a - b) < 1;
    const [clicked, detected] = fields;
    assert.deepEqual(
      { ...clicked, xPct: undefined, yPct: undefined },
      { id: "f-1", type: "signature", page: 1, widthPct: 22, heightPct: 5, recipientId: "r-1", required: true, xPct: undefined, yPct: undefined },
    );
    // Centred on the click in the middle of the page.
    assert.ok(near(clicked.xPct, 39) && near(clicked.yPct, 47.5), JSON.stringify(clicked));
    // The form field's box, in percent of the page from its top left corner.
    assert.deepEqual({ id: detected.id, type: detected.type, page: detected.page, recipientId: detected.recipientId, required: detected.required },
      { id: "f-2", type: "signature", page: 2, recipientId: "r-1", required: false });
    const box = [detected.xPct, detected.yPct, detected.widthPct, detected.heightPct];
    assert.ok([100 / 612, 612 / 792, 200 / 612, 30 / 792].every((v, i) => near(box[i], v * 100)), JSON.stringify(detected));
  });

  it("opens the builder from the Tools panel's row too, and closes it at once when nothing was entered", async () => {
    await js("window.__qvController.openToolsPanel(); return null;");
    await waitFor("the Tools panel's row", () => press("Request e-signatures", ".tools-panel"));
    await waitFor("the builder", builder);
    await shot("esign-from-tools.png");
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the builder to close", async () => (await builder()) === null);
  });

  it("lists the request in My Documents, from File ▸ Create, with its live status", async () => {
    // Create is the third item of File; its items run PDF from File… to
    // Combine Files… and My Documents (Quorvane) (Clipboard is off with an
    // empty clipboard).
    await js("window.__qvController.probeClipboard(); return null;");
    const clipboardOff = await js("return window.__qvController.getSnapshot().clipboardKind === 'none';");
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Right", ...Array(clipboardOff ? 7 : 8).fill("Down")), "");
    await new Promise((r) => setTimeout(r, 400));
    screen("esign-create-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("My Documents", () => js("return document.querySelector('.home-hero h1')?.textContent === 'My Documents';"));
    await waitFor("the sent request", async () => JSON.stringify(await rows()) === JSON.stringify([["Lease", "E-sign", "Sent"]]));

    standin.state.esign.envelopes[0].status = "signed";
    assert.ok(await press("Refresh", ".my-documents"));
    await waitFor("the signed status", async () => (await rows())[0]?.[2] === "Signed");
    await shot("esign-my-documents.png");
  });

  it("records a wizard document, opens and removes entries, and keeps the list across restarts", async () => {
    assert.deepEqual(await invoke(driver, "open_wizard_window", { url: await stageWizardDocument(standin) }), { ok: null, keys: null });
    await waitFor("the wizard's tab", async () => (await tabs()).includes("Rental Lease.pdf"));

    await driver.endSession();
    await launch();
    await signedIn();
    await showMyDocuments();
    await waitFor("both entries", async () =>
      JSON.stringify(await rows()) === JSON.stringify([["Rental Lease Not saved locally", "Wizard", "—"], ["Lease", "E-sign", "Signed"]]),
    );
    await shot("esign-library.png");

    // A row without a path opens nothing; the sent one opens its file.
    await js("document.querySelector('table[aria-label=\"My Documents\"] tbody tr').click(); return null;");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await tabs(), []);
    await js("document.querySelectorAll('table[aria-label=\"My Documents\"] tbody tr')[1].click(); return null;");
    await waitFor("the opened entry", async () => JSON.stringify(await tabs()) === JSON.stringify(["Lease"]));
    assert.equal(await js("return window.__qvController.activeTab()?.path;"), lease);

    await showMyDocuments();
    await js(
      `document.querySelector('table[aria-label="My Documents"] tbody tr:nth-child(2) .row-menu button').click(); return null;`,
    );
    await waitFor("Remove from list", () => press("Remove from list"));
    await waitFor("one entry left", async () => (await rows()).length === 1);

    await driver.endSession();
    await launch();
    await showMyDocuments();
    await waitFor("the list after a restart", async () => JSON.stringify(await rows()) === JSON.stringify([["Rental Lease Not saved locally", "Wizard", "—"]]));
  });
});
