import { describe, expect, it } from "vitest";
import type { ServiceRequest } from "./servicePort";
import { encodeVaultName, isStorageFull, isVaultConflict, StowboxClient } from "./stowboxClient";
import { apiError } from "../testing/fakeStowbox";

const file = { id: "a/b c", name: "x.pdf", sizeBytes: 3, modifiedAt: "2026-01-01", etag: '"e1"' };

function recordingClient(answer: unknown = file) {
  const calls: { fn: string; path: string; options?: ServiceRequest }[] = [];
  const client = new StowboxClient({
    async docFetch(path, options) {
      calls.push({ fn: "docFetch", path, options });
      return typeof answer === "function" ? (answer as (p: string) => unknown)(path) : answer;
    },
    async docFetchBytes(path, options) {
      calls.push({ fn: "docFetchBytes", path, options });
      return new Uint8Array([1, 2, 3]);
    },
  });
  return { client, calls };
}

const BYTES = new Uint8Array([37, 80, 68, 70]);

describe("StowboxClient requests", () => {
  it.each<[string, (c: StowboxClient) => Promise<unknown>, string, string, ServiceRequest]>([
    ["list", (c) => c.listFiles(), "docFetch", "/api/vault/files", { method: "GET", expectAuth: true }],
    ["metadata", (c) => c.getMetadata("a/b c"), "docFetch", "/api/vault/files/a%2Fb%20c", { method: "GET", expectAuth: true }],
    ["content", (c) => c.downloadContent("a/b c"), "docFetchBytes", "/api/vault/files/a%2Fb%20c/content", { method: "GET", expectAuth: true }],
    [
      "upload new",
      (c) => c.uploadNew("résumé.pdf", BYTES),
      "docFetch",
      "/api/vault/files",
      {
        method: "POST",
        headers: { "X-Vault-Name": "UTF-8''r%C3%A9sum%C3%A9.pdf", "Content-Type": "application/pdf" },
        body: BYTES,
        expectAuth: true,
      },
    ],
    [
      "replace content",
      (c) => c.replaceContent("id1", BYTES, '"e7"'),
      "docFetch",
      "/api/vault/files/id1/content",
      { method: "PUT", headers: { "Content-Type": "application/pdf", "If-Match": '"e7"' }, body: BYTES, expectAuth: true },
    ],
    ["rename", (c) => c.rename("id1", "New name.pdf"), "docFetch", "/api/vault/files/id1", { method: "PATCH", body: '{"name":"New name.pdf"}', expectAuth: true }],
    ["delete", (c) => c.remove("id1"), "docFetch", "/api/vault/files/id1", { method: "DELETE", expectAuth: true }],
  ])("%s", async (_label, call, fn, path, options) => {
    const { client, calls } = recordingClient((p: string) => (p === "/api/vault/files" && options.method === "GET" ? [file] : file));
    await call(client);
    expect(calls).toEqual([{ fn, path, options }]);
  });

  it("downloads the metadata for the etag, then the content", async () => {
    const { client, calls } = recordingClient();
    await expect(client.download("id1")).resolves.toEqual({ bytes: new Uint8Array([1, 2, 3]), etag: '"e1"' });
    expect(calls.map((c) => c.path)).toEqual(["/api/vault/files/id1", "/api/vault/files/id1/content"]);
  });

  it("asks for list and quota together", async () => {
    const quota = { accountId: "acc", usedBytes: 5, limitBytes: 10 };
    const { client } = recordingClient((p: string) => (p.endsWith("quota") ? quota : [file, { id: 1 }]));
    await expect(client.refresh()).resolves.toEqual({ files: [file], quota });
  });

  it.each([
    ["a list answer that is not a list", (c: StowboxClient) => c.listFiles(), { files: [] }],
    ["a file record without an etag", (c: StowboxClient) => c.replaceContent("x", BYTES, "e"), { ...file, etag: undefined }],
    ["a quota without an account", (c: StowboxClient) => c.getQuota(), { usedBytes: 1, limitBytes: 2 }],
    ["no answer at all", (c: StowboxClient) => c.getMetadata("x"), () => undefined],
  ])("refuses %s", async (_label, call, answer) => {
    await expect(call(recordingClient(answer).client)).rejects.toThrow(/Stowbox answered/);
  });
});

describe("encodeVaultName", () => {
  it.each([
    ["printable ASCII with blanks", "My file (1).pdf", "My file (1).pdf"],
    ["an e acute", "résumé.pdf", "UTF-8''r%C3%A9sum%C3%A9.pdf"],
    ["the attr-chars and a blank beside non-ASCII", "a!#$&+-.^_`|~ b€", "UTF-8''a!#$&+-.^_`|~%20b%E2%82%AC"],
    ["a tab", "a\tb", "UTF-8''a%09b"],
    ["an emoji", "😀", "UTF-8''%F0%9F%98%80"],
  ])("%s", (_label, name, header) => {
    expect(encodeVaultName(name)).toBe(header);
  });
});

it("tells a stale etag and a full storage by status", () => {
  expect([412, 413, 404].map((s) => [isVaultConflict(apiError("http", s)), isStorageFull(apiError("http", s))])).toEqual([
    [true, false],
    [false, true],
    [false, false],
  ]);
  expect(isVaultConflict(new Error("412"))).toBe(false);
});
