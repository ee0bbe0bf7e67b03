import { describe, expect, it } from "vitest";
import type { EncryptionParams, PermissionSet, SecurityInfo } from "../bridge/types";
import {
  checkNotProtected,
  defaultProtectForm,
  fullPermissions,
  isUnprotectedTab,
  mergePermissions,
  passwordStrength,
  protectionPatch,
  readerRightsParams,
  securitySummary,
  tabProtection,
  validateProtectForm,
  type ProtectForm,
} from "./model";

const perms = (printing: string, changes: string, copyContent = false, accessibility = false): PermissionSet => ({ printing, changes, copyContent, accessibility });
const restricted = perms("none", "none", false, true);
const security = (method: string, hasUserPassword: boolean, permissions = restricted): SecurityInfo => ({ method, keyBits: 256, hasUserPassword, permissions });
const params = (userPassword: string, ownerPassword: string, permissions = restricted): EncryptionParams => ({ userPassword, ownerPassword, permissions, method: "aes256" });

describe("validateProtectForm", () => {
  const form = (patch: Partial<ProtectForm>): ProtectForm => ({ ...defaultProtectForm(), ...patch });
  it.each<[string, Partial<ProtectForm>, string]>([
    ["nothing chosen", { requireOpenPassword: false, restrict: false, openPassword: "a" }, "Choose at least one protection: a password to open the document, or restrictions on editing and printing."],
    ["the starting form", {}, "Enter a password to open the document."],
    ["open mismatch before an empty permissions password", { openPassword: "a", openPasswordConfirm: "b", restrict: true }, "The open passwords don't match."],
    ["empty permissions password", { openPassword: "a", openPasswordConfirm: "a", restrict: true }, "Enter a permissions password."],
    ["permissions mismatch", { requireOpenPassword: false, restrict: true, permissionsPassword: "p", permissionsPasswordConfirm: "q" }, "The permissions passwords don't match."],
    ["both equal", { openPassword: "same", openPasswordConfirm: "same", restrict: true, permissionsPassword: "same", permissionsPasswordConfirm: "same" }, "Use different passwords for opening the document and for changing permissions."],
    ["a 33-character open password for RC4-128", { method: "rc4_128", openPassword: "r".repeat(33), openPasswordConfirm: "r".repeat(33) }, "The open password is longer than 32 characters, which RC4-128 cannot store; choose AES-256 for such a password."],
    ["a 45-character permissions password for AES-128", { method: "aes128", requireOpenPassword: false, restrict: true, permissionsPassword: "p".repeat(45), permissionsPasswordConfirm: "p".repeat(45) }, "The permissions password is longer than 32 characters, which AES-128 cannot store; choose AES-256 for such a password."],
    ["an AES-256 password of 128 bytes once prepared", { openPassword: "pass\u00A0" + "é".repeat(61) + "x", openPasswordConfirm: "pass\u00A0" + "é".repeat(61) + "x" }, "The open password is longer than 127 bytes of UTF-8."],
  ])("refuses %s", (_name, patch, error) => {
    expect(validateProtectForm(form(patch))).toEqual({ error });
  });

  it.each<[string, Partial<ProtectForm>]>([
    ["32 characters for RC4-128", { method: "rc4_128", openPassword: "é".repeat(32), openPasswordConfirm: "é".repeat(32) }],
    ["127 bytes for AES-256 once the soft hyphen is dropped", { openPassword: "\u00AD" + "x".repeat(127), openPasswordConfirm: "\u00AD" + "x".repeat(127) }],
    ["a long open password when only permissions are set", { method: "aes128", requireOpenPassword: false, openPassword: "o".repeat(40), restrict: true, permissionsPassword: "p", permissionsPasswordConfirm: "p" }],
  ])("accepts %s", (_name, patch) => {
    expect(validateProtectForm(form(patch))).toHaveProperty("params");
  });

  it("builds params from the ticked parts only", () => {
    const openOnly = form({ openPassword: "o", openPasswordConfirm: "o", permissionsPassword: "ignored", method: "aes128" });
    expect(validateProtectForm(openOnly)).toEqual({ params: { ...params("o", "", fullPermissions), method: "aes128" } });
    const both = form({ openPassword: "o", openPasswordConfirm: "o", restrict: true, permissionsPassword: "p", permissionsPasswordConfirm: "p" });
    expect(validateProtectForm(both)).toEqual({ params: params("o", "p", defaultProtectForm().permissions) });
    const restrictOnly = form({ requireOpenPassword: false, openPassword: "x", restrict: true, permissionsPassword: "p", permissionsPasswordConfirm: "p" });
    expect(validateProtectForm(restrictOnly)).toEqual({ params: params("", "p", defaultProtectForm().permissions) });
  });
});

describe("passwordStrength", () => {
  it.each([
    ["", "weak"],
    ["abcdefgh", "weak"],
    ["Abcdef1!x", "strong"],
    ["Abcdefgh12", "fair"],
    ["abcdefghijkl", "fair"],
    ["Ab1", "fair"],
    ["пароль-пароль", "fair"],
  ])("%j is %s", (text, level) => {
    expect(passwordStrength(text)).toBe(level);
  });
});

describe("mergePermissions", () => {
  it.each<[string, string, string]>([
    ["page_assembly", "form_fill", "any_except_extract"],
    ["page_assembly", "comment_form_fill", "any_except_extract"],
    ["form_fill", "comment_form_fill", "comment_form_fill"],
    ["none", "form_fill", "form_fill"],
    ["page_assembly", "none", "page_assembly"],
    ["none", "none", "none"],
    ["any_except_extract", "none", "any_except_extract"],
  ])("%s with %s changes %s", (a, b, changes) => {
    expect(mergePermissions(perms("none", a), perms("none", b)).changes).toBe(changes);
    expect(mergePermissions(perms("none", b), perms("none", a)).changes).toBe(changes);
  });

  it("takes the higher printing and either flag", () => {
    expect(mergePermissions(perms("low_resolution", "none", true, false), perms("none", "none", false, true))).toEqual(perms("low_resolution", "none", true, true));
    expect(mergePermissions(perms("high_resolution", "none"), perms("low_resolution", "none")).printing).toBe("high_resolution");
  });
});

describe("tabProtection", () => {
  it.each<[string, object, object]>([
    ["pending params win", { encryption: params("u", ""), security: security("aes256", true), password: "u" }, { kind: "pending" }],
    ["pending removal", { encryption: null, password: "u" }, { kind: "pending-drop" }],
    ["no security read", {}, { kind: "none" }],
    ["unprotected file", { security: security("none", false) }, { kind: "none" }],
    ["opened with a password", { security: security("aes128", true), password: "pw" }, { kind: "open-password", method: "aes128", password: "pw", permissions: restricted }],
    ["a password without a report", { password: "pw" }, { kind: "open-password", method: "aes256", permissions: fullPermissions }],
    ["owner only", { security: security("rc4_40", false) }, { kind: "owner-only", method: "rc4_128", permissions: restricted }],
    ["unknown method", { security: security("unknown", false) }, { kind: "owner-only", method: "aes256" }],
  ])("%s", (_name, tab, expected) => {
    expect(tabProtection(tab)).toMatchObject(expected);
  });

  it("refuses certifying any protected tab but not a pending removal", () => {
    expect(checkNotProtected({ encryption: null })).toEqual({ ok: true });
    expect(checkNotProtected({ security: security("none", false) })).toEqual({ ok: true });
    for (const tab of [{ password: "p" }, { encryption: params("", "o") }, { security: security("aes256", false) }]) {
      expect(checkNotProtected(tab)).toEqual({ ok: false, reason: "Remove the password before certifying this document." });
    }
    expect(isUnprotectedTab({ security: security("none", false) })).toBe(true);
    expect(isUnprotectedTab({})).toBe(false);
    expect(isUnprotectedTab({ security: security("none", false), encryption: params("a", "") })).toBe(false);
  });
});

describe("readerRightsParams", () => {
  it.each<[string, object, "commenting" | "more_tools", object]>([
    ["unprotected already allows everything", {}, "more_tools", { ok: false }],
    ["open-password tab keeps its password", { security: security("aes128", true), password: "pw" }, "commenting",
      { ok: true, params: { userPassword: "pw", ownerPassword: "", method: "aes128", permissions: perms("high_resolution", "comment_form_fill", true, true) } }],
    ["open-password tab without the password", { security: security("aes256", true) }, "commenting", { ok: false, reason: "password-unavailable" }],
    ["owner-only widened to full drops protection", { security: security("aes256", false) }, "more_tools", { ok: true, params: null }],
    ["owner-only widened to commenting", { security: security("rc4_40", false) }, "commenting",
      { ok: true, params: { userPassword: "", ownerPassword: "", method: "rc4_128", permissions: perms("high_resolution", "comment_form_fill", true, true) } }],
    ["pending params keep their passwords", { encryption: params("u", "o") }, "more_tools", { ok: true, params: { userPassword: "u", ownerPassword: "o", method: "aes256", permissions: fullPermissions } }],
    ["already allowed", { security: security("aes256", false, perms("high_resolution", "comment_form_fill", true, true)) }, "commenting", { ok: false }],
  ])("%s", (_name, tab, preset, expected) => {
    expect(readerRightsParams(tab, preset)).toEqual(expected);
  });
});

describe("securitySummary and protectionPatch", () => {
  it("allows every row without security and never page extraction with it", () => {
    const open = securitySummary(undefined, undefined);
    expect(open).toMatchObject({ method: "No security", openPassword: "No", pending: false });
    expect(open.rows.every((r) => r.allowed)).toBe(true);
    const locked = securitySummary(security("rc4_40", true, fullPermissions), undefined);
    expect(locked.method).toBe("Password security — RC4-40 (Acrobat 3 and later)");
    expect(locked.openPassword).toBe("Yes");
    expect(locked.rows.find((r) => r.label === "Page extraction")!.allowed).toBe(false);
    const pending = securitySummary(security("none", false), params("", "o", perms("low_resolution", "page_assembly")));
    expect(pending).toMatchObject({ method: "Password security — AES-256 (Acrobat X and later)", openPassword: "No", pending: true });
    expect(pending.rows.filter((r) => r.allowed).map((r) => r.label)).toEqual(["Printing", "Document assembly"]);
  });

  it("records what was written", () => {
    expect(protectionPatch(null)).toEqual({ security: { method: "none", keyBits: 0, hasUserPassword: false, permissions: fullPermissions }, encryption: undefined, password: undefined });
    expect(protectionPatch({ ...params("u", "o"), method: "rc4_128" })).toEqual({
      security: { method: "rc4_128", keyBits: 128, hasUserPassword: true, permissions: restricted },
      encryption: undefined,
      password: "u",
    });
    expect(protectionPatch(params("", "o")).password).toBeUndefined();
  });
});
