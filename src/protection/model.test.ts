import { describe, expect, it } from "vitest";
import type { EncryptionParams, PermissionSet, SecurityInfo } from "../bridge/types";
import {
  checkNotProtected,
  defaultProtectForm,
  fullPermissions,
  isUnprotectedTab,
  mergePermissions,
  passwordStrength,
  permissionFlags,
  permissionRows,
  permissionsFromEntry,
  protectionPatch,
  protectsNothing,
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
  ])("refuses %s", (_name, patch, error) => {
    expect(validateProtectForm(form(patch))).toEqual({ error });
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

describe("P entries", () => {
  const allowed = (p: PermissionSet) => permissionRows(p).filter((r) => r.allowed).map((r) => r.label);

  it.each<[number, Partial<PermissionSet>, string[]]>([
    [-4, { printing: "high_resolution", changes: "any_except_extract", copyContent: true, accessibility: true },
      ["Printing", "Changing the document", "Commenting", "Filling in form fields", "Document assembly", "Content copying", "Content copying for accessibility"]],
    [-1028, { printing: "high_resolution", changes: "comment_form_fill", copyContent: true, accessibility: true },
      ["Printing", "Changing the document", "Commenting", "Filling in form fields", "Content copying", "Content copying for accessibility"]],
    [-2076, { printing: "low_resolution", changes: "comment_form_fill", copyContent: false, accessibility: true },
      ["Printing", "Commenting", "Filling in form fields", "Document assembly", "Content copying for accessibility"]],
    [-2112, { printing: "none", changes: "form_fill", copyContent: false, accessibility: true }, ["Filling in form fields", "Document assembly", "Content copying for accessibility"]],
    [-3904, { printing: "none", changes: "none", copyContent: false, accessibility: false }, []],
    [-3896, { printing: "none", changes: "none", copyContent: false, accessibility: false }, ["Changing the document"]],
    [-44, { printing: "high_resolution", changes: "form_fill", copyContent: true, accessibility: true },
      ["Printing", "Filling in form fields", "Document assembly", "Content copying", "Content copying for accessibility"]],
  ])("P = %i reads as its fields and shows every bit", (p, fields, rows) => {
    const set = permissionsFromEntry(p);
    expect(set).toEqual({ ...fields, pEntry: p });
    expect(allowed(set)).toEqual(rows);
  });

  it("compares and protects by the bits, not the four fields", () => {
    expect(samePermissionsOf(-1028, fullPermissions)).toBe(false);
    expect(samePermissionsOf(-4, fullPermissions)).toBe(true);
    expect(protectsNothing(params("", "", permissionsFromEntry(-1028)))).toBe(false);
    expect(protectsNothing(params("", "", permissionsFromEntry(-4)))).toBe(true);
    // Without an entry the fields give the bits of the back end's table.
    expect(permissionFlags(perms("low_resolution", "comment_form_fill", false, true))).toBe(0x324);
  });

  it("merges bits, so widening names only what it widens", () => {
    // Commenting on P = -2076 raises printing and copying and keeps assembly.
    const merged = mergePermissions(permissionsFromEntry(-2076), readerCommenting);
    expect(merged).toEqual(permissionsFromEntry(-12));
    expect(allowed(merged)).toContain("Document assembly");
    expect(mergePermissions(permissionsFromEntry(-1028), fullPermissions)).toEqual(permissionsFromEntry(-4));
  });
});

const readerCommenting = perms("high_resolution", "comment_form_fill", true, true);
const samePermissionsOf = (p: number, other: PermissionSet) => permissionFlags(permissionsFromEntry(p)) === permissionFlags(other);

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
    ["attachments encrypted on their own", { security: { ...security("aes256", false), attachmentsOnly: true } }, { kind: "none" }],
  ])("%s", (_name, tab, expected) => {
    expect(tabProtection(tab)).toMatchObject(expected);
  });

  it("refuses certifying any protected tab but not a pending removal", () => {
    expect(checkNotProtected({ encryption: null })).toEqual({ ok: true });
    expect(checkNotProtected({ security: security("none", false) })).toEqual({ ok: true });
    expect(checkNotProtected({ security: { ...security("aes256", false), attachmentsOnly: true } })).toEqual({ ok: true });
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
    ["commenting on P = -2076 keeps assembly", { security: security("aes128", false, permissionsFromEntry(-2076)) }, "commenting",
      { ok: true, params: { userPassword: "", ownerPassword: "", method: "aes128", permissions: permissionsFromEntry(-12) } }],
    ["commenting on P = -1028 is already allowed", { security: security("rc4_128", false, permissionsFromEntry(-1028)) }, "commenting", { ok: false }],
    ["more tools on P = -1028 still adds assembly", { security: security("rc4_128", true, permissionsFromEntry(-1028)), password: "pw" }, "more_tools",
      { ok: true, params: { userPassword: "pw", ownerPassword: "", method: "rc4_128", permissions: permissionsFromEntry(-4) } }],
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
