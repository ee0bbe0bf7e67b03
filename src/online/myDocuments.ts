// What My Documents shows for the document library: sources, signature
// status cells, the refresh button and the outcome of a status refresh.

import { ENVELOPE_STATUS_LABELS, type EsignClient, type Envelope } from "./esignRequest";
import type { LibraryEntry, LibrarySource } from "./library";
import { serviceErrorKind } from "./servicePort";

export interface StatusContext {
  signedIn: boolean;
  // undefined while the capability probe has not answered.
  capability: boolean | undefined;
  envelopes: ReadonlyMap<string, Envelope>;
}

export type StatusCell = { text: string; tooltip?: string; chip?: boolean };

export const SOURCE_LABELS: Readonly<Record<LibrarySource, string>> = Object.freeze({ wizard: "Wizard", esign: "E-sign" });

export function statusCell(entry: LibraryEntry, ctx: StatusContext): StatusCell {
  if (entry.source === "wizard" || entry.envelopeId === undefined) return { text: "—" };
  if (!ctx.signedIn) return { text: "Sign in to see status" };
  if (ctx.capability === undefined) return { text: "—", tooltip: "Checking status availability…" };
  if (!ctx.capability) return { text: "—", tooltip: "Status tracking isn't available yet." };
  const env = ctx.envelopes.get(entry.envelopeId);
  return { text: env ? ENVELOPE_STATUS_LABELS[env.status] : "Sent", chip: true };
}

export function refreshButton(signedIn: boolean, capability: boolean | undefined): { enabled: boolean; tooltip: string } {
  if (!signedIn) return { enabled: false, tooltip: "Sign in to refresh signature status" };
  if (capability !== true) return { enabled: false, tooltip: "Status tracking isn't available yet" };
  return { enabled: true, tooltip: "Refresh signature status" };
}

export type RefreshOutcome =
  | { kind: "ok"; envelopes: Map<string, Envelope> }
  | { kind: "capability-off" }
  | { kind: "expired"; message: string }
  | { kind: "failed"; message: string };

export type Log = (message: string, error?: unknown) => void;

// Fetches the envelope list; the caller re-validates the session on "expired".
export async function refreshEnvelopes(client: EsignClient, log: Log): Promise<RefreshOutcome> {
  try {
    const list = await client.listEnvelopes();
    return { kind: "ok", envelopes: new Map(list.map((e) => [e.id, e])) };
  } catch (e) {
    const kind = serviceErrorKind(e);
    if (kind === "unavailable") return { kind: "capability-off" };
    if (kind === "unauthorized") return { kind: "expired", message: "Your session has expired. Sign in again to refresh signature status." };
    log("listEnvelopes failed", e);
    return { kind: "failed", message: "Couldn’t refresh signature status. Try again." };
  }
}

// A probe that throws counts as "not available".
export async function probeOrFalse(probe: () => Promise<boolean>, log: Log): Promise<boolean> {
  try {
    return await probe();
  } catch (e) {
    log("probeEsignCapability failed unexpectedly", e);
    return false;
  }
}
