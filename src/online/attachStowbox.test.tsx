import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AppController } from "../controller/controller";
import { installAppBridge, type AppBridge } from "../testing/appBridge";
import { FakeStowboxServer, StowboxPerToken } from "../testing/fakeStowbox";
import { makePdf } from "../testing/pdfs";
import { attachStowbox, CONFLICT_SLOT, unlinkedNotice, type StowboxArea } from "./attachStowbox";
import type { ConflictChoice } from "./stowboxSync";
import { AccountBinding } from "./ownership";

let bridge: AppBridge;
let server: FakeStowboxServer;
let controller: AppController;
let area: StowboxArea;

const cachePath = (fileId: string, accountId = "acct-1") => `/cache/vault/${accountId}/${fileId}.pdf`;

beforeEach(async () => {
  bridge = installAppBridge();
  Object.assign(bridge.handlers, {
    vault_cache_path: (a: Record<string, unknown>) => cachePath(a.fileId as string, a.accountId as string),
    // The back end opens content before it stores it; here a PDF header stands for that.
    store_vault_file: (a: Record<string, unknown>) => {
      const path = cachePath(a.fileId as string, a.accountId as string);
      const bytes = a.bytes as Uint8Array;
      if (a.kind === "content" && new TextDecoder().decode(bytes.subarray(0, 5)) !== "%PDF-") {
        return Promise.reject("Stowbox answered something other than a PDF: could not open PDF");
      }
      bridge.files.set(a.kind === "pending" ? path.replace(/\.pdf$/, ".pending.json") : path, bytes);
    },
    remove_vault_cache_file: (a: Record<string, unknown>) => {
      const path = cachePath(a.fileId as string, a.accountId as string);
      bridge.files.delete(a.kind === "pending" ? path.replace(/\.pdf$/, ".pending.json") : path);
    },
  });
  server = new FakeStowboxServer();
  server.put("f1", "Lease.pdf", await makePdf({ pages: 2 }));
  controller = new AppController();
  area = attachStowbox(controller, { port: server, probeCapability: async () => true, checkCapability: async () => true, session: () => ({ status: "disconnected" }), signIn() {}, revalidate() {}, openPricing() {}, binding: new AccountBinding(), readToken: async () => "qvk_ann" });
  area.sessionChanged({ status: "connected", user: { email: "ann@example.test" } });
  render(<Panel />);
  await screen.findByText("Lease.pdf");
});

afterEach(() => {
  cleanup();
  area.dispose();
  controller.dispose();
  bridge.uninstall();
});

function Panel() {
  return <>{area.panel()}</>;
}

const cloudTabs = () => controller.tabsState.tabs.filter((t) => t.vault);
const chip = () => screen.getByRole("table", { name: "Stowbox" }).querySelector<HTMLTableRowElement>("tbody tr")!.cells[3].textContent;

// Two accounts with one store each, B's holding a file of A's file's id;
// A is signed in with Lease.pdf open in a tab.
async function twoAccounts() {
  cleanup();
  area.dispose();
  controller.dispose();
  const stores = { a: new FakeStowboxServer(), b: new FakeStowboxServer() };
  stores.a.accountId = "acct-a";
  stores.b.accountId = "acct-b";
  stores.a.put("f1", "Lease.pdf", await makePdf({ pages: 2 }));
  // B's store holds a file of the same id.
  const theirs = await makePdf({ pages: 1 });
  stores.b.put("f1", "Notes.pdf", theirs);
  const port = new StowboxPerToken(new Map([["qvk_a", stores.a], ["qvk_b", stores.b]]));
  let keychain = "qvk_a";
  controller = new AppController();
  area = attachStowbox(controller, {
    port,
    probeCapability: async () => true,
    checkCapability: async () => true,
    session: () => ({ status: "connected", user: {} }),
    signIn() {},
    revalidate() {},
    openPricing() {},
    binding: new AccountBinding(),
    readToken: async () => keychain,
  });
  const signIn = async (token: string) => {
    keychain = token;
    area.sessionChanged({ status: "validating" });
    area.sessionChanged({ status: "connected", user: {} });
  };
  area.sessionChanged({ status: "connected", user: {} });
  render(<Panel />);
  fireEvent.click(await screen.findByText("Lease.pdf"));
  await waitFor(() => expect(cloudTabs()).toHaveLength(1));
  const rotateAndSave = (docId: number) =>
    act(async () => {
      await controller.pipeline.applyOrganizeOps(docId, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
      await controller.activateTab(docId);
      await controller.saveActiveTab();
    });
  const signOut = () => {
    area.signingOut();
    area.sessionChanged({ status: "disconnected" });
  };
  return { stores, port, theirs, signIn, signOut, rotateAndSave, docA: cloudTabs()[0].docId };
}

describe("Stowbox in the window", () => {
  it("opens a cloud file into one tab, and opening it again switches back to that tab", async () => {
    fireEvent.click(screen.getByText("Lease.pdf"));
    await waitFor(() => expect(cloudTabs()).toHaveLength(1));
    expect(cloudTabs()[0]).toMatchObject({ name: "Lease.pdf", path: cachePath("f1"), dirty: false, vault: { fileId: "f1" } });
    await act(() => controller.activateTab("home"));
    fireEvent.click(screen.getByText("Lease.pdf"));
    await waitFor(() => expect(controller.activeTab()?.vault?.fileId).toBe("f1"));
    expect(cloudTabs()).toHaveLength(1);
    expect(server.requests.filter((r) => r.path.endsWith("/content"))).toHaveLength(1);
  });

  it("keeps the cached copy and opens nothing when the server answers a page instead of the PDF", async () => {
    const cached = await makePdf({ pages: 1 });
    bridge.files.set(cachePath("f1"), cached);
    server.files.get("f1")!.bytes = new TextEncoder().encode("<!doctype html><p>Please sign in</p>");
    fireEvent.click(screen.getByText("Lease.pdf"));
    await waitFor(() => expect(controller.getSnapshot().notices.notice).toMatchObject({ tone: "warning", message: 'Couldn\'t open "Lease.pdf". Try again.' }));
    expect(bridge.files.get(cachePath("f1"))).toBe(cached);
    expect(cloudTabs()).toHaveLength(0);
  });

  it("shows a probe that failed for another reason than the feature's absence as the list's problem, and Refresh probes again", async () => {
    cleanup();
    area.dispose();
    controller.dispose();
    controller = new AppController();
    let probes = 0;
    const answers: (() => Promise<boolean>)[] = [() => Promise.reject(new Error("timed out")), () => Promise.reject(new Error("offline")), async () => true];
    area = attachStowbox(controller, {
      port: server,
      probeCapability: async () => false,
      checkCapability: () => (probes++, answers.shift()!()),
      session: () => ({ status: "connected", user: { email: "ann@example.test" } }),
      signIn() {},
      revalidate() {},
      openPricing() {},
      binding: new AccountBinding(),
      readToken: async () => "qvk_ann",
    });
    area.sessionChanged({ status: "unverified" });
    render(<Panel />);
    await screen.findByText(/Couldn’t refresh your Stowbox\. Try again\./);
    expect(screen.queryByText(/isn't live yet/)).toBeNull();
    expect(screen.queryByText(/No documents in your Stowbox yet/)).toBeNull();
    for (const expected of [2, 3]) {
      fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
      await waitFor(() => expect(probes).toBe(expected));
    }
    await screen.findByText("Lease.pdf");
    expect(screen.queryByText(/Couldn’t refresh your Stowbox/)).toBeNull();
  });

  it("queues the upload of a save made offline, and the window's focus retries it", async () => {
    fireEvent.click(screen.getByText("Lease.pdf"));
    await waitFor(() => expect(cloudTabs()).toHaveLength(1));
    const docId = cloudTabs()[0].docId;
    server.online = false;
    await act(async () => {
      await controller.pipeline.applyOrganizeOps(docId, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
      await controller.saveActiveTab();
    });
    await waitFor(() => expect(chip()).toBe("Queued"));
    expect(bridge.files.has(cachePath("f1").replace(/\.pdf$/, ".pending.json"))).toBe(true);

    server.online = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(chip()).toBe("Synced"));
    expect(server.files.get("f1")!.bytes).toEqual(bridge.files.get(cachePath("f1")));
    expect(cloudTabs()[0].vault?.etag).toBe(server.files.get("f1")!.etag);
    await waitFor(() => expect(bridge.files.has(cachePath("f1").replace(/\.pdf$/, ".pending.json"))).toBe(false));
  });

  it("never sends one account's documents with another's token, and takes them up again when that account signs in", async () => {
    const { stores, port, theirs, signIn, signOut, rotateAndSave, docA } = await twoAccounts();
    stores.a.online = false;
    await rotateAndSave(docA);
    await waitFor(() => expect(chip()).toBe("Queued"));

    // A signs out, B signs in; the window's focus comes and goes.
    const sentBefore = port.sent.length;
    signOut();
    await signIn("qvk_b");
    await screen.findByText("Notes.pdf");
    expect(controller.tab(docA)?.vault).toMatchObject({ accountId: "acct-a", unlinked: true });
    expect(controller.getSnapshot().notices.notice?.message).toBe(unlinkedNotice(1));
    stores.a.online = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(chip()).toBe("Synced");
    // A save of A's tab waits; B opens its own file of that id into a tab of its own.
    await rotateAndSave(docA);
    await act(() => controller.activateTab("home"));
    fireEvent.click(screen.getByText("Notes.pdf"));
    await waitFor(() => expect(cloudTabs()).toHaveLength(2));
    expect(controller.activeTab()?.vault).toMatchObject({ fileId: "f1", accountId: "acct-b" });
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    // Nothing of A's went out meanwhile: B's token only listed and fetched B's files.
    const meanwhile = port.sent.slice(sentBefore);
    expect(meanwhile.filter((r) => r.method !== "GET" || r.bearer !== "qvk_b")).toEqual([]);
    expect(stores.b.files.get("f1")!.bytes).toBe(theirs);

    // A signs in again: its own upload goes out, with its own token.
    area.signingOut();
    await signIn("qvk_a");
    await waitFor(() => expect(stores.a.files.get("f1")!.bytes).toEqual(bridge.files.get(cachePath("f1", "acct-a"))));
    expect(port.sent.slice(sentBefore).filter((r) => r.method === "PUT").map((r) => r.bearer)).toEqual(["qvk_a"]);
    expect(controller.tab(docA)?.vault).toEqual({ fileId: "f1", etag: stores.a.files.get("f1")!.etag, accountId: "acct-a" });
    expect(stores.b.files.get("f1")!.bytes).toBe(theirs);
  });

  it("asks about one account's conflict only while that account is signed in, and Keep mine goes to its own store", async () => {
    const { stores, port, theirs, signIn, signOut, rotateAndSave, docA } = await twoAccounts();
    const question = () => controller.dialogSlot<{ fileId: string; accountId: string }, ConflictChoice>(CONFLICT_SLOT).current;
    // A's file changes elsewhere while A's save waits offline; the upload then meets it.
    stores.a.online = false;
    await rotateAndSave(docA);
    await waitFor(() => expect(chip()).toBe("Queued"));
    const elsewhere = await makePdf({ pages: 3 });
    stores.a.put("f1", "Lease.pdf", elsewhere);
    stores.a.online = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(question()).toMatchObject({ fileId: "f1", accountId: "acct-a" }));

    // A signs out with the question open; under B nothing asks and nothing goes out.
    const sentBefore = port.sent.length;
    signOut();
    expect(question()).toBeNull();
    await signIn("qvk_b");
    await screen.findByText("Notes.pdf");
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(question()).toBeNull();
    expect(port.sent.slice(sentBefore).filter((r) => r.method !== "GET" || r.bearer !== "qvk_b")).toEqual([]);

    // A signs in: asked again, and Keep mine overwrites A's copy only.
    area.signingOut();
    await signIn("qvk_a");
    await waitFor(() => expect(question()).toMatchObject({ fileId: "f1", accountId: "acct-a" }));
    act(() => controller.dialogSlot<object, ConflictChoice>(CONFLICT_SLOT).resolve("keep-mine"));
    await waitFor(() => expect(stores.a.files.get("f1")!.bytes).toEqual(bridge.files.get(cachePath("f1", "acct-a"))));
    expect(port.sent.slice(sentBefore).filter((r) => r.method === "PUT").map((r) => r.bearer)).toEqual(["qvk_a"]);
    expect(stores.b.files.get("f1")!.bytes).toBe(theirs);
  });
});
