import { describe, expect, it } from "vitest";
import { EsignClient, isValidEmail, signaturePayload, type SignatureRequest } from "./esignRequest";
import type { ServiceRequest } from "./servicePort";

function recording(answer: unknown = { envelopeId: "env-1", status: "sent" }) {
  const calls: { path: string; options?: ServiceRequest }[] = [];
  const client = new EsignClient({
    async docFetch(path, options) {
      calls.push({ path, options });
      return answer;
    },
    async docFetchBytes() {
      throw new Error("not used");
    },
  });
  return { client, calls };
}

function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

const signer = { localId: "r-1", name: "Ann", email: "ann@example.com", role: "signer" as const };
const request = (over: Partial<SignatureRequest> = {}): SignatureRequest => ({
  bytes: new Uint8Array([37, 80, 68, 70]),
  title: "  Lease  ",
  recipients: [signer],
  ...over,
});

describe("isValidEmail", () => {
  it.each([
    ["a@b.c", true],
    ["  ann@example.com ", true],
    ["a@b.c.d", true],
    ["a@.b.c", true],
    ["a@bc", false],
    ["a@.bc", false],
    ["a@bc.", false],
    ["a@b@c.d", false],
    ["@b.c", false],
    ["a b@c.d", false],
    ["a@b .c", false],
    ["", false],
  ])("%j → %s", (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });
});

describe("sendForSignature", () => {
  it("posts the PDF and the JSON payload as a multipart form", async () => {
    const { client, calls } = recording();
    const field = { id: "f-1", type: "signature" as const, page: 1, xPct: 1, yPct: 2, widthPct: 22, heightPct: 5, recipientId: "r-1", required: true };
    const answer = await client.sendForSignature(request({ subject: " Sign ", message: "   ", fields: [field], routingOrder: "parallel" }));
    expect(answer.envelopeId).toBe("env-1");
    expect(calls).toHaveLength(1);
    const { path, options } = calls[0];
    expect([path, options?.method, options?.expectAuth, options?.headers]).toEqual(["/v1/esign/envelopes", "POST", true, undefined]);
    const form = options?.body as FormData;
    const file = form.get("file") as File;
    expect([file.name, file.type, await blobBytes(file)]).toEqual(["Lease.pdf", "application/pdf", new Uint8Array([37, 80, 68, 70])]);
    expect(JSON.parse(form.get("payload") as string)).toEqual({ recipients: [signer], subject: "Sign", fields: [field], routingOrder: "parallel" });
  });

  it.each<[string, Partial<SignatureRequest>, string]>([
    ["no recipients", { recipients: [] }, "sendForSignature requires at least one recipient."],
    ["a bad address", { recipients: [signer, { ...signer, email: "bob@x" }] }, 'sendForSignature: "bob@x" is not a valid email address.'],
  ])("refuses %s before any request", async (_label, over, message) => {
    const { client, calls } = recording();
    await expect(client.sendForSignature(request(over))).rejects.toThrow(message);
    expect(calls).toEqual([]);
  });

  it("names a blank title's file document.pdf and keeps no envelope id the answer lacks", async () => {
    const { client, calls } = recording({ id: 5 });
    await expect(client.sendForSignature(request({ title: "  " }))).resolves.toEqual({ envelopeId: undefined, answer: { id: 5 } });
    expect(((calls[0].options?.body as FormData).get("file") as File).name).toBe("document.pdf");
  });

  it.each([
    ["everything empty", { recipients: [signer], message: "", subject: " ", fields: [] }, { recipients: [signer] }],
    ["trimmed texts", { recipients: [signer], message: " hi ", subject: "s" }, { recipients: [signer], message: "hi", subject: "s" }],
  ])("payload with %s", (_label, req, expected) => {
    expect(signaturePayload(req)).toEqual(expected);
  });
});

describe("listEnvelopes", () => {
  it("asks with the token and keeps envelopes with a known status", async () => {
    const { client, calls } = recording([
      { id: "e1", status: "signed", extra: 1 },
      { id: "e2", status: "voided" },
      { id: 3, status: "sent" },
      null,
      { id: "e4", status: "declined" },
    ]);
    expect((await client.listEnvelopes()).map((e) => [e.id, e.status])).toEqual([
      ["e1", "signed"],
      ["e4", "declined"],
    ]);
    expect(calls[0]).toEqual({ path: "/v1/esign/envelopes", options: { method: "GET", expectAuth: true } });
  });

  it("refuses an answer that is not a list", async () => {
    await expect(recording({}).client.listEnvelopes()).rejects.toThrow("the envelope list answer was not a list");
  });
});
