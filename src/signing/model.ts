// The Certified PDF dialog's model: option labels, the identity summary,
// validation and the certified copy's default path.

import type { IdentityInfo, SignOptions } from "../bridge/types";

export type SignMode = "sign" | "certify_no_changes" | "certify_form_fill" | "certify_form_fill_comments";
export type Placement = "invisible" | "bottom_left" | "bottom_right" | "top_left" | "top_right";

export interface CertifyOptions extends SignOptions {
  mode: SignMode;
  reason: string | null;
  location: string | null;
  contact: string | null;
  placement: Placement;
}

export const MODE_LABELS: readonly [SignMode, string][] = [
  ["sign", "Sign the document"],
  ["certify_no_changes", "Certify — no changes allowed"],
  ["certify_form_fill", "Certify — form fill-in allowed"],
  ["certify_form_fill_comments", "Certify — form fill-in and commenting allowed"],
];

export const PLACEMENT_LABELS: Record<Placement, string> = {
  invisible: "Invisible (no visible signature)",
  bottom_left: "Bottom Left",
  bottom_right: "Bottom Right",
  top_left: "Top Left",
  top_right: "Top Right",
};
export const CORNERS: readonly Placement[] = ["bottom_left", "bottom_right", "top_left", "top_right"];

export const CERTIFY_FAILED = "Couldn't certify this PDF. Check your digital ID and try again.";
// Put before the back end's reason when certifying fails.
export const CERTIFY_LEAD = "Couldn't certify this PDF.";
export const ID_PICK_FAILED = "Couldn't read this digital ID. Check the file and try again.";
export const ID_IMPORT_FAILED = "Couldn't read this digital ID. Check that it is a .p12 or .pfx file and try again.";
export const ID_PASSWORD_FAILED = "That file could not be read as a digital ID. Check that it's a .p12 or .pfx file and try again.";
export const ID_WRONG_PASSWORD = "The password is incorrect. Try again.";
export const NO_IDENTITY = "No signing identity available.";
export const EMPTY_NAME = "Enter the name to show on the signature.";

export function defaultOptions(): CertifyOptions {
  return { mode: "certify_no_changes", reason: null, location: null, contact: null, name: "", placement: "invisible", page: 0 };
}

// The signer's common name as the certificate holds it, else the whole
// subject name.
export function signerName(identity: IdentityInfo): string {
  return identity.subjectCommonName || identity.subject;
}

function issuerName(identity: IdentityInfo): string {
  return identity.issuerCommonName || identity.issuer;
}

export function identitySummary(identity: IdentityInfo): string {
  const date = identity.notAfter.slice(0, 10);
  if (identity.selfSigned) return `${signerName(identity)} — self-signed, valid to ${date}`;
  return `${signerName(identity)} — issued by ${issuerName(identity)}, valid to ${date}`;
}

// The validation message, or null when the options can be confirmed.
export function validationMessage(options: CertifyOptions, pageCount: number): string | null {
  if (options.name.trim() === "") return EMPTY_NAME;
  const page = options.page + 1;
  if (!(page >= 1 && page <= pageCount)) return `Choose a page between 1 and ${pageCount}.`;
  return null;
}

// The folder of the tab's path (or name), its file name without the last
// extension, then "-certified.pdf".
export function certifiedCopyPath(pathOrName: string): string {
  const cut = Math.max(pathOrName.lastIndexOf("/"), pathOrName.lastIndexOf("\\"));
  const folder = pathOrName.slice(0, cut + 1);
  const file = pathOrName.slice(cut + 1);
  const dot = file.lastIndexOf(".");
  const stem = dot > 0 ? file.slice(0, dot) : file;
  return `${folder}${stem}-certified.pdf`;
}

export function lastSegment(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}
