// Requests to the service's e-signature workflow: sending a document out for
// signature and listing the envelopes sent.

import type { ServicePort } from "./servicePort";

export const ESIGN_ENVELOPES_PATH = "/v1/esign/envelopes";

export type RecipientRole = "signer" | "cc";
export type FieldType = "signature" | "initial" | "text" | "name" | "date" | "email" | "checkbox";
export type RoutingOrder = "sequential" | "parallel";

export interface SentRecipient {
  localId: string;
  name: string;
  email: string;
  role: RecipientRole;
}

export interface PlacedField {
  id: string;
  type: FieldType;
  page: number;
  xPct: number;
  yPct: number;
  widthPct: number;
  heightPct: number;
  recipientId: string | null;
  required: boolean;
}

export interface SignatureRequest {
  bytes: Uint8Array;
  title: string;
  recipients: SentRecipient[];
  subject?: string;
  message?: string;
  fields?: PlacedField[];
  routingOrder?: RoutingOrder;
}

export type EnvelopeStatus = "sent" | "viewed" | "signed" | "declined";

export interface Envelope {
  id: string;
  status: EnvelopeStatus;
}

export const ENVELOPE_STATUS_LABELS: Readonly<Record<EnvelopeStatus, string>> = Object.freeze({
  sent: "Sent",
  viewed: "Viewed",
  signed: "Signed",
  declined: "Declined",
});

// Trimmed: non-blank, non-@ characters, one "@", then such characters with a
// dot that is neither first nor last.
export function isValidEmail(text: string): boolean {
  const m = /^([^\s@]+)@([^\s@]+)$/.exec(text.trim());
  if (!m) return false;
  const domain = m[2];
  return domain.slice(1, -1).includes(".");
}

// The JSON part of the request: empty texts and lists are left out.
export function signaturePayload(req: Omit<SignatureRequest, "bytes" | "title">): Record<string, unknown> {
  const payload: Record<string, unknown> = { recipients: req.recipients };
  const message = req.message?.trim();
  const subject = req.subject?.trim();
  if (message) payload.message = message;
  if (subject) payload.subject = subject;
  if (req.fields && req.fields.length > 0) payload.fields = req.fields;
  if (req.routingOrder) payload.routingOrder = req.routingOrder;
  return payload;
}

export function signatureFileName(title: string): string {
  return `${title.trim() || "document"}.pdf`;
}

export class EsignClient {
  constructor(private readonly port: ServicePort) {}

  // Resolves with the service's answer; its envelopeId names the request.
  // `bearer`: the token to send in place of the keychain's.
  async sendForSignature(req: SignatureRequest, bearer?: string): Promise<{ envelopeId?: string; answer: unknown }> {
    if (req.recipients.length === 0) throw new Error("sendForSignature requires at least one recipient.");
    const bad = req.recipients.find((r) => !isValidEmail(r.email));
    if (bad) throw new Error(`sendForSignature: "${bad.email}" is not a valid email address.`);
    const form = new FormData();
    form.append("file", new Blob([req.bytes.slice()], { type: "application/pdf" }), signatureFileName(req.title));
    form.append("payload", JSON.stringify(signaturePayload(req)));
    const answer = await this.port.docFetch(ESIGN_ENVELOPES_PATH, { method: "POST", body: form, expectAuth: true, ...(bearer === undefined ? {} : { bearer }) });
    const id = (answer as { envelopeId?: unknown } | null)?.envelopeId;
    return { envelopeId: typeof id === "string" ? id : undefined, answer };
  }

  async listEnvelopes(): Promise<Envelope[]> {
    const answer = await this.port.docFetch(ESIGN_ENVELOPES_PATH, { method: "GET", expectAuth: true });
    if (!Array.isArray(answer)) throw new Error("the envelope list answer was not a list");
    return answer.filter(
      (e): e is Envelope =>
        typeof e === "object" && e !== null && typeof e.id === "string" && Object.hasOwn(ENVELOPE_STATUS_LABELS, e.status),
    );
  }
}
