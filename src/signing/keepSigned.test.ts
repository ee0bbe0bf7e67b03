import { describe, expect, it, vi } from "vitest";
import { confirmSignedWrite, isCertified, keepsSignatures, plannedExportWrite, signaturesLostMessage, signedLength } from "./keepSigned";

const enc = new TextEncoder();

// A file whose signature covers all of it but its /Contents hole.
function signedFile(head = "%PDF-1.7\n1 0 obj<</Type/Sig"): Uint8Array {
  const tail = "/Contents<00>>>endobj\n%%EOF\n";
  const range = (n: number) => `/ByteRange[0 ${String(n).padStart(10, "0")} ${String(n + 4).padStart(10, "0")} `;
  const probe = head + range(0) + "0000000000]" + tail;
  const contents = probe.indexOf("<00>");
  const text = head + range(contents) + String(probe.length - contents - 4).padStart(10, "0") + "]" + tail;
  return enc.encode(text);
}

describe("signedLength and keepsSignatures", () => {
  it("reads the end of the farthest signed range, and nothing from a placeholder or a range past the file", () => {
    const signed = signedFile();
    expect(signedLength(signed)).toBe(signed.length);
    expect(signedLength(enc.encode("%PDF-1.4\n/ByteRange[0 9999999999 9999999999 9999999999]"))).toBe(0);
    expect(signedLength(enc.encode("%PDF-1.4 no signature"))).toBe(0);
    expect(signedLength(enc.encode("/ByteRange [ 0 1\n2 3 ] and more"))).toBe(5);
  });

  it("keeps a file followed by an update, and not one changed inside the signed bytes", () => {
    const signed = signedFile();
    const appended = new Uint8Array([...signed, ...enc.encode("2 0 obj<<>>endobj\n")]);
    expect(keepsSignatures(signed, appended)).toBe(true);
    const changed = signed.slice();
    changed[3] = 0x58;
    expect(keepsSignatures(signed, changed)).toBe(false);
    expect(keepsSignatures(signed, signed.slice(0, 20))).toBe(false);
    expect(keepsSignatures(enc.encode("%PDF unsigned"), enc.encode("anything"))).toBe(true);
  });
});

describe("isCertified", () => {
  it("finds a DocMDP transform among the signed bytes only", () => {
    const certified = signedFile("%PDF-1.7\n1 0 obj<</Type/Sig/Reference[<</TransformMethod/DocMDP>>]");
    expect(isCertified(certified)).toBe(true);
    expect(isCertified(signedFile())).toBe(false);
    // Named after the signed bytes, or in a file no signature covers.
    expect(isCertified(new Uint8Array([...signedFile(), ...enc.encode("/Perms<</DocMDP 9 0 R>>")]))).toBe(false);
    expect(isCertified(enc.encode("%PDF-1.7 /Perms<</DocMDP 9 0 R>>"))).toBe(false);
  });
});

describe("plannedExportWrite", () => {
  const bytes = new Uint8Array([1, 2, 3]);
  it.each([
    ["pdf", bytes, false, { bytes }],
    ["pdf", null, false, null],
    ["pdf", bytes, true, { rewrite: true }],
    ["pdf_optimized", bytes, false, { rewrite: true }],
    ["pdf_a", bytes, false, { rewrite: true }],
    ["pdf_x", null, false, { rewrite: true }],
    ["pdf_e", null, false, { rewrite: true }],
    ["docx", bytes, false, null],
    ["png", null, false, null],
  ] as const)("%s with bytes %o, encrypted %s", (format, session, encrypted, want) => {
    expect(plannedExportWrite(format, session, encrypted)).toEqual(want);
  });
});

describe("confirmSignedWrite", () => {
  const tab = { name: "Contract", path: "/docs/Contract.pdf", bookmark: null };
  const signed = signedFile();
  const update = new Uint8Array([...signed, 0x0a]);

  it.each([
    ["an update after the signed bytes", signed, { bytes: update }, false, true],
    ["bytes that change the signed ones", signed, { bytes: new Uint8Array([1]) }, true, false],
    ["a rewrite of a signed file", signed, { rewrite: true } as const, true, false],
    ["a rewrite of an unsigned file", enc.encode("%PDF-1.7 plain"), { rewrite: true } as const, false, true],
  ])("%s", async (_what, file, write, asks, goes) => {
    const confirm = vi.fn(async () => false);
    const ok = await confirmSignedWrite(tab, write, { readDocumentBytes: async () => file, confirm });
    expect(confirm).toHaveBeenCalledTimes(asks ? 1 : 0);
    if (asks) expect(confirm).toHaveBeenCalledWith(signaturesLostMessage("Contract"));
    expect(ok).toBe(goes);
  });

  it("goes ahead when the user agrees, and for a tab without a file or a file that cannot be read", async () => {
    const yes = vi.fn(async () => true);
    expect(await confirmSignedWrite(tab, { rewrite: true }, { readDocumentBytes: async () => signed, confirm: yes })).toBe(true);
    const never = vi.fn(async () => false);
    expect(await confirmSignedWrite({ ...tab, path: null }, { rewrite: true }, { readDocumentBytes: async () => signed, confirm: never })).toBe(true);
    expect(await confirmSignedWrite(tab, { rewrite: true }, { readDocumentBytes: () => Promise.reject("gone"), confirm: never })).toBe(true);
    expect(never).not.toHaveBeenCalled();
  });
});
