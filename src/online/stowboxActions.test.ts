import { describe, expect, it } from "vitest";
import { apiError, FakeClock, FakeDisk, FakeStowboxServer } from "../testing/fakeStowbox";
import {
  deleteVaultFile,
  fileNameOf,
  modifiedText,
  moveToStowbox,
  quotaLine,
  refreshVault,
  renameToCommit,
  renameVaultFile,
  saveToStowbox,
  stowboxGate,
  uploadNewVaultFile,
} from "./stowboxActions";
import { StowboxClient, type CloudFile } from "./stowboxClient";
import { StowboxSync } from "./stowboxSync";

function setup() {
  const server = new FakeStowboxServer();
  const client = new StowboxClient(server);
  const disk = new FakeDisk();
  const events: string[] = [];
  const ui = {
    notice: (t: string) => void events.push(`notice: ${t}`),
    warn: (t: string) => void events.push(`warn: ${t}`),
    setStorageFull: (full: boolean) => void events.push(`full: ${full}`),
    refresh: () => void events.push("refresh"),
  };
  const logs: string[] = [];
  const log = (m: string) => void logs.push(m);
  const sync = new StowboxSync({
    client,
    files: disk,
    cache: disk,
    tabs: { find: () => undefined, setEtag: () => undefined },
    conflict: { ask: async () => "cancel", reloadTab: async () => undefined, saveCopy: async () => undefined, notice: () => undefined, warn: () => undefined },
    timers: new FakeClock(),
  });
  return { server, client, disk, events, ui, logs, log, sync };
}

const listed = (s: ReturnType<typeof setup>, id: string): CloudFile => ({ id, ...s.server.files.get(id)!, sizeBytes: 1, modifiedAt: "x" });
const PDF = new Uint8Array([37, 80, 68, 70]);

describe("list operations", () => {
  it("renames and refreshes; a failure warns and logs", async () => {
    const s = setup();
    s.server.put("f1", "a.pdf", PDF);
    await renameVaultFile(s.client, listed(s, "f1"), "b.pdf", s.ui, s.log);
    expect(s.server.requests.at(-1)).toMatchObject({ method: "PATCH", path: "/api/vault/files/f1", body: '{"name":"b.pdf"}' });
    expect(s.server.files.get("f1")!.name).toBe("b.pdf");
    s.server.online = false;
    await renameVaultFile(s.client, listed(s, "f1"), "c.pdf", s.ui, s.log);
    expect(s.events).toEqual(["refresh", 'warn: Couldn\'t rename "b.pdf". Try again.']);
    expect(s.logs).toEqual(["renameVaultFile failed"]);
  });

  it.each([
    ["a changed name", " new.pdf ", "new.pdf"],
    ["the same name", "a.pdf", null],
    ["a blank name", "  ", null],
  ])("commits an inline rename with %s", (_label, edited, commit) => {
    expect(renameToCommit({ id: "1", name: "a.pdf", sizeBytes: 0, modifiedAt: 0, etag: "" }, edited)).toBe(commit);
  });

  it.each([
    ["a file the server has", true],
    ["a file the server no longer has", false],
  ])("deleting %s removes the cached copy and its marker, then refreshes", async (_label, onServer) => {
    const s = setup();
    s.server.put("f1", "a.pdf", PDF);
    const file = listed(s, "f1");
    if (!onServer) s.server.files.delete("f1");
    s.disk.files.set("/data/vault/acct-1/f1.pdf", PDF);
    s.disk.files.set("/data/vault/acct-1/f1.pending.json", PDF);
    s.sync.registry.set("f1", { accountId: "acct-1", cachePath: "/data/vault/acct-1/f1.pdf", etag: "e" });
    await deleteVaultFile(s.client, s.sync, file, "acct-1", s.ui, s.log);
    expect([...s.disk.files.keys()]).toEqual([]);
    expect(s.sync.registry.size).toBe(0);
    expect(s.events).toEqual(["refresh"]);
  });

  it("keeps the cached copy when the delete fails", async () => {
    const s = setup();
    s.server.put("f1", "a.pdf", PDF);
    s.disk.files.set("/data/vault/acct-1/f1.pdf", PDF);
    s.server.online = false;
    await deleteVaultFile(s.client, s.sync, listed(s, "f1"), "acct-1", s.ui, s.log);
    expect(s.disk.files.size).toBe(1);
    expect(s.events).toEqual(['warn: Couldn\'t delete "a.pdf". Try again.']);
    expect(s.logs).toEqual(["deleteVaultFile failed"]);
  });
});

describe("uploads", () => {
  it("uploads a picked PDF under its file name, clearing the full flag", async () => {
    const s = setup();
    await uploadNewVaultFile(s.client, "/home/u/My résumé.pdf", async () => PDF, s.ui, s.log);
    expect(s.server.requests[0].headers["X-Vault-Name"]).toBe("UTF-8''My%20r%C3%A9sum%C3%A9.pdf");
    expect(s.server.files.get("f1")!.bytes).toEqual(PDF);
    expect(s.events).toEqual(["full: false", "refresh"]);
  });

  it.each<[string, () => Promise<Uint8Array>, (s: ReturnType<typeof setup>) => void, string[], string[]]>([
    ["storage full", async () => PDF, (s) => (s.server.hold = () => { throw apiError("http", 413); }), ["full: true"], []],
    ["an unreadable file", async () => { throw new Error("gone"); }, () => undefined, ['warn: Couldn\'t upload "x.pdf". Try again.'], ["uploadNewVaultFile failed"]],
  ])("upload with %s", async (_label, read, arrange, events, logs) => {
    const s = setup();
    arrange(s);
    await uploadNewVaultFile(s.client, "/d/x.pdf", read, s.ui, s.log);
    expect(s.events).toEqual(events);
    expect(s.logs).toEqual(logs);
  });

  it.each<[string, boolean | "413", () => Promise<Uint8Array | null>, string[]]>([
    ["saved, then the list refreshed", true, async () => PDF, ['notice: Saved "Lease.pdf" to Stowbox.', "refresh"]],
    ["storage full", "413", async () => PDF, ["full: true", "warn: You're out of Stowbox storage."]],
    ["offline", false, async () => PDF, ['warn: Couldn\'t save "Lease.pdf" to Stowbox. Try again.']],
    ["the protection question cancelled", true, async () => null, []],
    ["bytes that could not be made", true, async () => { throw new Error("encrypt failed"); }, ['warn: Couldn\'t save "Lease.pdf" to Stowbox. Try again.']],
  ])("Save to Stowbox: %s", async (_label, mode, bytes, events) => {
    const s = setup();
    if (mode === "413") s.server.hold = () => { throw apiError("http", 413); };
    s.server.online = mode !== false;
    const before = s.server.files.size;
    await saveToStowbox(s.client, "Lease.pdf", bytes, s.ui, s.log);
    expect(s.events).toEqual(events);
    expect(s.server.files.size - before).toBe(events.includes("refresh") ? 1 : 0);
  });

  it("moves a recent file: uploads, drops the recent entry, shows Stowbox; a failure keeps the entry", async () => {
    const s = setup();
    const steps: string[] = [];
    const deps = { read: async () => PDF, removeRecent: (p: string) => void steps.push(`remove ${p}`), showStowbox: () => void steps.push("show") };
    await moveToStowbox(s.client, { name: "a.pdf", path: "/d/a.pdf" }, deps, s.ui);
    s.server.online = false;
    await moveToStowbox(s.client, { name: "b.pdf", path: "/d/b.pdf" }, deps, s.ui);
    expect(steps).toEqual(["remove /d/a.pdf", "show"]);
    expect(s.events).toEqual(['notice: Moved "a.pdf" to Stowbox.', "refresh", 'warn: Couldn\'t move "b.pdf" to Stowbox. Try again.']);
  });
});

describe("the panel's figures and gate", () => {
  it.each([
    ["no quota", undefined, null],
    ["a limit of 0", { accountId: "a", usedBytes: 5, limitBytes: 0 }, null],
    ["a quarter used", { accountId: "a", usedBytes: 256 * 1024, limitBytes: 1024 * 1024 }, { text: "256.0 KB of 1.0 MB used", percent: 25 }],
    ["over the limit", { accountId: "a", usedBytes: 3000, limitBytes: 1000 }, { text: "2.9 KB of 1000 B used", percent: 100 }],
  ])("quota line with %s", (_label, q, line) => {
    expect(quotaLine(q)).toEqual(line);
  });

  it("names a picked file by its last path component and shows unparsable dates raw", () => {
    expect([fileNameOf("/a/b/c.pdf"), fileNameOf("c.pdf")]).toEqual(["c.pdf", "c.pdf"]);
    expect(modifiedText("soon")).toBe("soon");
    expect(modifiedText("2026-01-02T03:04:05Z")).toBe(new Date("2026-01-02T03:04:05Z").toLocaleDateString());
  });

  it.each<[string, boolean, () => Promise<boolean>, string | null, string[]]>([
    ["signed out", false, async () => true, "Sign in to Quorvane to use Stowbox.", []],
    ["not live", true, async () => false, "Stowbox isn't live yet.", []],
    ["a failing probe", true, async () => { throw new Error("x"); }, "Stowbox isn't live yet.", ["probeVaultCapability failed"]],
    ["open", true, async () => true, null, []],
  ])("gate when %s", async (_label, signedIn, probe, text, logs) => {
    const seen: string[] = [];
    expect(await stowboxGate(signedIn, probe, (m) => void seen.push(m))).toBe(text);
    expect(seen).toEqual(logs);
  });

  it.each<[string, (s: ReturnType<typeof setup>) => void, string]>([
    ["ok", () => undefined, "ok"],
    ["404", (s) => (s.server.hold = () => { throw apiError("unavailable", 404); }), "capability-off"],
    ["401", (s) => (s.server.hold = () => { throw apiError("unauthorized", 401); }), "expired"],
    ["offline", (s) => (s.server.online = false), "failed"],
  ])("refresh answered %s", async (_label, arrange, kind) => {
    const s = setup();
    arrange(s);
    expect((await refreshVault(s.client)).kind).toBe(kind);
  });
});
