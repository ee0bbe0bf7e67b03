import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSyncExternalStore } from "react";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { AppController } from "../controller/controller";
import type { DialogRequest } from "../controller/dialogRequest";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { apiError } from "../testing/fakeStowbox";
import { makePdf } from "../testing/pdfs";
import type { AccountSession } from "./account";
import { attachEsign, ESIGN_SLOT, type EsignArea } from "./attachEsign";
import { LIBRARY_KEY } from "./library";
import { AccountBinding } from "./ownership";
import type { ServiceRequest } from "./servicePort";

const SIGNED_IN: AccountSession = { status: "connected", user: { email: "ann@example.test" } };

let bridge: AppBridge;
let controller: AppController;
let area: EsignArea;
let account: ReturnType<AppController["slice"]>;
let posts: FormData[];
let listAnswer: () => unknown;
let restored: number;
let pdf: Uint8Array;

function memoryStorage(m = new Map<string, string>()) {
  return { map: m, getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}
let storage: ReturnType<typeof memoryStorage>;

function attach() {
  const session = controller.slice<{ session: AccountSession }>("account", { session: SIGNED_IN });
  account = session as unknown as ReturnType<AppController["slice"]>;
  area = attachEsign(controller, {
    port: {
      docFetch: async (_path: string, options?: ServiceRequest) => {
        if (options?.method === "POST") {
          posts.push(options.body as FormData);
          return { envelopeId: `env-${posts.length}` };
        }
        return listAnswer();
      },
      docFetchBytes: async () => new Uint8Array(),
    },
    probeCapability: async () => true,
    session: () => session.state.session,
    signIn: () => {},
    restoreSession: () => restored++,
    openPricing: () => {},
    binding: new AccountBinding(),
    storage,
  });
}

const setSession = (session: AccountSession) => act(() => (account as unknown as { set(p: object): void }).set({ session }));

// The builder while it is asked for, and My Documents below it.
function Window() {
  const snap = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const request = snap.dialogs[ESIGN_SLOT];
  const slot = controller.dialogSlot(ESIGN_SLOT) as DialogRequest<object, unknown>;
  return (
    <>
      {request && area.dialogs[ESIGN_SLOT](request, slot)}
      {area.myDocumentsPanel()}
    </>
  );
}

const bytesOf = (blob: Blob) =>
  new Promise<Uint8Array>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.readAsArrayBuffer(blob);
  });
const button = (name: string) => screen.getByRole("button", { name });
const builderOpen = () => screen.queryByRole("dialog", { name: "Request e-signatures" }) !== null;
const rows = () =>
  screen
    .queryAllByRole("row")
    .slice(1)
    .map((r) => within(r).getAllByRole("cell").slice(0, 3).map((c) => c.textContent));

// Recipient, then straight to the last step (no fields placed).
async function prepareAndReview() {
  fireEvent.click(button("Add recipient"));
  fireEvent.change(screen.getByRole("textbox", { name: "Recipient name" }), { target: { value: "Bo" } });
  fireEvent.change(screen.getByRole("textbox", { name: "Recipient email" }), { target: { value: "bo@example.test" } });
  fireEvent.click(button("Specify where to sign"));
  fireEvent.click(button("Review & send"));
  await act(settle);
}

async function openDoc(path = "/docs/A.pdf") {
  await act(() => controller.onOpenPath(path));
  await act(settle);
}

beforeEach(async () => {
  bridge = installAppBridge();
  pdf = await makePdf({ pages: 2 });
  bridge.files.set("/docs/A.pdf", pdf);
  bridge.files.set("/docs/B.pdf", await makePdf({ pages: 1 }));
  controller = new AppController({}, { log: () => {} });
  storage = memoryStorage();
  posts = [];
  listAnswer = () => [];
  restored = 0;
  attach();
});

afterEach(() => {
  cleanup();
  controller.dispose();
  bridge.uninstall();
});

describe("the e-signature request builder in the window", () => {
  it("opens for the active document tab only, one at a time, and marks the shell meanwhile", async () => {
    render(<Window />);
    act(() => controller.startEsignatureRequest());
    expect(builderOpen()).toBe(false);

    await openDoc();
    act(() => controller.startEsignatureRequest());
    expect(builderOpen()).toBe(true);
    expect(screen.getByText("Sending: A")).toBeTruthy();
    expect(controller.getSnapshot().esignOpen).toBe(true);
    const first = controller.getSnapshot().dialogs[ESIGN_SLOT]?.id;
    act(() => controller.startEsignatureRequest());
    expect(controller.getSnapshot().dialogs[ESIGN_SLOT]?.id).toBe(first);

    fireEvent.click(button("Close"));
    await act(settle);
    expect(builderOpen()).toBe(false);
    expect(controller.getSnapshot().esignOpen).toBe(false);
  });

  it("from the Home tab, goes back to the last document shown and opens there", async () => {
    render(<Window />);
    await openDoc("/docs/A.pdf");
    await openDoc("/docs/B.pdf");
    const [a] = controller.tabsState.tabs;
    await act(() => controller.activateTab(a.docId));
    await act(() => controller.activateTab("home"));
    await act(async () => area.requestFromHome());
    await act(settle);
    expect(controller.tabsState.active).toBe(a.docId);
    expect(screen.getByText("Sending: A")).toBeTruthy();
  });

  it("sends the tab's current bytes, records the envelope and lists it with its live status", async () => {
    listAnswer = () => [{ id: "env-1", status: "viewed" }];
    render(<Window />);
    await openDoc();
    act(() => controller.startEsignatureRequest());
    await prepareAndReview();
    fireEvent.click(button("Send"));
    await act(settle);

    expect(posts).toHaveLength(1);
    const file = posts[0].get("file") as File;
    expect(file.name).toBe("A.pdf");
    expect(await bytesOf(file)).toEqual(pdf);
    expect(JSON.parse(posts[0].get("payload") as string)).toEqual({
      recipients: [{ localId: "r-1", name: "Bo", email: "bo@example.test", role: "signer" }],
      subject: "A",
    });
    expect(builderOpen()).toBe(false);
    expect(controller.getSnapshot().notices.notice?.message).toBe("A was sent for signature.");
    expect(JSON.parse(storage.map.get(LIBRARY_KEY)!)).toMatchObject([{ title: "A", source: "esign", path: "/docs/A.pdf", envelopeId: "env-1" }]);

    // The status follows the session: checked again once signed in anew.
    setSession({ status: "disconnected" });
    await act(settle);
    expect(rows()).toEqual([["A", "E-sign", "Sign in to see status"]]);
    setSession(SIGNED_IN);
    await act(settle);
    expect(rows()).toEqual([["A", "E-sign", "Viewed"]]);
  });

  it.each([
    ["a text edit runs", (docId: number) => controller.pipeline.setTextEditBusy(docId, true), "Finishing your text edit. Please try again in a moment."],
    ["the tab was closed", (docId: number) => void controller.closeTab(docId), "This document was closed. Reopen it and try again."],
  ])("refuses to send while %s and keeps the draft", async (_what, change, message) => {
    render(<Window />);
    await openDoc();
    act(() => controller.startEsignatureRequest());
    await prepareAndReview();
    await act(async () => change(controller.tabsState.tabs[0].docId));
    fireEvent.click(button("Send"));
    await act(settle);
    expect(posts).toEqual([]);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByText("Ready to send")).toBeTruthy();
    expect(storage.map.get(LIBRARY_KEY)).toBeUndefined();
  });
});

describe("My Documents and the document library", () => {
  async function sentEntry() {
    storage.setItem(LIBRARY_KEY, JSON.stringify([{ id: "e1", title: "Lease", source: "esign", path: "/docs/A.pdf", envelopeId: "env-1", savedAt: 1 }]));
    controller.dispose();
    controller = new AppController({}, { log: () => {} });
    attach();
    render(<Window />);
    await act(settle);
  }

  it.each([
    // The statuses already known stay; an unavailable service hides them.
    ["an expired session", () => apiError("unauthorized", 401), "Your session has expired. Sign in again to refresh signature status.", 1, "Signed"],
    ["a failure", () => apiError("http", 500), "Couldn’t refresh signature status. Try again.", 0, "Signed"],
    ["an unavailable service", () => apiError("unavailable", 503), null, 0, "—"],
  ])("refreshing after %s", async (_what, error, problem, revalidations, status) => {
    listAnswer = () => [{ id: "env-1", status: "signed" }];
    await sentEntry();
    expect(rows()).toEqual([["Lease", "E-sign", "Signed"]]);
    listAnswer = () => {
      throw error();
    };
    fireEvent.click(button("Refresh"));
    await act(settle);
    expect(screen.queryByRole("alert")?.textContent.replace(/Sign in$/, "").trim() ?? null).toBe(problem);
    expect(restored).toBe(revalidations);
    expect(rows()[0][2]).toBe(status);
  });

  it("keeps a wizard document's entry on its tab's Save As path and drops a removed entry for good", async () => {
    render(<Window />);
    const docId = (await act(() => controller.openBytesTab(pdf, "Rental Lease.pdf")))!;
    act(() => area.registerLibraryEntry(docId, { title: "Rental Lease", source: "wizard", path: null }));
    expect(rows()).toEqual([["Rental Lease Not saved locally", "Wizard", "—"]]);

    bridge.saveAnswers.push("/docs/Lease.pdf");
    await act(() => controller.saveActiveTab());
    await act(settle);
    expect(JSON.parse(storage.map.get(LIBRARY_KEY)!)).toMatchObject([{ title: "Rental Lease", path: "/docs/Lease.pdf", bookmark: "bm:/docs/Lease.pdf" }]);
    expect(rows()).toEqual([["Rental Lease", "Wizard", "—"]]);

    fireEvent.click(button("More actions for Rental Lease"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from list" }));
    expect(rows()).toEqual([]);
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
    // A later registration of the same tab adds a new entry rather than reviving the removed one.
    act(() => area.registerLibraryEntry(docId, { title: "Rental Lease", source: "wizard", path: null }));
    expect(JSON.parse(storage.map.get(LIBRARY_KEY)!)).toHaveLength(1);
  });
});
