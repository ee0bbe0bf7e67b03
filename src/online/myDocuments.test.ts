import { describe, expect, it } from "vitest";
import { apiError } from "../testing/fakeStowbox";
import { addRecipient, newDraft, updateRecipient } from "./esignDraft";
import { EsignClient, type Envelope } from "./esignRequest";
import { sendDraft, sendFailure } from "./esignSend";
import { DocumentLibrary, LibraryRegistry, type LibraryEntry } from "./library";
import { probeOrFalse, refreshButton, refreshEnvelopes, statusCell, type StatusContext } from "./myDocuments";

const esign: LibraryEntry = { id: "l1", title: "Lease", source: "esign", path: "/d/lease.pdf", envelopeId: "env-1", savedAt: 1 };
const envelopes = new Map<string, Envelope>([["env-1", { id: "env-1", status: "signed" }]]);
const ctx = (over: Partial<StatusContext> = {}): StatusContext => ({ signedIn: true, capability: true, envelopes, ...over });

describe("statusCell", () => {
  it.each<[string, LibraryEntry, StatusContext, ReturnType<typeof statusCell>]>([
    ["a wizard entry", { ...esign, source: "wizard" }, ctx(), { text: "—" }],
    ["an entry without an envelope", { ...esign, envelopeId: undefined }, ctx(), { text: "—" }],
    ["signed out", esign, ctx({ signedIn: false }), { text: "Sign in to see status" }],
    ["capability unknown", esign, ctx({ capability: undefined }), { text: "—", tooltip: "Checking status availability…" }],
    ["capability off", esign, ctx({ capability: false }), { text: "—", tooltip: "Status tracking isn't available yet." }],
    ["an envelope in the list", esign, ctx(), { text: "Signed", chip: true }],
    ["an envelope missing from the list", { ...esign, envelopeId: "env-2" }, ctx(), { text: "Sent", chip: true }],
  ])("%s", (_label, entry, c, cell) => {
    expect(statusCell(entry, c)).toEqual(cell);
  });
});

it.each<[boolean, boolean | undefined, boolean, string]>([
  [false, true, false, "Sign in to refresh signature status"],
  [true, undefined, false, "Status tracking isn't available yet"],
  [true, false, false, "Status tracking isn't available yet"],
  [true, true, true, "Refresh signature status"],
])("refresh button signed in %s, capability %s", (signedIn, capability, enabled, tooltip) => {
  expect(refreshButton(signedIn, capability)).toEqual({ enabled, tooltip });
});

function clientAnswering(answer: () => unknown) {
  return new EsignClient({
    docFetch: async () => answer(),
    docFetchBytes: async () => new Uint8Array(),
  });
}

describe("refreshing the envelope status", () => {
  it.each<[string, () => unknown, unknown, string[]]>([
    ["a list", () => [{ id: "env-1", status: "viewed" }], { kind: "ok", envelopes: new Map([["env-1", { id: "env-1", status: "viewed" }]]) }, []],
    ["unavailable", () => { throw apiError("unavailable", 404); }, { kind: "capability-off" }, []],
    ["unauthorized", () => { throw apiError("unauthorized", 401); }, { kind: "expired", message: "Your session has expired. Sign in again to refresh signature status." }, []],
    ["a server error", () => { throw apiError("http", 500); }, { kind: "failed", message: "Couldn’t refresh signature status. Try again." }, ["listEnvelopes failed"]],
  ])("%s", async (_label, answer, outcome, logged) => {
    const logs: string[] = [];
    expect(await refreshEnvelopes(clientAnswering(answer), (m) => logs.push(m))).toEqual(outcome);
    expect(logs).toEqual(logged);
  });

  it("counts a probe that throws as not available", async () => {
    const logs: string[] = [];
    expect(await probeOrFalse(async () => { throw new Error("x"); }, (m) => logs.push(m))).toBe(false);
    expect(await probeOrFalse(async () => true, (m) => logs.push(m))).toBe(true);
    expect(logs).toEqual(["probeEsignCapability failed unexpectedly"]);
  });
});

describe("sending a draft", () => {
  const draft = updateRecipient(addRecipient(newDraft("Lease")), "r-1", { name: "Ann", email: "ann@x.io" });
  const target = { documentId: 4, title: "Lease", bytes: new Uint8Array([1]), path: "/d/lease.pdf", bookmark: "bm" };

  function storage() {
    const items = new Map<string, string>();
    return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  }

  it("records the envelope on the tab's existing library entry and answers the notice", async () => {
    const registry = new LibraryRegistry(new DocumentLibrary(storage(), () => "lib-1"));
    registry.registerLibraryEntry(4, { title: "Lease", source: "wizard", path: null }, 10);
    const result = await sendDraft(clientAnswering(() => ({ envelopeId: "env-7" })), registry, draft, target);
    expect(result).toEqual({ ok: true, notice: "Lease was sent for signature." });
    expect(registry.library.read()).toEqual([
      { id: "lib-1", title: "Lease", source: "wizard", path: "/d/lease.pdf", envelopeId: "env-7", bookmark: "bm", savedAt: 10 },
    ]);
  });

  it.each<[string, unknown, string, string]>([
    ["401", apiError("unauthorized", 401), "expired", "Your sign-in expired. Sign in again, then hit Send — everything you prepared is still here."],
    ["403", apiError("http", 403), "plan", "Sending e-signature requests is part of the Quorvane plan. Upgrade to send this request — it stays prepared while you do."],
    ["404", apiError("unavailable", 404), "unavailable", "Quorvane's e-sign service isn't reachable right now. Your request is still prepared — try again in a moment."],
    ["an unknown failure", new Error("boom"), "other", "Couldn't send the signature request. Please try again."],
  ])("shows %s and records nothing", async (_label, error, kind, message) => {
    const registry = new LibraryRegistry(new DocumentLibrary(storage()));
    const result = await sendDraft(clientAnswering(() => { throw error; }), registry, draft, target);
    expect(result).toEqual({ ok: false, failure: { kind, message } });
    expect(sendFailure(error)).toEqual({ kind, message });
    expect(registry.library.read()).toEqual([]);
  });
});
