import { describe, expect, it, vi } from "vitest";
import { ApiError } from "./apiError";
import { createClient, type ClientDeps } from "./client";

const ORIGINS = { api: "https://api.q.test", site: "https://q.test", webApp: "https://app.q.test" };
const TOKEN = "qvk_secret-token-value";

interface Seen {
  url: string;
  headers: Headers;
  init: RequestInit;
}

function setup(answer: () => Response | Promise<Response>, opts: { apiBase?: string; token?: string | null | Error } = {}) {
  const seen: Seen[] = [];
  const logs: unknown[][] = [];
  const deps: ClientDeps = {
    config: async () => ({ apiBase: opts.apiBase ?? "https://api.q.test/", serviceOrigins: ORIGINS }),
    getApiToken: async () => {
      if (opts.token instanceof Error) throw opts.token;
      return opts.token === undefined ? TOKEN : opts.token;
    },
    fetch: async (url, init) => {
      seen.push({ url, headers: new Headers(init.headers), init });
      return answer();
    },
    log: (...args) => logs.push(args),
  };
  return { client: createClient(deps), seen, logs };
}

const json = (status: number, body: string) => () => new Response(status === 204 ? null : body, { status });

async function failure(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    return e as ApiError;
  }
  throw new Error("expected a failure");
}

describe("docFetch status handling", () => {
  it.each([
    { status: 200, body: '{"a":1}', result: { a: 1 } },
    { status: 201, body: "[1,2]", result: [1, 2] },
    { status: 204, body: "", result: undefined },
  ])("answers $status with its body", async ({ status, body, result }) => {
    const { client } = setup(json(status, body));
    expect(await client.docFetch("/v1/x")).toEqual(result);
  });

  it.each([
    { status: 401, kind: "unauthorized" },
    { status: 404, kind: "unavailable" },
    { status: 501, kind: "unavailable" },
    { status: 403, kind: "http" },
    { status: 412, kind: "http" },
    { status: 429, kind: "http" },
    { status: 500, kind: "http" },
  ])("turns $status into an ApiError of kind $kind", async ({ status, kind }) => {
    const { client } = setup(json(status, "{}"));
    const e = await failure(client.docFetch("/v1/me"));
    expect([e.name, e.kind, e.status, e.message]).toEqual(["ApiError", kind, status, `/v1/me responded with ${status}`]);
  });

  it("reports a success body that is not JSON, and a failed request", async () => {
    const bad = await failure(setup(json(200, "<html>")).client.docFetch("/v1/me"));
    expect([bad.kind, bad.status, bad.message]).toEqual(["http", 200, "/v1/me's response body was not valid JSON"]);
    const down = await failure(setup(() => Promise.reject(new TypeError("Load failed"))).client.docFetch("/v1/me"));
    expect([down.kind, down.message]).toEqual(["network", "Load failed"]);
    const bare = await failure(setup(() => Promise.reject({})).client.docFetch("/v1/me"));
    expect(bare.message).toBe("network request failed");
  });

  it("builds one-slash URLs with the bearer token and JSON headers", async () => {
    const { client, seen } = setup(json(200, "{}"), { apiBase: "https://api.q.test/base//" });
    await client.docFetch("/v1/wizard-session", { method: "POST", body: '{"slug":"x"}' });
    await client.docFetch("/v1/me", { headers: { Accept: "text/plain" } });
    expect(seen[0].url).toBe("https://api.q.test/base/v1/wizard-session");
    expect(seen[0].headers.get("Authorization")).toBe(`Bearer ${TOKEN}`);
    expect(seen[0].headers.get("Accept")).toBe("application/json");
    expect(seen[0].headers.get("Content-Type")).toBe("application/json");
    expect(seen[0].init).not.toHaveProperty("expectAuth");
    expect(seen[1].headers.get("Accept")).toBe("text/plain");
    expect(seen[1].headers.get("Content-Type")).toBeNull();
  });

  it("needs a token only with expectAuth, and never logs it", async () => {
    const none = setup(json(200, "{}"), { token: null });
    const e = await failure(none.client.docFetch("/v1/me", { expectAuth: true }));
    expect([e.kind, e.message]).toEqual(["token-unavailable", "expected a stored access token, but none is available right now"]);
    expect(none.seen).toHaveLength(0);
    await none.client.docFetch("/v1/catalog/search");
    expect(none.seen[0].headers.get("Authorization")).toBeNull();

    const broken = setup(json(200, "{}"), { token: new Error("keychain locked") });
    const k = await failure(broken.client.docFetch("/v1/me", { expectAuth: true }));
    expect([k.kind, k.message]).toEqual(["token-unavailable", "could not read the stored access token from the keychain"]);
    await broken.client.docFetch("/v1/catalog/search");
    expect(broken.logs).toEqual([["docFetch: could not read keychain token, continuing unauthenticated"]]);

    const withToken = setup(json(401, "{}"));
    const u = await failure(withToken.client.docFetch("/v1/me", { expectAuth: true }));
    expect(JSON.stringify([u.message, withToken.logs])).not.toContain(TOKEN);
  });
});

describe("docFetchBytes", () => {
  it("fetches paths under the base and allowed absolute URLs, without an Accept header", async () => {
    const { client, seen } = setup(() => new Response(new Uint8Array([37, 80, 68, 70])));
    expect(Array.from(await client.docFetchBytes("/api/vault/files/a/content"))).toEqual([37, 80, 68, 70]);
    await client.docFetchBytes("HTTPS://app.q.test/out/doc.pdf");
    expect(seen.map((s) => s.url)).toEqual(["https://api.q.test/api/vault/files/a/content", "HTTPS://app.q.test/out/doc.pdf"]);
    expect(seen[0].headers.get("Accept")).toBeNull();
    expect(seen[1].headers.get("Authorization")).toBe(`Bearer ${TOKEN}`);
  });

  it("refuses other origins before any request", async () => {
    const { client, seen } = setup(json(200, ""));
    for (const url of ["https://evil.test/doc.pdf", "http://app.q.test/doc.pdf", "https://app.q.test.evil.test/x", "https://user:pw@app.q.test/doc.pdf"]) {
      const e = await failure(client.docFetchBytes(url));
      expect([e.kind, e.message]).toEqual([
        "disallowed-origin",
        `docFetchBytes will not fetch an absolute URL outside Quorvane's own origins: "${url}"`,
      ]);
    }
    expect(seen).toHaveLength(0);
  });

  it("reports statuses and unreadable bodies", async () => {
    const e = await failure(setup(json(404, "")).client.docFetchBytes("/x"));
    expect([e.kind, e.status, e.message]).toEqual(["unavailable", 404, "/x responded with 404"]);
    const broken = () => new Response(new ReadableStream({ pull: (c) => c.error(new Error("")) }));
    const r = await failure(setup(broken).client.docFetchBytes("/x"));
    expect([r.kind, r.message]).toEqual(["network", "could not read the response body as bytes"]);
  });
});

describe("time and size limits", () => {
  const limits = { answerMs: 40, idleMs: 40, sendMsPerByte: 1, jsonBytes: 8, bytes: 16 };
  function limited(answer: (init: RequestInit) => Promise<Response>) {
    const aborted: boolean[] = [];
    const client = createClient({
      config: async () => ({ apiBase: "https://api.q.test", serviceOrigins: ORIGINS }),
      getApiToken: async () => TOKEN,
      fetch: (_url, init) => {
        init.signal?.addEventListener("abort", () => aborted.push(true));
        return answer(init);
      },
      log: () => undefined,
      limits,
    });
    return { client, aborted };
  }
  const never = () => new Promise<Response>(() => undefined);
  // A body that sends its first bytes, then nothing more.
  const stallingBody = () => new Response(new ReadableStream({ start: (c) => c.enqueue(new Uint8Array([37, 80])) }));
  // A body of n bytes in pieces of 4.
  const pieces = (n: number, headers?: HeadersInit) =>
    new Response(
      new ReadableStream({
        start(c) {
          for (let i = 0; i < n; i += 4) c.enqueue(new Uint8Array(Math.min(4, n - i)).fill(49));
          c.close();
        },
      }),
      { headers },
    );

  it.each([
    ["no answer at all", () => never(), "/v1/me did not answer within 0 s"],
    ["an answer whose body stops", async () => stallingBody(), "/v1/me stopped answering for 0 s"],
  ])("fails %s as a network failure and aborts the request", async (_label, answer, message) => {
    const { client, aborted } = limited(answer);
    for (const request of [() => client.docFetch("/v1/me"), () => client.docFetchBytes("/v1/me")]) {
      const e = await failure(request());
      expect([e.kind, e.message]).toEqual(["network", message]);
    }
    expect(aborted).toEqual([true, true]);
  });

  it("gives a request with a body more time to send it", async () => {
    const { client } = limited(() => new Promise((resolve) => setTimeout(() => resolve(new Response("{}")), 120)));
    await expect(client.docFetch("/x", { method: "PUT", body: new Uint8Array(200) })).resolves.toEqual({});
    await expect(failure(client.docFetch("/x", { method: "PUT", body: new Uint8Array(2) }))).resolves.toMatchObject({ kind: "network" });
  });

  it.each([
    ["a JSON body over its limit", (c: ReturnType<typeof limited>["client"]) => c.docFetch("/j"), () => pieces(9), "/j's response body is larger than 8 bytes"],
    ["a byte body over its limit", (c: ReturnType<typeof limited>["client"]) => c.docFetchBytes("/b"), () => pieces(17), "/b's response body is larger than 16 bytes"],
    [
      "a declared length over the limit",
      (c: ReturnType<typeof limited>["client"]) => c.docFetchBytes("/b"),
      () => pieces(4, { "Content-Length": "17" }),
      "/b's response body is larger than 16 bytes",
    ],
  ])("refuses %s", async (_label, request, answer, message) => {
    const { client } = limited(async () => answer());
    const e = await failure(request(client));
    expect([e.kind, e.status, e.message]).toEqual(["http", 200, message]);
  });

  it("reads bodies up to the limit whole", async () => {
    expect(Array.from(await limited(async () => pieces(16)).client.docFetchBytes("/b"))).toEqual(new Array(16).fill(49));
    expect(await limited(async () => new Response("[1,23]")).client.docFetch("/j")).toEqual([1, 23]);
  });
});

describe("capability probe", () => {
  it.each([
    { status: 200, answer: true, cached: true },
    { status: 204, answer: true, cached: true },
    { status: 404, answer: false, cached: true },
    { status: 501, answer: false, cached: true },
    { status: 500, answer: false, cached: false },
    { status: 401, answer: false, cached: false },
  ])("answers $answer for $status (asked again: $cached)", async ({ status, answer, cached }) => {
    const fetchAnswer = vi.fn(json(status, "[]"));
    const { client } = setup(fetchAnswer);
    expect(await client.probeCapability("/v1/catalog/search")).toBe(answer);
    expect(await client.probeCapability("/v1/catalog/search")).toBe(answer);
    expect(fetchAnswer).toHaveBeenCalledTimes(cached ? 1 : 2);
    client.clearCapabilities();
    await client.probeCapability("/v1/catalog/search");
    expect(fetchAnswer).toHaveBeenCalledTimes(cached ? 2 : 3);
  });
});
