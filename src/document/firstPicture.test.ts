import { describe, expect, it } from "vitest";
import { AheadRenders, FirstPictures } from "./firstPicture";

function pictures() {
  const timers: (() => void)[] = [];
  const p = new FirstPictures(2000, (fn, ms) => {
    expect(ms).toBe(2000);
    timers.push(fn);
  });
  return { p, timers };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("FirstPictures", () => {
  it("holds work until a picture of that document is on screen, not another's, and lets later work through at once", async () => {
    const { p } = pictures();
    const ran: string[] = [];
    void p.when(7, async () => ran.push("7 text"));
    void p.after(7).then(() => ran.push("7 thumbnails"));
    void p.after(8).then(() => ran.push("8"));
    p.shownFor(9);
    await flush();
    expect(ran).toEqual([]);
    p.shownFor(7);
    await flush();
    expect(ran.sort()).toEqual(["7 text", "7 thumbnails"]);
    p.shownFor(7);
    expect(await p.when(7, async () => "later")).toBe("later");
    expect(ran).not.toContain("8");
  });

  it("lets held work through after the longest wait when no picture comes", async () => {
    const { p, timers } = pictures();
    const ran: number[] = [];
    void p.after(3).then(() => ran.push(3));
    await flush();
    expect(ran).toEqual([]);
    timers.forEach((fn) => fn());
    await flush();
    expect(ran).toEqual([3]);
  });
});

describe("AheadRenders", () => {
  it("hands the picture asked ahead to the first ask for the same page and width only, and lets one nobody takes go", async () => {
    const asked: string[] = [];
    const revoked: string[] = [];
    const timers: (() => void)[] = [];
    const ahead = new AheadRenders(
      async (d, p, w) => (asked.push(`${d}:${p}:${w}`), `url ${d}:${p}:${w}`),
      (url) => revoked.push(url),
      2000,
      (fn) => timers.push(fn),
    );
    ahead.ask(1, 0, 816);
    ahead.ask(1, 0, 816);
    ahead.ask(2, 0, 816);
    expect(asked).toEqual(["1:0:816", "2:0:816"]);
    expect(ahead.take(1, 0, 600)).toBeUndefined();
    expect(ahead.take(1, 1, 816)).toBeUndefined();
    expect(await ahead.take(1, 0, 816)).toBe("url 1:0:816");
    expect(ahead.take(1, 0, 816)).toBeUndefined();
    timers.forEach((fn) => fn());
    await flush();
    // Taken: the viewer owns it; not taken: let go.
    expect(revoked).toEqual(["url 2:0:816"]);
    expect(ahead.take(2, 0, 816)).toBeUndefined();
  });
});
