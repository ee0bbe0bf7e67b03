import { describe, expect, it } from "vitest";
import { PageImageCache, pageImageKey } from "./pageImageCache";

describe("PageImageCache", () => {
  function cache() {
    const revoked: string[] = [];
    return { c: new PageImageCache(48, (u) => revoked.push(u)), revoked };
  }

  it("evicts the least recently read entry when the 49th arrives", () => {
    const { c, revoked } = cache();
    for (let i = 0; i < 48; i++) {
      const k = pageImageKey(1, i, 100);
      c.set(k, `u${i}`, c.beginRequest(k));
    }
    expect(c.get(pageImageKey(1, 0, 100))).toBe("u0");
    const k48 = pageImageKey(1, 48, 100);
    expect(c.set(k48, "u48", c.beginRequest(k48))).toBe(true);
    expect(c.size).toBe(48);
    expect(revoked).toEqual(["u1"]);
    expect(c.get(pageImageKey(1, 1, 100))).toBeUndefined();
    expect(c.get(pageImageKey(1, 0, 100))).toBe("u0");
    // The evicted key's request number is forgotten: a fresh request starts over.
    expect(c.beginRequest(pageImageKey(1, 1, 100))).toBe(1);
  });

  it("refuses and revokes an answer superseded by a newer request", () => {
    const { c, revoked } = cache();
    const k = pageImageKey(3, 2, 816, 5);
    expect(k).toBe("3:2:816:5");
    const first = c.beginRequest(k);
    const second = c.beginRequest(k);
    expect(c.set(k, "late", first)).toBe(false);
    expect(revoked).toEqual(["late"]);
    expect(c.set(k, "fresh", second)).toBe(true);
    expect(c.get(k)).toBe("fresh");
  });

  it("tells the key's watchers when its URL leaves", () => {
    const { c } = cache();
    const left: string[] = [];
    const k = pageImageKey(1, 0, 10);
    c.set(k, "a", c.beginRequest(k));
    const stop = c.onEvict(k, () => left.push("a"));
    expect(c.holds(k, "a")).toBe(true);
    for (let i = 1; i <= 48; i++) {
      const other = pageImageKey(1, i, 10);
      c.set(other, `u${i}`, c.beginRequest(other));
    }
    expect(left).toEqual(["a"]);
    expect(c.holds(k, "a")).toBe(false);
    stop();
    expect(c.requests).toBe(49);
  });

  it("replaces an entry and revokes the old URL unless it is the same", () => {
    const { c, revoked } = cache();
    const k = pageImageKey(1, 0, 10);
    c.set(k, "a", c.beginRequest(k));
    c.set(k, "a", c.beginRequest(k));
    expect(revoked).toEqual([]);
    c.set(k, "b", c.beginRequest(k));
    expect(revoked).toEqual(["a"]);
    expect(c.size).toBe(1);
  });
});
