import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { LocalRecentFiles, RECENTS_KEY } from "./recentFiles";
import { relativeTimeText } from "./relativeTime";

function storeWith(raw?: string) {
  const storage = new MemoryStorage();
  if (raw !== undefined) storage.items.set(RECENTS_KEY, raw);
  return { storage, store: new LocalRecentFiles(storage) };
}

const file = (n: number) => ({ path: `/docs/f${n}.pdf`, name: `f${n}`, pageCount: n });

describe("LocalRecentFiles", () => {
  it("keeps the newest twelve, newest first; recording a path again moves it to the front with the new time", () => {
    const { store } = storeWith();
    for (let n = 1; n <= 13; n++) store.record(file(n), n * 100);
    const paths = store.list().map((e) => e.path);
    expect(paths).toHaveLength(12);
    expect(paths[0]).toBe("/docs/f13.pdf");
    expect(paths).not.toContain("/docs/f1.pdf");

    store.record({ ...file(5), pageCount: 9 }, 5000);
    const list = store.list();
    expect(list).toHaveLength(12);
    expect(list[0]).toEqual({ path: "/docs/f5.pdf", name: "f5", pageCount: 9, openedAt: 5000 });
    expect(list.filter((e) => e.path === "/docs/f5.pdf")).toHaveLength(1);
  });

  it("sets sizes, finds bookmarks, removes and clears by path", () => {
    const { store, storage } = storeWith();
    store.record({ ...file(1), bookmark: "bm-1" }, 1);
    store.record(file(2), 2);
    store.setSize("/docs/f1.pdf", 2048);
    expect(store.list()[1]).toMatchObject({ path: "/docs/f1.pdf", sizeBytes: 2048 });
    expect(store.bookmarkFor("/docs/f1.pdf")).toBe("bm-1");
    expect(store.bookmarkFor("/docs/f2.pdf")).toBeUndefined();
    store.remove("/docs/f1.pdf");
    expect(store.list().map((e) => e.path)).toEqual(["/docs/f2.pdf"]);
    store.clear();
    expect(storage.getItem(RECENTS_KEY)).toBe("[]");
  });

  const good = { path: "/a.pdf", name: "a", pageCount: 1, openedAt: 10 };
  it.each([
    ["missing storage", undefined, []],
    ["unparsable text", "{not json", []],
    ["an object, not a list", JSON.stringify({ path: "/a.pdf" }), []],
    ["a list with one entry lacking openedAt", JSON.stringify([good, { path: "/b.pdf", name: "b", pageCount: 2 }]), [good]],
    ["a page count given as text", JSON.stringify([{ ...good, pageCount: "1" }, good]), [good]],
    ["a size of the wrong type", JSON.stringify([{ ...good, sizeBytes: "big" }, good]), [good]],
    ["a bookmark of the wrong type", JSON.stringify([{ ...good, bookmark: 7 }, null, 3, good]), [good]],
    ["optional fields of the right type", JSON.stringify([{ ...good, sizeBytes: 5, bookmark: "b" }]), [{ ...good, sizeBytes: 5, bookmark: "b" }]],
  ])("reads %s as the well-formed entries", (_label, raw, expected) => {
    expect(storeWith(raw).store.list()).toEqual(expected);
  });

  it("ignores a storage that refuses writes, keeping the old list", () => {
    const { store, storage } = storeWith(JSON.stringify([good]));
    storage.refuseWrites = true;
    expect(() => store.record(file(1), 5)).not.toThrow();
    expect(store.list()).toEqual([good]);
  });
});

describe("relativeTimeText", () => {
  const s = 1000;
  const m = 60 * s;
  const h = 60 * m;
  const d = 24 * h;
  it.each([
    [0, "just now"],
    [59 * s, "just now"],
    [61 * s, "1 minute ago"],
    [2 * m, "2 minutes ago"],
    [59 * m + 59 * s, "59 minutes ago"],
    [h, "1 hour ago"],
    [2 * h, "2 hours ago"],
    [23 * h + 59 * m, "23 hours ago"],
    [d, "1 day ago"],
    [6 * d + 23 * h, "6 days ago"],
    [7 * d, "1 week ago"],
    [8 * d, "1 week ago"],
    [15 * d, "2 weeks ago"],
    [-5 * m, "just now"],
  ])("%d ms ago reads %s", (elapsed, text) => {
    const now = 1_700_000_000_000;
    expect(relativeTimeText(now, now - elapsed)).toBe(text);
  });
});
