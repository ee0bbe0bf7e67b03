// The page-side shim of the bridge (native/src/lib/bridge/page_shim.js), run against
// a stand-in for the back end's ipc scheme that speaks the same wire format.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const shimSource = readFileSync(resolve(__dirname, "../../native/src/lib/bridge/page_shim.js"), "utf8");

interface Sent {
  url: string;
  type: string;
  json: unknown;
  blobs: Uint8Array[];
}

function readFrame(bytes: Uint8Array): { json: unknown; blobs: Uint8Array[] } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  const jsonLength = view.getUint32(at, true);
  at += 4;
  const json = JSON.parse(new TextDecoder().decode(bytes.subarray(at, at + jsonLength)));
  at += jsonLength;
  const count = view.getUint32(at, true);
  at += 4;
  const lengths: number[] = [];
  for (let i = 0; i < count; i++, at += 4) lengths.push(view.getUint32(at, true));
  const blobs = lengths.map((n) => {
    const b = bytes.slice(at, at + n);
    at += n;
    return b;
  });
  expect(at).toBe(bytes.length);
  return { json, blobs };
}

function frame(json: unknown, blobs: Uint8Array[]): Uint8Array {
  const head = new TextEncoder().encode(JSON.stringify(json));
  const size = 8 + head.length + 4 * blobs.length + blobs.reduce((n, b) => n + b.length, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint32(0, head.length, true);
  out.set(head, 4);
  let at = 4 + head.length;
  view.setUint32(at, blobs.length, true);
  at += 4;
  for (const b of blobs) view.setUint32(at, b.length, true), (at += 4);
  for (const b of blobs) out.set(b, at), (at += b.length);
  return out;
}

type Api = {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (p: unknown) => void): () => void;
};

let sent: Sent[];
let answer: (s: Sent) => Response;

function installShim(): { api: Api; deliver: (e: string, p: unknown) => void } {
  // A fresh window object for each test: the shim installs itself once.
  const win = {} as Record<string, unknown>;
  const fetchStub = async (url: string, init: { body: string | Uint8Array; headers: Record<string, string> }) => {
    const type = init.headers["Content-Type"];
    const s: Sent =
      typeof init.body === "string"
        ? { url, type, json: JSON.parse(init.body), blobs: [] }
        : { url, type, ...readFrame(init.body) };
    sent.push(s);
    return answer(s);
  };
  new Function("window", "fetch", shimSource)(win, fetchStub);
  return { api: win.__QVPDF__ as Api, deliver: win.__QVPDF_EVENT__ as (e: string, p: unknown) => void };
}

const reply = (kind: string, body: BodyInit | Uint8Array | null) => new Response(body as BodyInit, { headers: { "X-Qvpdf-Reply": kind } });

beforeEach(() => {
  sent = [];
  answer = () => reply("json", "null");
});
afterEach(() => {
  sent = [];
});

describe("page shim: calls", () => {
  it("posts JSON arguments to the command's address", async () => {
    const { api } = installShim();
    answer = () => reply("json", '{"apiBase":"x","n":[1,2]}');
    await expect(api.invoke("get_app_config")).resolves.toEqual({ apiBase: "x", n: [1, 2] });
    await api.invoke("plugin:window|close", { a: "b" });
    expect(sent.map((s) => [s.url, s.type, s.json])).toEqual([
      ["ipc://localhost/get_app_config", "application/json", {}],
      ["ipc://localhost/plugin%3Awindow%7Cclose", "application/json", { a: "b" }],
    ]);
  });

  it("sends bytes at any depth as blobs, leaving number arrays as JSON", async () => {
    const { api } = installShim();
    const doc = new Uint8Array([37, 80, 68, 70]);
    const big = new Uint8Array(300000).fill(7);
    const buffer = new Uint8Array([9, 8, 7]).buffer;
    await api.invoke("save_document", {
      path: "/a.pdf",
      bytes: doc.subarray(1, 3),
      nested: { list: [big, buffer] },
      plain: [1, 2, 255],
    });
    const s = sent[0];
    expect(s.type).toBe("application/x-qvpdf-frame");
    expect(s.json).toEqual({
      path: "/a.pdf",
      bytes: { $qvbytes: 0 },
      nested: { list: [{ $qvbytes: 1 }, { $qvbytes: 2 }] },
      plain: [1, 2, 255],
    });
    expect(s.blobs.map((b) => Array.from(b.subarray(0, 3)))).toEqual([[80, 68], [7, 7, 7], [9, 8, 7]]);
    expect(s.blobs[1].length).toBe(300000);
  });

  it("answers raw bytes, framed blobs, null and errors", async () => {
    const { api } = installShim();
    answer = () => reply("raw", new Uint8Array([137, 80, 78, 71]));
    const png = await api.invoke("render_page", { docId: 1, pageIndex: 0, widthPx: 10 });
    expect(png).toBeInstanceOf(Uint8Array);
    expect(Array.from(png as Uint8Array)).toEqual([137, 80, 78, 71]);

    answer = () =>
      reply("frame", frame({ name: "a", data: { $qvbytes: 0 }, more: [{ $qvbytes: 1 }] }, [new Uint8Array([1, 2]), new Uint8Array([])]));
    const framed = (await api.invoke("read_attachment_like")) as { name: string; data: Uint8Array; more: Uint8Array[] };
    expect(framed.name).toBe("a");
    expect(Array.from(framed.data)).toEqual([1, 2]);
    expect(framed.more[0]).toBeInstanceOf(Uint8Array);
    expect(framed.more[0].length).toBe(0);

    answer = () => reply("json", "null");
    await expect(api.invoke("app_ready")).resolves.toBeNull();

    answer = () => reply("error", "unknown doc_id 7");
    await expect(api.invoke("render_page")).rejects.toBe("unknown doc_id 7");
  });

  it("rejects with a text when the request itself fails or the reply is malformed", async () => {
    const { api } = installShim();
    answer = () => {
      throw new TypeError("Load failed");
    };
    await expect(api.invoke("app_ready")).rejects.toBe("bridge request failed: Load failed");
    answer = () => reply("frame", new Uint8Array([200, 0, 0, 0, 1]));
    await expect(api.invoke("x")).rejects.toThrow("truncated");
  });
});

describe("page shim: events", () => {
  it("delivers to every listener of the event until it unlistens", () => {
    const { api, deliver } = installShim();
    const got: unknown[] = [];
    const off = api.listen("open-files", (p) => got.push(["a", p]));
    api.listen("open-files", (p) => got.push(["b", p]));
    api.listen("menu", (p) => got.push(["menu", p]));
    deliver("open-files", ["/x.pdf"]);
    off();
    deliver("open-files", ["/y.pdf"]);
    deliver("close-requested", null);
    expect(got).toEqual([
      ["a", ["/x.pdf"]],
      ["b", ["/x.pdf"]],
      ["b", ["/y.pdf"]],
    ]);
  });

  it("keeps delivering when a listener throws", () => {
    const { api, deliver } = installShim();
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      const got: unknown[] = [];
      api.listen("menu", () => {
        throw new Error("boom");
      });
      api.listen("menu", (p) => got.push(p));
      deliver("menu", "file.open");
      expect(got).toEqual(["file.open"]);
      expect(errors.length).toBe(1);
    } finally {
      console.error = original;
    }
  });
});
