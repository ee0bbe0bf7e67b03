import { describe, expect, it } from "vitest";
import { initialsOf, SIGNATURES_KEY, SignatureStore, typedInitials } from "./store";

function memoryStorage(initial?: string) {
  const data = new Map<string, string>(initial === undefined ? [] : [[SIGNATURES_KEY, initial]]);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

function storeOn(storage: ReturnType<typeof memoryStorage>) {
  let t = 1000;
  return new SignatureStore(storage, () => ++t, () => 0.5);
}

describe("saved signatures", () => {
  it("keeps three of each kind, newest first: a fourth signature drops the oldest but no initials", () => {
    const storage = memoryStorage();
    const store = storeOn(storage);
    store.add("data:image/png;base64,I1", "initials");
    store.add("data:image/png;base64,I2", "initials");
    for (const n of [1, 2, 3, 4]) store.add(`data:image/png;base64,S${n}`, "signature");
    const list = store.list();
    expect(list.map((e) => e.dataUrl.slice(-2))).toEqual(["S4", "S3", "S2", "I2", "I1"]);
    expect(JSON.parse(storage.data.get(SIGNATURES_KEY)!)).toHaveLength(5);
    expect(list[0].id).toMatch(/^\d+-[0-9a-z]+$/);
  });

  it("counts an entry without a kind as a signature", () => {
    const old = JSON.stringify([1, 2, 3].map((n) => ({ id: `o${n}`, dataUrl: `u${n}`, createdAt: n })));
    const store = storeOn(memoryStorage(old));
    expect(store.add("new", "signature").map((e) => e.id)).toEqual([expect.stringMatching(/^\d+-/), "o1", "o2"]);
  });

  it.each([
    ["not JSON", "{oops"],
    ["not an array", JSON.stringify({ id: "a" })],
  ])("reads a stored value that is %s as empty and overwrites it on the next save", (_what, value) => {
    const storage = memoryStorage(value);
    const store = storeOn(storage);
    expect(store.list()).toEqual([]);
    store.add("data:image/png;base64,A", "signature");
    expect(JSON.parse(storage.data.get(SIGNATURES_KEY)!)).toHaveLength(1);
  });

  it("skips malformed entries and removes by id", () => {
    const stored = JSON.stringify([
      { id: "a", dataUrl: "u", createdAt: 1 },
      { id: 2, dataUrl: "u", createdAt: 1 },
      { id: "b", dataUrl: "u", createdAt: "1" },
      { id: "c", dataUrl: "u", createdAt: 1, kind: "stamp" },
      { id: "d", dataUrl: "u", createdAt: 2, kind: "initials" },
      null,
    ]);
    const store = storeOn(memoryStorage(stored));
    expect(store.list().map((e) => e.id)).toEqual(["a", "d"]);
    expect(store.remove("a").map((e) => e.id)).toEqual(["d"]);
  });

  it("ignores a failed write", () => {
    const store = new SignatureStore({ getItem: () => null, setItem: () => { throw new Error("quota"); } });
    expect(store.add("u", "signature")).toHaveLength(1);
  });
});

describe("initials", () => {
  it.each([
    ["ada king lovelace", "AKL"],
    ["  ada   lovelace ", "AL"],
    ["one two three four five", "OTTF"],
    ["", ""],
  ])("of %j are %j", (name, initials) => expect(initialsOf(name)).toBe(initials));

  it("typed: upper-cased and cut to four", () => expect(typedInitials("abcde")).toBe("ABCD"));
});
