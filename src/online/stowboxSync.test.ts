import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { FakeClock, FakeDisk, FakeStowboxServer, settle } from "../testing/fakeStowbox";
import { versionDigest } from "./pendingMarker";
import { StowboxClient, type CloudFile } from "./stowboxClient";
import { decideVaultOpen, StowboxSync, syncBlocksClose, type CloudTabView, type ConflictChoice, type RemoteState } from "./stowboxSync";
import { syncChipLabel } from "./syncState";

const ACCOUNT = "acct-1";
const CACHE = `/data/vault/${ACCOUNT}/f1.pdf`;
const MARKER = `/data/vault/${ACCOUNT}/f1.pending.json`;
const bytes = (...b: number[]) => new Uint8Array(b);

function world(disk = new FakeDisk(), server = new FakeStowboxServer()) {
  const clock = new FakeClock();
  const tabs = new Map<string, CloudTabView>();
  const choices: ConflictChoice[] = [];
  const seen = { asked: [] as string[], notices: [] as string[], warnings: [] as string[], logs: [] as string[], reloaded: [] as Uint8Array[], local: [] as string[] };
  const client = new StowboxClient(server);
  const sync = new StowboxSync({
    client,
    files: disk,
    cache: disk,
    tabs: {
      find: (id) => tabs.get(id),
      setEtag: (id, etag) => {
        const t = tabs.get(id);
        if (t) t.etag = etag;
      },
    },
    conflict: {
      ask: async (_id, name) => {
        seen.asked.push(name);
        return choices.shift() ?? "cancel";
      },
      reloadTab: async (_id, b) => void seen.reloaded.push(b),
      saveCopy: async () => void seen.notices.push("(save a copy)"),
      notice: (t) => seen.notices.push(t),
      warn: (t) => seen.warnings.push(t),
    },
    log: (m) => seen.logs.push(m),
    timers: clock,
    // The same digest, at once (the platform's runs on a thread of its own).
    digest: async (b) => createHash("sha256").update(b).digest("hex"),
  });
  const ui = {
    knownAccountId: () => ACCOUNT,
    openCloudTab: async (t: { fileId: string; name: string; path: string; etag: string }) =>
      void tabs.set(t.fileId, { name: t.name, path: t.path, etag: t.etag }),
    openLocal: async (p: string) => void seen.local.push(p),
    warn: (t: string) => seen.warnings.push(t),
    refresh: () => seen.notices.push("(refresh)"),
  };
  const listing = (id = "f1"): CloudFile => {
    const f = server.files.get(id)!;
    return { id, name: f.name, sizeBytes: f.bytes.length, modifiedAt: "2026-01-01", etag: f.etag };
  };
  // The shell writes the bytes to the tab's path through the sync, then tells it.
  const save = async (b: Uint8Array, id = "f1") => {
    const tab = tabs.get(id)!;
    await sync.writeCachedCopy(id, ACCOUNT, tab, () => disk.write(tab.path, b));
    sync.afterLocalSave(id, ACCOUNT, tab, b);
    await settle();
  };
  const open = async (id = "f1") => {
    await sync.openVaultFile(listing(id), ui);
    await settle();
  };
  return { disk, server, clock, tabs, choices, seen, sync, ui, save, open, listing };
}

function withFile() {
  const w = world();
  w.server.put("f1", "Lease.pdf", bytes(1));
  return w;
}

describe("a save of a cloud tab", () => {
  it("uploads with the tab's etag after the marker is on disk, then drops the marker", async () => {
    const w = withFile();
    await w.open();
    expect(w.disk.files.get(CACHE)).toEqual(bytes(1));
    const base = w.tabs.get("f1")!.etag;
    let markerAtPut: string | undefined;
    w.server.hold = (r) => {
      if (r.method === "PUT") markerAtPut = w.disk.text(MARKER);
      return false;
    };
    await w.save(bytes(1, 2));
    expect(w.server.puts().map((r) => r.headers["If-Match"])).toEqual([base]);
    // The downloaded version and the one on its way are this machine's own.
    expect(JSON.parse(markerAtPut!)).toEqual({ etag: base, savedAt: w.clock.time, known: [await versionDigest(bytes(1)), await versionDigest(bytes(1, 2))] });
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(1, 2));
    expect(w.sync.state("f1")).toEqual({ kind: "synced", etag: w.server.files.get("f1")!.etag });
    expect(w.tabs.get("f1")!.etag).toBe(w.server.files.get("f1")!.etag);
    expect(w.disk.files.has(MARKER)).toBe(false);
    expect(w.sync.registry.size).toBe(0);
    expect(w.sync.engine.pending()).toEqual([]);
  });

  it("writes the marker before the cached copy is replaced, so a crash right after the replacement still uploads", async () => {
    const w = withFile();
    await w.open();
    const tab = w.tabs.get("f1")!;
    let markerAtReplace: string | undefined;
    await w.sync.writeCachedCopy("f1", ACCOUNT, tab, async () => {
      markerAtReplace = w.disk.text(MARKER);
      await w.disk.write(CACHE, bytes(4, 2));
    });
    expect(JSON.parse(markerAtReplace!)).toEqual({ etag: tab.etag, savedAt: w.clock.time, known: [await versionDigest(bytes(1))] });
    // The program dies here, before it hears of the save.
    w.sync.dispose();
    const after = world(w.disk, w.server);
    await after.open();
    await after.clock.runNext();
    expect(after.server.files.get("f1")!.bytes).toEqual(bytes(4, 2));
    expect(after.disk.files.has(MARKER)).toBe(false);
  });

  it("keeps the marker of a save under way when the upload before it lands", async () => {
    const w = withFile();
    await w.open();
    w.server.hold = (r) => r.method === "PUT";
    await w.save(bytes(2));
    const atReplace = new FakeDisk();
    await w.sync.writeCachedCopy("f1", ACCOUNT, w.tabs.get("f1")!, async () => {
      // The first upload lands while this save is written.
      w.server.hold = undefined;
      w.server.release();
      await settle();
      expect(w.server.files.get("f1")!.bytes).toEqual(bytes(2));
      await w.disk.write(CACHE, bytes(3));
      // The program dies the instant the cached copy is replaced.
      w.sync.dispose();
      for (const [path, b] of w.disk.files) atReplace.files.set(path, b);
    });
    expect(JSON.parse(atReplace.text(MARKER)!).etag).toBe(w.server.files.get("f1")!.etag);
    const after = world(atReplace, w.server);
    await after.open();
    await after.clock.runNext();
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(3));
    expect(atReplace.files.has(MARKER)).toBe(false);
  });

  it("fails the save when the marker cannot be written, and drops an unneeded marker when the save fails", async () => {
    const w = withFile();
    await w.open();
    const tab = w.tabs.get("f1")!;
    w.disk.failWrites = true;
    let wrote = false;
    await expect(w.sync.writeCachedCopy("f1", ACCOUNT, tab, async () => void (wrote = true))).rejects.toThrow("disk full");
    expect(wrote).toBe(false);
    expect(w.disk.files.get(CACHE)).toEqual(bytes(1));
    w.disk.failWrites = false;
    await expect(
      w.sync.writeCachedCopy("f1", ACCOUNT, tab, () => Promise.reject(new Error("no space"))),
    ).rejects.toThrow("no space");
    await settle();
    expect(w.disk.files.has(MARKER)).toBe(false);
    expect(w.server.puts()).toHaveLength(0);
  });

  it("folds a save made during an upload into exactly one follow-up upload, even when the tab closes", async () => {
    const w = withFile();
    await w.open();
    w.server.hold = (r) => r.method === "PUT";
    await w.save(bytes(2));
    expect(syncChipLabel(w.sync.state("f1"))).toBe("Uploading");
    await w.save(bytes(3));
    expect(w.server.puts()).toHaveLength(1);
    // "Close Anyway": the newer bytes now live only in the cached copy.
    w.tabs.delete("f1");
    w.server.hold = undefined;
    w.server.release();
    await settle();
    const puts = w.server.puts();
    expect(puts).toHaveLength(2);
    expect(puts[1].body).toEqual(bytes(3));
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(3));
    expect(w.sync.state("f1").kind).toBe("synced");
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("keeps the marker while a follow-up upload is pending", async () => {
    const w = withFile();
    await w.open();
    let holdPuts = 1;
    w.server.hold = (r) => r.method === "PUT" && holdPuts-- > 0;
    await w.save(bytes(2));
    await w.save(bytes(3));
    w.server.hold = (r) => r.method === "PUT";
    w.server.release();
    await settle();
    // The first upload succeeded; the second waits on the server.
    expect(w.server.puts()).toHaveLength(2);
    expect(JSON.parse(w.disk.text(MARKER)!).etag).toBe(w.server.files.get("f1")!.etag);
    w.server.hold = undefined;
    w.server.release();
    await settle();
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("retries offline uploads after 2, 4 and 8 seconds, and on focus once back online", async () => {
    const w = withFile();
    await w.open();
    w.server.online = false;
    await w.save(bytes(5));
    const putTimes = () => w.server.puts().length;
    expect(putTimes()).toBe(1);
    expect(syncChipLabel(w.sync.state("f1"))).toBe("Queued");
    const waits: number[] = [];
    for (let n = 0; n < 3; n++) {
      waits.push(...w.clock.pendingDelays());
      await w.clock.runNext();
    }
    expect(waits).toEqual([2000, 4000, 8000]);
    expect(putTimes()).toBe(4);
    expect(w.clock.pendingDelays()).toEqual([16000]);
    expect(JSON.parse(w.disk.text(MARKER)!)).toMatchObject({ etag: w.tabs.get("f1")!.etag });
    w.server.online = true;
    w.sync.retryPending();
    await settle();
    expect(w.sync.state("f1").kind).toBe("synced");
    expect(w.clock.pendingDelays()).toEqual([]);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(5));
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("turns any other failure into an error that a focus retries", async () => {
    const w = withFile();
    await w.open();
    w.server.files.delete("f1");
    await w.save(bytes(5));
    expect(w.sync.state("f1")).toEqual({ kind: "error", message: expect.stringContaining("unavailable") });
    expect(w.disk.files.has(MARKER)).toBe(true);
    w.sync.retryPending();
    expect(w.sync.state("f1")).toMatchObject({ kind: "queued", reason: "retry", attempt: 1 });
  });

  it.each(['"v1\n"', '"v1€"'])("says why an etag no header can carry (%j) stops the upload, and uploads once the server names its version otherwise", async (bad) => {
    const w = withFile();
    w.server.files.get("f1")!.etag = bad;
    await w.open();
    const putsBefore = w.server.puts().length;
    await w.save(bytes(5));
    const reason = `Stowbox gave "Lease.pdf" a version tag no request can carry (${JSON.stringify(bad)}); it uploads once Stowbox answers with another.`;
    expect(w.sync.state("f1")).toEqual({ kind: "error", message: reason });
    expect(w.seen.warnings).toEqual([reason]);
    expect(w.server.puts()).toHaveLength(putsBefore);
    // Asked again on focus while the server still says the same: told once.
    w.sync.retryPending();
    await w.clock.runNext();
    expect(w.seen.warnings).toEqual([reason]);
    // The server's next answer names the same version with a tag that can be sent.
    w.server.files.get("f1")!.etag = '"v2"';
    w.sync.retryPending();
    await w.clock.runNext();
    expect(w.server.puts().map((r) => r.headers["If-Match"])).toEqual(['"v2"']);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(5));
    expect(w.sync.state("f1").kind).toBe("synced");
  });

  it("reports a file with nothing to upload as an error", async () => {
    const w = world();
    w.sync.engine.notify({ type: "save-succeeded-locally", fileId: "ghost" });
    await settle();
    expect(w.sync.state("ghost")).toEqual({
      kind: "error",
      message: "no pending Stowbox upload found for file ghost (no open tab, no pending-marker registry entry)",
    });
  });

  it("does nothing after dispose", async () => {
    const w = withFile();
    await w.open();
    w.server.hold = (r) => r.method === "PUT";
    await w.save(bytes(2));
    w.sync.dispose();
    w.server.release();
    await settle();
    expect(w.sync.state("f1").kind).toBe("uploading");
    w.sync.engine.notify({ type: "retry-due", fileId: "f1" });
    expect(w.server.puts()).toHaveLength(1);
  });
});

describe("a conflict (412)", () => {
  async function inConflict(...choices: ConflictChoice[]) {
    const w = withFile();
    await w.open();
    w.server.touch("f1", bytes(7, 7));
    w.choices.push(...choices);
    await w.save(bytes(4));
    await w.clock.runNext();
    return w;
  }

  it.each<[string, ConflictChoice[], string, Uint8Array, string[]]>([
    ["Keep mine uploads over theirs with the fresh etag", ["keep-mine"], "synced", bytes(4), ['Kept your version of "Lease.pdf".']],
    ["Keep mine answered 412 three times gives up", ["keep-mine", "keep-mine", "keep-mine"], "conflict", bytes(7, 7), []],
    ["Use theirs takes the server's bytes", ["use-theirs"], "synced", bytes(7, 7), ['Updated "Lease.pdf" from Stowbox.']],
    ["Cancel leaves the conflict", ["cancel"], "conflict", bytes(7, 7), []],
    ["Save a copy leaves the conflict", ["save-copy"], "conflict", bytes(7, 7), ["(save a copy)"]],
  ])("%s", async (label, choices, kind, serverBytes, notices) => {
    const w = withFile();
    await w.open();
    w.server.touch("f1", bytes(7, 7));
    if (label.includes("three times")) {
      // Someone else keeps writing between our metadata read and our upload.
      w.server.hold = (r) => {
        if (r.method === "PUT" && r.headers["If-Match"] === w.server.files.get("f1")!.etag) w.server.touch("f1", bytes(7, 7));
        return false;
      };
    }
    w.choices.push(...choices);
    await w.save(bytes(4));
    expect(w.sync.state("f1").kind).toBe("conflict");
    await w.clock.runNext();
    expect(w.seen.asked).toEqual(choices.map(() => "Lease.pdf"));
    expect(w.sync.state("f1").kind).toBe(kind);
    expect(w.server.files.get("f1")!.bytes).toEqual(serverBytes);
    expect(w.seen.notices).toEqual(notices);
    expect(w.disk.files.has(MARKER)).toBe(kind === "conflict");
    if (kind === "synced") expect(w.tabs.get("f1")!.etag).toBe(w.server.files.get("f1")!.etag);
    if (label.startsWith("Use theirs")) {
      expect(w.seen.reloaded).toEqual([bytes(7, 7)]);
      expect(w.disk.files.get(CACHE)).toEqual(bytes(7, 7));
    }
    expect(w.seen.warnings).toEqual(label.includes("three times") ? ['Couldn\'t resolve the Stowbox conflict for "Lease.pdf". Try again.'] : []);
  });

  it("uploads a save made while Keep mine was uploading, keeping the marker until then", async () => {
    const w = withFile();
    await w.open();
    w.server.touch("f1");
    w.choices.push("keep-mine");
    await w.save(bytes(4));
    // Hold Keep mine's upload (the second PUT) and save again meanwhile.
    w.server.hold = (r) => r.method === "PUT";
    await w.clock.runNext();
    await w.save(bytes(5));
    w.server.hold = (r) => r.method === "PUT" && r.body === w.sync.pendingBytes.get("f1");
    w.server.release();
    await settle();
    expect(w.sync.state("f1").kind).toBe("uploading");
    expect(w.disk.files.has(MARKER)).toBe(true);
    w.server.hold = undefined;
    w.server.release();
    await settle();
    expect(w.server.puts().map((r) => r.body)).toEqual([bytes(4), bytes(4), bytes(5)]);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(5));
    expect(w.sync.state("f1").kind).toBe("synced");
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("settles without asking when the server already holds the bytes (an upload landed, its answer lost)", async () => {
    const w = withFile();
    await w.open();
    w.server.lostAnswers = 1;
    await w.save(bytes(4));
    expect(w.sync.state("f1").kind).toBe("queued");
    await w.clock.runNext();
    expect(w.server.puts()).toHaveLength(2);
    expect(w.seen.asked).toEqual([]);
    expect(w.sync.state("f1")).toEqual({ kind: "synced", etag: w.server.files.get("f1")!.etag });
    expect(w.tabs.get("f1")!.etag).toBe(w.server.files.get("f1")!.etag);
    expect(w.disk.files.has(MARKER)).toBe(false);
    // The next save builds on that etag.
    await w.save(bytes(5));
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(5));
    expect(w.seen.asked).toEqual([]);
  });

  it("uploads a later save over an earlier one that landed with its answer lost, without asking", async () => {
    const w = withFile();
    await w.open();
    w.server.lostAnswers = 1;
    await w.save(bytes(4));
    expect(w.sync.state("f1").kind).toBe("queued");
    // Saved again before the retry: the server holds the first save, not this one.
    await w.save(bytes(6));
    await w.clock.runNext();
    expect(w.seen.asked).toEqual([]);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(6));
    expect(w.sync.state("f1")).toEqual({ kind: "synced", etag: w.server.files.get("f1")!.etag });
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("still asks when the server holds a version this machine never sent", async () => {
    const w = withFile();
    await w.open();
    w.server.lostAnswers = 1;
    await w.save(bytes(4));
    w.server.touch("f1", bytes(7, 7));
    await w.save(bytes(6));
    await w.clock.runNext();
    await w.clock.runNext();
    expect(w.seen.asked).toEqual(["Lease.pdf"]);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(7, 7));
  });

  it("asks again on the next save while in conflict, and uploads nothing meanwhile", async () => {
    const w = await inConflict("cancel");
    const putsBefore = w.server.puts().length;
    w.choices.push("keep-mine");
    await w.save(bytes(8));
    expect(w.server.puts().length).toBe(putsBefore);
    await w.clock.runNext();
    expect(w.seen.asked).toHaveLength(2);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(8));
  });
});

describe("reopening after a restart", () => {
  const marker = (etag: string) => new TextEncoder().encode(JSON.stringify({ etag, savedAt: 1 }));

  // A first run saves and stops before the upload finishes; a second run
  // opens the same file from the list.
  async function restarted(setup: (w: ReturnType<typeof world>) => void = () => undefined) {
    const first = withFile();
    await first.open();
    first.server.hold = (r) => r.method === "PUT";
    await first.save(bytes(1, 9));
    first.sync.dispose();
    const w = world(first.disk, first.server);
    w.server.requests.length = 0;
    w.server.hold = undefined;
    const listed = w.listing();
    setup(w);
    await w.sync.openVaultFile(listed, w.ui);
    await settle();
    return w;
  }

  it("resumes an upload cut off by a crash, from the cached copy", async () => {
    const w = await restarted();
    expect(w.server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/vault/files/f1"]);
    await w.clock.runNext();
    expect(w.server.puts()).toHaveLength(1);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(1, 9));
    expect(w.sync.state("f1").kind).toBe("synced");
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it("settles after a crash a save whose upload landed unanswered and a later save, uploading the later one", async () => {
    const first = withFile();
    await first.open();
    first.server.lostAnswers = 1;
    await first.save(bytes(4));
    const landedUnanswered = first.server.files.get("f1")!.etag;
    // The retry waits; a second save; the program dies before either reaches the server.
    first.server.hold = (r) => r.method === "PUT";
    await first.save(bytes(6));
    first.sync.dispose();
    expect(first.server.files.get("f1")!.bytes).toEqual(bytes(4));
    const w = world(first.disk, first.server);
    w.server.hold = undefined;
    await w.open();
    await w.clock.runNext();
    expect(w.seen.asked).toEqual([]);
    expect(w.server.files.get("f1")!.bytes).toEqual(bytes(6));
    expect(w.server.puts().at(-1)!.headers["If-Match"]).toBe(landedUnanswered);
    expect(w.sync.state("f1")).toEqual({ kind: "synced", etag: w.server.files.get("f1")!.etag });
    expect(w.tabs.get("f1")!.etag).toBe(w.server.files.get("f1")!.etag);
    expect(w.disk.files.has(MARKER)).toBe(false);
  });

  it.each<[string, (w: ReturnType<typeof world>) => void, string, string[]]>([
    ["the server changed meanwhile: conflict", (w) => void w.server.touch("f1"), "conflict", []],
    ["the marker is corrupt: conflict", (w) => void w.disk.files.set(MARKER, bytes(123)), "conflict", []],
    ["the marker lacks savedAt: conflict", (w) => void w.disk.files.set(MARKER, new TextEncoder().encode('{"etag":"x"}')), "conflict", []],
    ["the server is unreachable: queued", (w) => void (w.server.online = false), "queued", []],
    ["the upload landed before the stop: synced", (w) => void w.server.touch("f1", bytes(1, 9)), "synced", []],
    [
      "the file was deleted on the server: opened as a local file",
      (w) => void w.server.files.delete("f1"),
      "synced",
      ["That document was deleted from Stowbox — your local copy is still open."],
    ],
  ])("%s", async (label, setup, kind, warnings) => {
    const w = await restarted(setup);
    if (label.includes("landed")) {
      await w.clock.runNext();
      expect(w.seen.asked).toEqual([]);
      expect(w.server.puts()).toEqual([]);
      expect(w.tabs.get("f1")!.etag).toBe(w.server.files.get("f1")!.etag);
    }
    expect(w.seen.local).toEqual(warnings.length ? [CACHE] : []);
    expect(w.disk.files.has(MARKER)).toBe(kind !== "synced");
    expect(w.sync.state("f1").kind).toBe(kind);
    expect(w.seen.warnings).toEqual(warnings);
    expect(w.disk.files.get(CACHE)).toEqual(bytes(1, 9));
    if (kind === "conflict") {
      await w.clock.runNext();
      expect(w.seen.asked).toEqual(["Lease.pdf"]);
    }
  });

  it("downloads when the cached copy is gone, dropping the stale marker", async () => {
    const disk = new FakeDisk();
    disk.files.set(MARKER, marker('"old"'));
    const w = world(disk);
    w.server.put("f1", "Lease.pdf", bytes(6));
    await w.open();
    expect(disk.files.get(CACHE)).toEqual(bytes(6));
    expect(disk.files.has(MARKER)).toBe(false);
    expect(w.tabs.get("f1")!.etag).toBe(w.listing().etag);
  });

  it("keeps the cached copy when the server answers something other than a PDF", async () => {
    const disk = new FakeDisk();
    disk.pdfOnly = true;
    const cached = new TextEncoder().encode("%PDF-1.7 cached");
    disk.files.set(CACHE, cached);
    const w = world(disk);
    w.server.put("f1", "Lease.pdf", new TextEncoder().encode("<!doctype html><p>Sign in</p>"));
    await w.open();
    expect(disk.files.get(CACHE)).toBe(cached);
    expect(w.tabs.size).toBe(0);
    expect(w.seen.warnings).toEqual(['Couldn\'t open "Lease.pdf". Try again.']);
    expect(w.seen.logs).toEqual(["open vault file failed"]);
  });

  it("keeps the cached copy when the content answer stops short of the file's size", async () => {
    const disk = new FakeDisk();
    const cached = new TextEncoder().encode("%PDF-1.7 cached");
    disk.files.set(CACHE, cached);
    const w = world(disk);
    w.server.put("f1", "Lease.pdf", new TextEncoder().encode("%PDF-1.7 whole file"));
    w.server.cutContent = true;
    await w.open();
    expect(disk.files.get(CACHE)).toBe(cached);
    expect(w.tabs.size).toBe(0);
    expect(w.seen.warnings).toEqual(['Couldn\'t open "Lease.pdf". Try again.']);
  });

  it("fetches the account from the quota when it is not known yet", async () => {
    const w = withFile();
    await w.sync.openVaultFile(w.listing(), { ...w.ui, knownAccountId: () => undefined });
    expect(w.server.requests[0].path).toBe("/api/vault/quota");
    expect(w.disk.files.has(CACHE)).toBe(true);
    w.server.online = false;
    await w.sync.openVaultFile(w.listing(), { ...w.ui, knownAccountId: () => undefined });
    expect(w.seen.warnings).toEqual(['Couldn\'t open "Lease.pdf". Try again.']);
  });
});

describe("decideVaultOpen", () => {
  const ok = { status: "ok", marker: { etag: "e1", savedAt: 1 } } as const;
  const corrupt = { status: "corrupt" } as const;
  const etag = (e: string): RemoteState => ({ kind: "etag", etag: e });
  it.each<[string, boolean, typeof ok | typeof corrupt, RemoteState, unknown]>([
    ["no cached copy wins over everything", false, corrupt, { kind: "missing" }, { action: "download" }],
    ["a corrupt marker wins over a missing remote", true, corrupt, { kind: "missing" }, { action: "open-local-conflict" }],
    ["a missing remote", true, ok, { kind: "missing" }, { action: "open-local-orphaned" }],
    ["an unreachable remote", true, ok, { kind: "unreachable" }, { action: "open-local", retry: "offline" }],
    ["the same etag", true, ok, etag("e1"), { action: "open-local", retry: "immediate" }],
    ["another etag", true, ok, etag("e2"), { action: "open-local-conflict", etag: "e1" }],
  ])("%s", (_label, cached, m, remote, expected) => {
    expect(decideVaultOpen(cached, m, remote)).toEqual(expected);
  });
});

it("asks before closing a tab that is uploading, queued or in conflict", () => {
  expect(
    (["synced", "uploading", "queued", "conflict", "error"] as const).map((kind) =>
      syncBlocksClose({ kind, etag: "", attempt: 1, reason: "offline", nextAttemptAt: 0, localBytesPending: true, message: "" } as never),
    ),
  ).toEqual([false, true, true, true, false]);
});
