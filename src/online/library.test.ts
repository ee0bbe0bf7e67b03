import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { DocumentLibrary, LIBRARY_KEY, LibraryRegistry, newLibraryId, type LibraryEntry } from "./library";

function libraryWith(raw?: string) {
  const storage = new MemoryStorage();
  if (raw !== undefined) storage.items.set(LIBRARY_KEY, raw);
  let n = 0;
  const library = new DocumentLibrary(storage, () => `id-${++n}`);
  return { storage, library, registry: new LibraryRegistry(library) };
}

const good: LibraryEntry = { id: "a", title: "Lease", source: "wizard", path: null, savedAt: 5 };

describe("DocumentLibrary", () => {
  it.each([
    ["missing storage", undefined, []],
    ["unparsable text", "[{", []],
    ["an object, not a list", JSON.stringify(good), []],
    ["a source of upload", JSON.stringify([{ ...good, source: "upload" }, { ...good, id: "b" }]), [{ ...good, id: "b" }]],
    ["the second of two elements with one id", JSON.stringify([good, { ...good, title: "Other" }]), [good]],
    ["a path that is neither text nor null", JSON.stringify([{ ...good, path: 3 }, { ...good, path: undefined }]), []],
    ["a title or id of the wrong type", JSON.stringify([{ ...good, title: 1 }, { ...good, id: 2 }, null, "x"]), []],
    ["optional fields of the wrong type", JSON.stringify([{ ...good, envelopeId: 9 }, { ...good, id: "c", bookmark: false }]), []],
    ["savedAt as text", JSON.stringify([{ ...good, savedAt: "5" }]), []],
    [
      "optional fields of the right type",
      JSON.stringify([{ ...good, source: "esign", path: "/d/x.pdf", envelopeId: "env-1", bookmark: "bm" }]),
      [{ ...good, source: "esign", path: "/d/x.pdf", envelopeId: "env-1", bookmark: "bm" }],
    ],
  ])("reads %s as the well-formed entries", (_label, raw, expected) => {
    expect(libraryWith(raw).library.read()).toEqual(expected);
  });

  it("adds newest first with the time given, and the 51st entry pushes the oldest out", () => {
    const { library } = libraryWith();
    for (let n = 1; n <= 51; n++) library.add({ title: `t${n}`, source: "wizard", path: null }, n * 10);
    const list = library.read();
    expect(list).toHaveLength(50);
    expect(list[0]).toEqual({ id: "id-51", title: "t51", source: "wizard", path: null, savedAt: 510 });
    expect(list.at(-1)?.title).toBe("t2");
  });

  it("updates, sets the path and removes by id, leaving the others alone", () => {
    const { library } = libraryWith(JSON.stringify([good, { ...good, id: "b", bookmark: "old" }]));
    library.update("a", { title: "Renamed", envelopeId: "e" });
    library.setPath("b", "/new.pdf", "bm-new");
    expect(library.read()).toEqual([
      { ...good, title: "Renamed", envelopeId: "e" },
      { ...good, id: "b", path: "/new.pdf", bookmark: "bm-new" },
    ]);
    library.remove("a");
    expect(library.read().map((e) => e.id)).toEqual(["b"]);
  });

  it("ignores a storage that refuses writes", () => {
    const { library, storage } = libraryWith(JSON.stringify([good]));
    storage.refuseWrites = true;
    expect(() => library.add({ title: "x", source: "esign", path: null })).not.toThrow();
    expect(library.read()).toEqual([good]);
  });

  it("makes a UUID where the platform has one, else a lib- id", () => {
    expect(newLibraryId()).toMatch(/^[0-9a-f-]{36}$/);
    const saved = globalThis.crypto.randomUUID;
    try {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: undefined, configurable: true });
      expect(newLibraryId(1234)).toMatch(/^lib-1234-[0-9a-z]+$/);
    } finally {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: saved, configurable: true });
    }
  });
});

describe("LibraryRegistry.registerLibraryEntry", () => {
  it("updates the one entry when a wizard tab is later sent for signature", () => {
    const { library, registry } = libraryWith();
    const id = registry.registerLibraryEntry(7, { title: "Lease", source: "wizard", path: null }, 100);
    registry.registerLibraryEntry(7, { title: "Lease v2", source: "esign", path: "/d/lease.pdf", envelopeId: "env-9", bookmark: "bm" }, 200);
    expect(library.read()).toEqual([
      { id, title: "Lease v2", source: "wizard", path: "/d/lease.pdf", envelopeId: "env-9", bookmark: "bm", savedAt: 100 },
    ]);
  });

  it.each([
    ["a null path keeps path and bookmark", { path: null, bookmark: "ignored" }, { path: "/p.pdf", bookmark: "b1" }],
    ["a new path without a bookmark drops the old bookmark; no envelope keeps the old one", { path: "/q.pdf" }, { path: "/q.pdf" }],
  ])("on a second register %s", (_label, second, expected) => {
    const { library, registry } = libraryWith();
    registry.registerLibraryEntry(1, { title: "T", source: "esign", path: "/p.pdf", bookmark: "b1", envelopeId: "e1" }, 3);
    registry.registerLibraryEntry(1, { title: "T2", source: "esign", ...second });
    expect(library.read()).toEqual([{ id: "id-1", title: "T2", source: "esign", envelopeId: "e1", savedAt: 3, ...expected }]);
  });

  it("keeps separate documents apart and forgets the link when the entry is removed", () => {
    const { library, registry } = libraryWith();
    const a = registry.registerLibraryEntry(1, { title: "A", source: "wizard", path: null });
    registry.registerLibraryEntry(2, { title: "B", source: "wizard", path: null });
    registry.remove(a);
    expect(registry.entryFor(1)).toBeUndefined();
    registry.registerLibraryEntry(1, { title: "A again", source: "wizard", path: null });
    expect(library.read().map((e) => e.title)).toEqual(["A again", "B"]);
  });

  it("adds a fresh entry when the remembered one was pushed out of the list", () => {
    const { library, registry } = libraryWith();
    registry.registerLibraryEntry(1, { title: "Old", source: "wizard", path: null });
    for (let n = 0; n < 50; n++) library.add({ title: `n${n}`, source: "esign", path: null });
    registry.registerLibraryEntry(1, { title: "Old, sent", source: "esign", path: null, envelopeId: "e" });
    expect(library.read()[0]).toEqual(expect.objectContaining({ title: "Old, sent", source: "esign", envelopeId: "e" }));
  });
});
