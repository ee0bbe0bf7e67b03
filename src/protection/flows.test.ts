import { describe, expect, it, vi } from "vitest";
import type { DocInfo, EncryptionParams, SecurityInfo } from "../bridge/types";
import type { KeepAnswer, OpenFunctions, PasswordPromptRequest } from "../controller/hooks";
import { exportRequestWithProtection, openWithPassword, PASSWORD_MISMATCH, protectionForSave, rewritesOnSave, WRONG_PASSWORD } from "./flows";
import { fullPermissions, permissionsFromEntry } from "./model";

const info = { doc_id: 4, page_count: 1 } as DocInfo;
const restricted = { printing: "none", changes: "none", copyContent: false, accessibility: true };
const aes: SecurityInfo = { method: "aes256", keyBits: 256, hasUserPassword: true, permissions: restricted };

// A file that opens with "right" only; prompts answer from the list in turn.
function opener(answers: (string | null)[], extra: Partial<OpenFunctions> = {}) {
  const prompts: PasswordPromptRequest[] = [];
  const fns: OpenFunctions = {
    openDocument: vi.fn(async (_p: string, _b?: string | null, pw?: string | null) => {
      if (pw !== "right") throw "NEEDS_PASSWORD";
      return info;
    }),
    readDocumentBytes: vi.fn(async () => new Uint8Array([1, 2])),
    readSecurityInfo: vi.fn(async () => aes),
    decryptDocumentBytes: vi.fn(async () => new Uint8Array([9])),
    closeDocument: vi.fn(async () => {}),
    promptPassword: vi.fn(async (r: PasswordPromptRequest) => {
      prompts.push(r);
      return answers.shift() ?? null;
    }),
    ...extra,
  };
  return { fns, prompts };
}

describe("openWithPassword", () => {
  it("asks until the password is right, showing the error after a wrong one", async () => {
    const { fns, prompts } = opener(["", "wrong", "right"]);
    const outcome = await openWithPassword("/docs/x.pdf", null, fns);
    expect(outcome).toEqual({ info, password: "right", security: aes, decrypted: new Uint8Array([9]) });
    const message = '"x.pdf" is password protected. Enter the password to open it.';
    expect(prompts).toEqual([
      { title: "Password Required", message },
      { title: "Password Required", message, error: WRONG_PASSWORD },
      { title: "Password Required", message, error: WRONG_PASSWORD },
    ]);
    expect(fns.decryptDocumentBytes).toHaveBeenCalledWith(new Uint8Array([1, 2]), "right");
  });

  it("ends on cancel, passes other errors up and survives an unreadable report", async () => {
    expect(await openWithPassword("/a/x.pdf", null, opener([null]).fns)).toBe("cancelled");
    const broken = opener([], { openDocument: async () => Promise.reject("could not open PDF: damaged") });
    await expect(openWithPassword("/a/x.pdf", null, broken.fns)).rejects.toBe("could not open PDF: damaged");
    expect(broken.prompts).toEqual([]);
    const plain = opener([], { openDocument: async () => info });
    expect(await openWithPassword("/a/x.pdf", "bm", plain.fns)).toEqual({ info, password: null, decrypted: null });
    const unreadable = opener(["right"], { readDocumentBytes: async () => Promise.reject("No such file or directory (os error 2)") });
    await expect(openWithPassword("/a/x.pdf", null, unreadable.fns)).rejects.toMatch(/os error 2/);
    expect(unreadable.fns.closeDocument).toHaveBeenCalledWith(4);
    const noReport = opener(["right"], { readSecurityInfo: async () => Promise.reject("bad") });
    const outcome = await openWithPassword("/a/x.pdf", null, noReport.fns);
    expect(outcome !== "cancelled" && "security" in outcome).toBe(false);
  });
});

function prompts(keep: KeepAnswer, typed: (string | null)[]) {
  const errors: (string | undefined)[] = [];
  return {
    errors,
    deps: {
      askKeep: vi.fn(async () => keep),
      promptPassword: vi.fn(async (_name: string, error?: string) => {
        errors.push(error);
        return typed.shift() ?? null;
      }),
    },
  };
}

describe("protectionForSave", () => {
  const pending: EncryptionParams = { userPassword: "u", ownerPassword: "o", permissions: restricted, method: "aes128" };
  const openTab = { name: "x", security: aes, password: "pw" };
  it.each<[string, object, object | "cancel"]>([
    ["pending params", { name: "x", encryption: pending }, { params: pending }],
    ["pending removal", { name: "x", encryption: null, security: aes }, { params: null }],
    ["unprotected", { name: "x" }, { params: null }],
    ["owner-only re-protects with generated passwords", { name: "x", security: { ...aes, method: "rc4_40", hasUserPassword: false } },
      { params: { userPassword: "", ownerPassword: "", permissions: restricted, method: "rc4_128" } }],
    ["owner-only with full permissions drops it", { name: "x", security: { ...aes, hasUserPassword: false, permissions: fullPermissions } }, { params: null }],
    // An office suite's P = -1028 reads as everything allowed in the four
    // fields, but its P entry keeps assembly denied.
    ["owner-only keeps the file's P entry", { name: "x", security: { ...aes, method: "aes128", hasUserPassword: false, permissions: permissionsFromEntry(-1028) } },
      { params: { userPassword: "", ownerPassword: "", permissions: permissionsFromEntry(-1028), method: "aes128" } }],
    ["owner-only with every bit of its entry allowed drops it", { name: "x", security: { ...aes, hasUserPassword: false, permissions: permissionsFromEntry(-1) } }, { params: null }],
  ])("%s asks nothing", async (_n, tab, expected) => {
    const p = prompts("cancel", []);
    expect(await protectionForSave(tab as never, p.deps)).toEqual(expected);
    expect(p.deps.askKeep).not.toHaveBeenCalled();
  });

  it.each<[string, KeepAnswer, (string | null)[], object | "cancel"]>([
    ["cancel", "cancel", [], "cancel"],
    ["without", "without", [], { params: null }],
    ["keep then cancel", "keep", [null], "cancel"],
    ["keep then empty", "keep", [""], "cancel"],
    ["keep with the password", "keep", ["pw"], { params: { userPassword: "pw", ownerPassword: "", permissions: restricted, method: "aes256" } }],
  ])("an open-password tab: %s", async (_n, keep, typed, expected) => {
    const p = prompts(keep, typed);
    expect(await protectionForSave(openTab, p.deps)).toEqual(expected);
    expect(p.deps.askKeep).toHaveBeenCalledWith("x");
  });

  it("keeps the P entry of an open-password file through Keep Protected", async () => {
    const rc4 = { name: "x", password: "pw", security: { method: "rc4_128", keyBits: 128, hasUserPassword: true, permissions: permissionsFromEntry(-1028) } };
    const choice = await protectionForSave(rc4, prompts("keep", ["pw"]).deps);
    expect(choice).toEqual({ params: { userPassword: "pw", ownerPassword: "", permissions: permissionsFromEntry(-1028), method: "aes256" } });
  });

  it("asks again when the re-entered password is not the document's", async () => {
    const p = prompts("keep", ["pW", "pw"]);
    expect(await protectionForSave(openTab, p.deps)).toMatchObject({ params: { userPassword: "pw" } });
    expect(p.errors).toEqual([undefined, PASSWORD_MISMATCH]);
  });

  it("rewrites on save only when protection is dropped or asked about", () => {
    expect([{ encryption: null }, { password: "p" }, { security: aes }, {}, { encryption: pending }].map(rewritesOnSave)).toEqual([true, true, true, false, false]);
  });
});

describe("exportRequestWithProtection", () => {
  const job = { docId: 1, format: "pdf", outPath: "/o.pdf", encryption: null };
  it("carries the save's protection in the request", async () => {
    const pending: EncryptionParams = { userPassword: "u", ownerPassword: "", permissions: fullPermissions, method: "aes256" };
    expect(await exportRequestWithProtection({ name: "x", encryption: pending }, job, prompts("cancel", []).deps)).toEqual({ ok: true, req: { ...job, encryption: pending } });
    expect(await exportRequestWithProtection({ name: "x" }, job, prompts("cancel", []).deps)).toEqual({ ok: true, req: { docId: 1, format: "pdf", outPath: "/o.pdf" } });
    expect(await exportRequestWithProtection({ name: "x", password: "p" }, job, prompts("cancel", []).deps)).toEqual({ ok: false });
  });
});
