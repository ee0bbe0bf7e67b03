// The protection model: permission labels, the protect form's rules, the
// permission lattice and the protection state of an open tab.

import type { EncryptionMethod, EncryptionParams, PermissionSet, SecurityInfo } from "../bridge/types";

export interface TabProtectionFields {
  password?: string;
  security?: SecurityInfo;
  encryption?: EncryptionParams | null;
}

export const fullPermissions: PermissionSet = {
  printing: "high_resolution",
  changes: "any_except_extract",
  copyContent: true,
  accessibility: true,
};

export const noSecurity: SecurityInfo = { method: "none", keyBits: 0, hasUserPassword: false, permissions: fullPermissions };
export const unreadableSecurity: SecurityInfo = { method: "unknown", keyBits: 0, hasUserPassword: false, permissions: fullPermissions };

export const encryptionMethodLabels: ReadonlyArray<[EncryptionMethod, string]> = [
  ["aes256", "AES-256 (Acrobat X and later)"],
  ["aes128", "AES-128 (Acrobat 7 and later)"],
  ["rc4_128", "RC4-128 (Acrobat 5 and later)"],
];

export const securityMethodLabels: Readonly<Record<string, string>> = {
  none: "No security",
  ...Object.fromEntries(encryptionMethodLabels),
  rc4_40: "RC4-40 (Acrobat 3 and later)",
  unknown: "Unknown method",
};

export const printingLabels: ReadonlyArray<[string, string]> = [
  ["none", "None"],
  ["low_resolution", "Low resolution"],
  ["high_resolution", "High resolution"],
];

export const changesLabels: ReadonlyArray<[string, string]> = [
  ["none", "None"],
  ["page_assembly", "Inserting, deleting and rotating pages"],
  ["form_fill", "Filling in form fields and signing"],
  ["comment_form_fill", "Commenting, form fill-in and signing"],
  ["any_except_extract", "Any except extracting pages"],
];

export type Strength = "weak" | "fair" | "strong";
export const strengthLabels: Readonly<Record<Strength, string>> = { weak: "Weak", fair: "Fair", strong: "Strong" };

const REPROTECT: Readonly<Record<string, EncryptionMethod>> = {
  none: "aes256",
  aes256: "aes256",
  aes128: "aes128",
  rc4_128: "rc4_128",
  rc4_40: "rc4_128",
  unknown: "aes256",
};

// The method used when existing protection is written again.
export function reprotectMethod(method: string): EncryptionMethod {
  return REPROTECT[method] ?? "aes256";
}

export type ReaderRightsPreset = "commenting" | "more_tools";
export const readerRightsPresets: Readonly<Record<ReaderRightsPreset, PermissionSet>> = {
  commenting: { printing: "high_resolution", changes: "comment_form_fill", copyContent: true, accessibility: true },
  more_tools: fullPermissions,
};

export interface ProtectForm {
  requireOpenPassword: boolean;
  openPassword: string;
  openPasswordConfirm: string;
  restrict: boolean;
  permissionsPassword: string;
  permissionsPasswordConfirm: string;
  permissions: PermissionSet;
  method: EncryptionMethod;
}

export function defaultProtectForm(): ProtectForm {
  return {
    requireOpenPassword: true,
    openPassword: "",
    openPasswordConfirm: "",
    restrict: false,
    permissionsPassword: "",
    permissionsPasswordConfirm: "",
    permissions: { printing: "high_resolution", changes: "none", copyContent: false, accessibility: true },
    method: "aes256",
  };
}

// The first broken rule's text, or the params the form asks for. Whether the
// method can store the passwords is the back end's rule, asked separately.
export function validateProtectForm(form: ProtectForm): { error: string } | { params: EncryptionParams } {
  if (!form.requireOpenPassword && !form.restrict) {
    return { error: "Choose at least one protection: a password to open the document, or restrictions on editing and printing." };
  }
  if (form.requireOpenPassword) {
    if (form.openPassword === "") return { error: "Enter a password to open the document." };
    if (form.openPassword !== form.openPasswordConfirm) return { error: "The open passwords don't match." };
  }
  if (form.restrict) {
    if (form.permissionsPassword === "") return { error: "Enter a permissions password." };
    if (form.permissionsPassword !== form.permissionsPasswordConfirm) return { error: "The permissions passwords don't match." };
  }
  if (form.requireOpenPassword && form.restrict && form.openPassword === form.permissionsPassword) {
    return { error: "Use different passwords for opening the document and for changing permissions." };
  }
  return {
    params: {
      userPassword: form.requireOpenPassword ? form.openPassword : "",
      ownerPassword: form.restrict ? form.permissionsPassword : "",
      permissions: form.restrict ? { ...form.permissions } : { ...fullPermissions },
      method: form.method,
    },
  };
}

export function passwordStrength(text: string): Strength {
  if (text === "") return "weak";
  let score = 0;
  if (text.length >= 8) score++;
  if (text.length >= 12) score++;
  if (/[a-z]/.test(text) && /[A-Z]/.test(text)) score++;
  if (/[0-9]/.test(text)) score++;
  if (/[^A-Za-z0-9]/.test(text)) score++;
  return score < 2 ? "weak" : score < 4 ? "fair" : "strong";
}

const PRINTING_ORDER = ["none", "low_resolution", "high_resolution"];

// The user-access bits of the standard security handler's P entry.
const PRINT = 0x4;
const MODIFY = 0x8;
const COPY = 0x10;
const ANNOTATE = 0x20;
const FILL = 0x100;
const ACCESSIBILITY = 0x200;
const ASSEMBLE = 0x400;
const PRINT_HIGH = 0x800;
const USER_BITS = PRINT | MODIFY | COPY | ANNOTATE | FILL | ACCESSIBILITY | ASSEMBLE | PRINT_HIGH;
const RESERVED = 0xfffff0c0 | 0;

const PRINTING_BITS: Readonly<Record<string, number>> = { none: 0, low_resolution: PRINT, high_resolution: PRINT | PRINT_HIGH };
const CHANGES_BITS: Readonly<Record<string, number>> = {
  none: 0,
  page_assembly: ASSEMBLE,
  form_fill: FILL,
  comment_form_fill: FILL | ANNOTATE,
  any_except_extract: ASSEMBLE | FILL | ANNOTATE | MODIFY,
};

// What a set allows, as user-access bits: its P entry's when it keeps one.
export function permissionFlags(p: PermissionSet): number {
  if (p.pEntry !== undefined) return p.pEntry & USER_BITS;
  return (PRINTING_BITS[p.printing] ?? 0) | (CHANGES_BITS[p.changes] ?? 0) | (p.copyContent ? COPY : 0) | (p.accessibility ? ACCESSIBILITY : 0);
}

// The set a P entry stands for, keeping the entry (the back end's decoding).
export function permissionsFromEntry(pEntry: number): PermissionSet {
  const has = (bit: number) => (pEntry & bit) !== 0;
  const printing = has(PRINT) && has(PRINT_HIGH) ? "high_resolution" : has(PRINT) ? "low_resolution" : "none";
  // Any change but extraction takes page assembly too.
  const changes = has(MODIFY) && has(ASSEMBLE)
    ? "any_except_extract"
    : has(FILL) && has(ANNOTATE)
      ? "comment_form_fill"
      : has(FILL)
        ? "form_fill"
        : has(ASSEMBLE)
          ? "page_assembly"
          : "none";
  return { printing, changes, copyContent: has(COPY), accessibility: has(ACCESSIBILITY), pEntry: pEntry | 0 };
}

// The bits each field of a set governs.
const FIELD_BITS: Readonly<Record<"printing" | "changes" | "copyContent" | "accessibility", number>> = {
  printing: PRINT | PRINT_HIGH,
  changes: MODIFY | ANNOTATE | FILL | ASSEMBLE,
  copyContent: COPY,
  accessibility: ACCESSIBILITY,
};

// The set with some fields changed. A set that keeps a P entry changes only
// the bits of the changed fields, so the others stay as the file had them.
export function withPermissions(p: PermissionSet, patch: Partial<Omit<PermissionSet, "pEntry">>): PermissionSet {
  const next = { ...p, ...patch };
  if (p.pEntry === undefined) return next;
  let entry = p.pEntry;
  for (const field of Object.keys(patch) as (keyof typeof FIELD_BITS)[]) {
    if (!(field in FIELD_BITS)) continue;
    const bits = FIELD_BITS[field];
    entry = (entry & ~bits) | (permissionFlags({ ...next, pEntry: undefined }) & bits);
  }
  return permissionsFromEntry(entry);
}

type Capability = "modify" | "annotate" | "fill" | "assemble";
const CHANGE_CAPABILITIES: Readonly<Record<string, readonly Capability[]>> = {
  none: [],
  page_assembly: ["assemble"],
  form_fill: ["fill"],
  comment_form_fill: ["annotate", "fill"],
  any_except_extract: ["modify", "annotate", "fill", "assemble"],
};

function changesFor(caps: ReadonlySet<Capability>): string {
  if (caps.has("modify") || (caps.has("assemble") && (caps.has("annotate") || caps.has("fill")))) return "any_except_extract";
  if (caps.has("annotate")) return "comment_form_fill";
  if (caps.has("fill")) return "form_fill";
  if (caps.has("assemble")) return "page_assembly";
  return "none";
}

// The least permission set that allows everything either one allows. With a
// P entry on either side the bits are merged, so the entry keeps every bit
// the file had (assembly without modify, for one).
export function mergePermissions(a: PermissionSet, b: PermissionSet): PermissionSet {
  if (a.pEntry !== undefined || b.pEntry !== undefined) {
    const entry = (p: PermissionSet) => p.pEntry ?? (permissionFlags(p) | RESERVED);
    return permissionsFromEntry(entry(a) | entry(b));
  }
  const rank = (p: string) => Math.max(0, PRINTING_ORDER.indexOf(p));
  const caps = new Set<Capability>([...(CHANGE_CAPABILITIES[a.changes] ?? []), ...(CHANGE_CAPABILITIES[b.changes] ?? [])]);
  return {
    printing: PRINTING_ORDER[Math.max(rank(a.printing), rank(b.printing))],
    changes: changesFor(caps),
    copyContent: a.copyContent || b.copyContent,
    accessibility: a.accessibility || b.accessibility,
  };
}

// True when both allow the same.
export function samePermissions(a: PermissionSet, b: PermissionSet): boolean {
  return permissionFlags(a) === permissionFlags(b);
}

export function protectsNothing(params: EncryptionParams): boolean {
  return params.userPassword === "" && params.ownerPassword === "" && samePermissions(params.permissions, fullPermissions);
}

export type TabProtection =
  | { kind: "pending"; params: EncryptionParams }
  | { kind: "pending-drop" }
  | { kind: "none" }
  | { kind: "open-password"; permissions: PermissionSet; method: EncryptionMethod; password: string }
  | { kind: "owner-only"; permissions: PermissionSet; method: EncryptionMethod };

// Whether the report is of encryption a save writes again. A file that
// encrypts only its attachments carries that in its own bytes instead.
function protectsDocument(security: SecurityInfo | undefined): security is SecurityInfo {
  return !!security && security.method !== "none" && !security.attachmentsOnly;
}

export function tabProtection(tab: TabProtectionFields): TabProtection {
  if (tab.encryption) return { kind: "pending", params: tab.encryption };
  if (tab.encryption === null) return { kind: "pending-drop" };
  const security = tab.security;
  const protectedFile = protectsDocument(security);
  if (!protectedFile && !tab.password) return { kind: "none" };
  const permissions = protectedFile ? security.permissions : fullPermissions;
  const method = reprotectMethod(security?.method ?? "unknown");
  if ((protectedFile && security.hasUserPassword) || tab.password) {
    return { kind: "open-password", permissions, method, password: tab.password ?? "" };
  }
  return { kind: "owner-only", permissions, method };
}

export function protectionPermissions(state: TabProtection): PermissionSet {
  switch (state.kind) {
    case "none":
    case "pending-drop":
      return fullPermissions;
    case "pending":
      return state.params.permissions;
    default:
      return state.permissions;
  }
}

export function protectionMethod(state: TabProtection): EncryptionMethod {
  switch (state.kind) {
    case "pending":
      return state.params.method;
    case "owner-only":
    case "open-password":
      return state.method;
    default:
      return "aes256";
  }
}

// The form the Protect dialog opens on. With restrictions (the document's,
// or pending ones) it opens on them and on their method, with the passwords
// this session knows, so that a change alters only what it names; without
// any it opens on the defaults.
export function protectFormFor(state: TabProtection): ProtectForm {
  const form = defaultProtectForm();
  if (state.kind === "none" || state.kind === "pending-drop") return form;
  const permissions = protectionPermissions(state);
  if (samePermissions(permissions, fullPermissions)) return form;
  const openPassword = state.kind === "pending" ? state.params.userPassword : state.kind === "open-password" ? state.password : "";
  const permissionsPassword = state.kind === "pending" ? state.params.ownerPassword : "";
  return {
    ...form,
    requireOpenPassword: state.kind === "open-password" || openPassword !== "",
    openPassword,
    openPasswordConfirm: openPassword,
    restrict: true,
    permissionsPassword,
    permissionsPasswordConfirm: permissionsPassword,
    permissions: { ...permissions },
    method: protectionMethod(state),
  };
}

export type ReaderRightsAnswer = { ok: false; reason?: "password-unavailable" } | { ok: true; params: EncryptionParams | null };

// The protection that widens the tab's permissions to a preset.
export function readerRightsParams(tab: TabProtectionFields, preset: ReaderRightsPreset): ReaderRightsAnswer {
  const state = tabProtection(tab);
  const current = protectionPermissions(state);
  const merged = mergePermissions(current, readerRightsPresets[preset]);
  if (samePermissions(merged, current)) return { ok: false };
  const pending = state.kind === "pending" ? state.params : null;
  let userPassword = "";
  if (state.kind === "open-password") {
    if (state.password === "") return { ok: false, reason: "password-unavailable" };
    userPassword = state.password;
  } else if (pending) {
    userPassword = pending.userPassword;
  }
  const params: EncryptionParams = {
    userPassword,
    ownerPassword: pending?.ownerPassword ?? "",
    method: protectionMethod(state),
    permissions: merged,
  };
  return { ok: true, params: protectsNothing(params) ? null : params };
}

export const CERTIFY_REFUSAL = "Remove the password before certifying this document.";

export function checkNotProtected(tab: TabProtectionFields): { ok: true } | { ok: false; reason: string } {
  if (tab.password || tab.encryption || protectsDocument(tab.security)) return { ok: false, reason: CERTIFY_REFUSAL };
  return { ok: true };
}

export function isUnprotectedTab(tab: TabProtectionFields): boolean {
  return tab.security?.method === "none" && !tab.password && !tab.encryption;
}

export function needsPassword(error: string): boolean {
  return error.includes("NEEDS_PASSWORD");
}

export interface PermissionRow {
  label: string;
  allowed: boolean;
}

// One row per permission, read from the bits the set allows (for the four
// fields alone that is the same as reading the fields).
export function permissionRows(p: PermissionSet): PermissionRow[] {
  const flags = permissionFlags(p);
  const has = (bit: number) => (flags & bit) !== 0;
  return [
    { label: "Printing", allowed: has(PRINT) },
    { label: "Changing the document", allowed: has(MODIFY) },
    { label: "Commenting", allowed: has(ANNOTATE) },
    { label: "Filling in form fields", allowed: has(FILL) },
    { label: "Document assembly", allowed: has(ASSEMBLE) },
    { label: "Content copying", allowed: has(COPY) },
    { label: "Content copying for accessibility", allowed: has(ACCESSIBILITY) },
    { label: "Page extraction", allowed: false },
  ];
}

export interface SecuritySummary {
  method: string;
  openPassword: "Yes" | "No";
  pending: boolean;
  rows: PermissionRow[];
}

const METHOD_PREFIX = "Password security — ";

export function securitySummary(security: SecurityInfo | null | undefined, pending: EncryptionParams | null | undefined): SecuritySummary {
  if (pending) {
    const label = securityMethodLabels[pending.method] ?? securityMethodLabels.unknown;
    return { method: METHOD_PREFIX + label, openPassword: pending.userPassword ? "Yes" : "No", pending: true, rows: permissionRows(pending.permissions) };
  }
  if (!security || security.method === "none") {
    return { method: "No security", openPassword: "No", pending: false, rows: permissionRows(fullPermissions).map((r) => ({ ...r, allowed: true })) };
  }
  const label = securityMethodLabels[security.method] ?? securityMethodLabels.unknown;
  return { method: METHOD_PREFIX + label, openPassword: security.hasUserPassword ? "Yes" : "No", pending: false, rows: permissionRows(security.permissions) };
}

export function bytesDiffer(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return true;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return true;
  return false;
}

// The tab's protection records once params (or none) were written.
export function protectionPatch(params: EncryptionParams | null): Required<Pick<TabProtectionFields, "security">> & Pick<TabProtectionFields, "password" | "encryption"> {
  if (!params) return { security: noSecurity, encryption: undefined, password: undefined };
  return {
    security: {
      method: params.method,
      keyBits: params.method === "aes256" ? 256 : 128,
      hasUserPassword: params.userPassword !== "",
      permissions: { ...params.permissions },
    },
    encryption: undefined,
    password: params.userPassword !== "" ? params.userPassword : undefined,
  };
}
