import { afterEach, describe, expect, it } from "vitest";
import type { TextLayout } from "../bridge/types";
import { cachedTextLayout, purgeTextLayouts, setTextLayoutFetch } from "./textLayoutCache";

const asked: string[] = [];
let failNext = false;

function install() {
  asked.length = 0;
  setTextLayoutFetch(async (doc, page, epoch) => {
    asked.push(`${doc}:${page}:${epoch}`);
    if (failNext) {
      failNext = false;
      throw new Error("engine busy");
    }
    return { paragraphs: [] } as TextLayout;
  });
}

afterEach(() => setTextLayoutFetch(null));

describe("the text-layout cache", () => {
  it("shares one request per page and epoch and holds only the newest epoch", async () => {
    install();
    await Promise.all([cachedTextLayout(1, 0, 3), cachedTextLayout(1, 0, 3), cachedTextLayout(1, 1, 3)]);
    await cachedTextLayout(1, 0, 4);
    await cachedTextLayout(1, 0, 3);
    expect(asked).toEqual(["1:0:3", "1:1:3", "1:0:4", "1:0:3"]);
  });

  it("asks again after a failed request", async () => {
    install();
    failNext = true;
    await expect(cachedTextLayout(2, 0, 1)).rejects.toThrow("engine busy");
    await cachedTextLayout(2, 0, 1);
    expect(asked).toEqual(["2:0:1", "2:0:1"]);
  });

  it("drops every page of a closed document and nothing of another", async () => {
    install();
    await Promise.all([cachedTextLayout(1, 0, 1), cachedTextLayout(1, 5, 1), cachedTextLayout(11, 0, 1)]);
    purgeTextLayouts(1);
    await Promise.all([cachedTextLayout(1, 0, 1), cachedTextLayout(1, 5, 1), cachedTextLayout(11, 0, 1)]);
    expect(asked.slice(3)).toEqual(["1:0:1", "1:5:1"]);
  });
});
