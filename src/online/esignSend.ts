// Sending a prepared request and recording it in the document library.

import { describeError } from "../bridge/errors";
import { requestFromDraft, type Draft } from "./esignDraft";
import type { EsignClient } from "./esignRequest";
import type { LibraryRegistry } from "./library";
import { serviceErrorKind, serviceErrorStatus } from "./servicePort";

export type SendFailure =
  | { kind: "expired"; message: string }
  | { kind: "plan"; message: string }
  | { kind: "unavailable"; message: string }
  | { kind: "other"; message: string };

// How the builder shows a failed send; the draft is kept in every case.
export function sendFailure(error: unknown): SendFailure {
  if (serviceErrorKind(error) === "unauthorized") {
    return { kind: "expired", message: "Your sign-in expired. Sign in again, then hit Send — everything you prepared is still here." };
  }
  if (serviceErrorStatus(error) === 403) {
    return {
      kind: "plan",
      message: "Sending e-signature requests is part of the Quorvane plan. Upgrade to send this request — it stays prepared while you do.",
    };
  }
  if (serviceErrorKind(error) === "unavailable") {
    return {
      kind: "unavailable",
      message: "Quorvane's e-sign service isn't reachable right now. Your request is still prepared — try again in a moment.",
    };
  }
  return { kind: "other", message: describeError(error, "Couldn't send the signature request. Please try again.") };
}

export function sentNotice(title: string): string {
  return `${title} was sent for signature.`;
}

export interface SendTarget {
  documentId: number | string;
  title: string;
  bytes: Uint8Array;
  // The tab's path, else the one known when the builder opened.
  path: string | null;
  bookmark?: string;
  // The token of the account the document belongs to (a cloud document).
  bearer?: string;
}

// Sends the draft; on success the tab's library entry records the envelope.
export async function sendDraft(
  client: EsignClient,
  registry: LibraryRegistry,
  draft: Draft,
  target: SendTarget,
): Promise<{ ok: true; notice: string } | { ok: false; failure: SendFailure }> {
  try {
    const { envelopeId } = await client.sendForSignature(requestFromDraft(draft, target.bytes, target.title), target.bearer);
    registry.registerLibraryEntry(target.documentId, {
      title: target.title,
      source: "esign",
      path: target.path,
      envelopeId,
      bookmark: target.bookmark,
    });
    return { ok: true, notice: sentNotice(target.title) };
  } catch (e) {
    return { ok: false, failure: sendFailure(e) };
  }
}
