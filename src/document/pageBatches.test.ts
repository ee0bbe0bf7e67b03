import { describe, expect, it } from "vitest";
import type { PageRender, PageWidth } from "../bridge/client";
import { renderInBatches, type BatchRenderFn } from "./pageBatches";

const pages = (n: number): PageWidth[] => Array.from({ length: n }, (_, i) => ({ pageIndex: i, widthPx: 100 + i }));

// A stand-in back end whose requests answer when the test says so.
function backend(fail: (first: number) => string | null = () => null) {
  const asked: number[][] = [];
  const waiting: (() => void)[] = [];
  let underWay = 0;
  let most = 0;
  const render: BatchRenderFn = (batch) => {
    asked.push(batch.map((p) => p.pageIndex));
    most = Math.max(most, ++underWay);
    return new Promise<PageRender[]>((resolve, reject) => {
      waiting.push(() => {
        underWay--;
        const why = fail(batch[0].pageIndex);
        if (why) reject(why);
        else resolve(batch.map((p) => ({ url: `blob:${p.pageIndex}@${p.widthPx}` })));
      });
    });
  };
  // Answers every request asked so far, until none is left.
  const answerAll = async () => {
    for (;;) {
      await new Promise((r) => setTimeout(r, 0));
      const next = waiting.shift();
      if (!next) return;
      next();
    }
  };
  return { render, asked, answerAll, most: () => most };
}

async function collect(gen: AsyncGenerator<PageRender>, answerAll: () => Promise<void>, stopAfter = Infinity) {
  const out: PageRender[] = [];
  const run = (async () => {
    for await (const r of gen) {
      out.push(r);
      if (out.length >= stopAfter) break;
    }
  })();
  await answerAll();
  await run;
  await answerAll();
  return out;
}

describe("page renders in batches", () => {
  it.each([
    [10, 4, 2, [4, 4, 2], 2],
    [10, 4, 1, [4, 4, 2], 1],
    [3, 8, 2, [3], 1],
    [0, 8, 2, [], 0],
  ])("%i pages in batches of %i, %i under way", async (n, size, ahead, lengths, most) => {
    const b = backend();
    const out = await collect(renderInBatches(b.render, pages(n), { size, ahead, release: () => {} }), b.answerAll);
    expect(b.asked.map((a) => a.length)).toEqual(lengths);
    expect(b.asked.flat()).toEqual([...Array(n).keys()]);
    expect(b.most()).toBe(most);
    expect(out).toEqual(pages(n).map((p) => ({ url: `blob:${p.pageIndex}@${p.widthPx}` })));
  });

  it("stopping early releases what was drawn and not handed out, also what arrives later", async () => {
    const b = backend();
    const released: string[] = [];
    const out = await collect(
      renderInBatches(b.render, pages(10), { size: 3, ahead: 2, release: (u) => released.push(u) }),
      b.answerAll,
      2,
    );
    expect(out).toHaveLength(2);
    // The rest of the first batch and the two asked for once it came.
    expect(released.sort()).toEqual(["blob:2@102", "blob:3@103", "blob:4@104", "blob:5@105", "blob:6@106", "blob:7@107", "blob:8@108"]);
    expect(b.asked.flat()).toEqual([...Array(9).keys()]);
  });

  it("a failed request throws at its first page and releases the later batches", async () => {
    const b = backend((first) => (first === 2 ? "unknown doc_id 7" : null));
    const released: string[] = [];
    const out: PageRender[] = [];
    const gen = renderInBatches(b.render, pages(6), { size: 2, ahead: 2, release: (u) => released.push(u) });
    const run = (async () => {
      for await (const r of gen) out.push(r);
    })();
    const failure = run.catch((e: unknown) => e);
    await b.answerAll();
    expect(await failure).toBe("unknown doc_id 7");
    await b.answerAll();
    expect(out.map((r) => ("url" in r ? r.url : r.error))).toEqual(["blob:0@100", "blob:1@101"]);
    expect(released.sort()).toEqual(["blob:4@104", "blob:5@105"]);
  });

  it("a page's own error is handed out in its place", async () => {
    const render: BatchRenderFn = async (batch) =>
      batch.map((p) => (p.pageIndex === 1 ? { error: "no page 1: broken" } : { url: `blob:${p.pageIndex}` }));
    const out: PageRender[] = [];
    for await (const r of renderInBatches(render, pages(3), { size: 8, ahead: 2, release: () => {} })) out.push(r);
    expect(out).toEqual([{ url: "blob:0" }, { error: "no page 1: broken" }, { url: "blob:2" }]);
  });
});
