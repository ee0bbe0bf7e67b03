import { describe, expect, it } from "vitest";
import { FirstPictures } from "./firstPicture";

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
