// The signature request being prepared: recipients, placed fields, and the
// rules the builder applies to them. Plain data in, new data out.

import type { FormField, FormFieldKind } from "../bridge/types";
import {
  isValidEmail,
  type FieldType,
  type PlacedField,
  type RecipientRole,
  type RoutingOrder,
  type SignatureRequest,
} from "./esignRequest";

export const COLOR_COUNT = 6;
export const MAX_NAME = 255;
export const MAX_SUBJECT = 500;
export const MAX_MESSAGE = 10_000;
export const DRAG_THRESHOLD_PCT = 0.2;

export interface Recipient {
  localId: string;
  name: string;
  email: string;
  role: RecipientRole;
  colorIndex: number;
}

export interface Draft {
  recipients: Recipient[];
  fields: PlacedField[];
  subject: string;
  message: string;
  routingOrder: RoutingOrder;
}

export const FIELD_SIZES: Readonly<Record<FieldType, { width: number; height: number }>> = Object.freeze({
  signature: { width: 22, height: 5 },
  initial: { width: 8, height: 5 },
  text: { width: 20, height: 4 },
  name: { width: 18, height: 4 },
  email: { width: 20, height: 4 },
  date: { width: 12, height: 4 },
  checkbox: { width: 3, height: 2.3 },
});

export function newDraft(title: string): Draft {
  return { recipients: [], fields: [], subject: title.slice(0, MAX_SUBJECT), message: "", routingOrder: "sequential" };
}

function nextNumber(ids: string[], prefix: string): number {
  let max = 0;
  for (const id of ids) {
    if (!id.startsWith(prefix)) continue;
    const n = Number(id.slice(prefix.length));
    if (Number.isInteger(n) && n > max) max = n;
  }
  return max + 1;
}

// The colour used by the fewest recipients, the lowest on a tie.
export function leastUsedColor(recipients: Recipient[]): number {
  const counts = new Array<number>(COLOR_COUNT).fill(0);
  for (const r of recipients) counts[r.colorIndex] = (counts[r.colorIndex] ?? 0) + 1;
  return counts.indexOf(Math.min(...counts));
}

export function recipientColorClass(recipient: Recipient | undefined): string {
  return recipient ? `esign-recipient-c${recipient.colorIndex}` : "esign-recipient-unassigned";
}

export function addRecipient(draft: Draft): Draft {
  const r: Recipient = {
    localId: `r-${nextNumber(draft.recipients.map((x) => x.localId), "r-")}`,
    name: "",
    email: "",
    role: "signer",
    colorIndex: leastUsedColor(draft.recipients),
  };
  return { ...draft, recipients: [...draft.recipients, r] };
}

export function updateRecipient(draft: Draft, localId: string, patch: Partial<Pick<Recipient, "name" | "email" | "role">>): Draft {
  const clean = patch.name === undefined ? patch : { ...patch, name: patch.name.slice(0, MAX_NAME) };
  return { ...draft, recipients: draft.recipients.map((r) => (r.localId === localId ? { ...r, ...clean } : r)) };
}

// Its fields stay, unassigned.
export function removeRecipient(draft: Draft, localId: string): Draft {
  return {
    ...draft,
    recipients: draft.recipients.filter((r) => r.localId !== localId),
    fields: draft.fields.map((f) => (f.recipientId === localId ? { ...f, recipientId: null } : f)),
  };
}

export const signers = (draft: Draft) => draft.recipients.filter((r) => r.role === "signer");

// Reordering is offered for sequential signing with at least two signers.
export function canReorder(draft: Draft): boolean {
  return draft.routingOrder === "sequential" && signers(draft).length >= 2;
}

export function canMove(draft: Draft, localId: string, step: -1 | 1): boolean {
  const i = draft.recipients.findIndex((r) => r.localId === localId);
  return canReorder(draft) && i >= 0 && i + step >= 0 && i + step < draft.recipients.length;
}

export function moveRecipient(draft: Draft, localId: string, step: -1 | 1): Draft {
  if (!canMove(draft, localId, step)) return draft;
  const list = [...draft.recipients];
  const i = list.findIndex((r) => r.localId === localId);
  [list[i], list[i + step]] = [list[i + step], list[i]];
  return { ...draft, recipients: list };
}

// The chosen recipient while it exists, else the first signer.
export function placingFor(draft: Draft, chosen: string | null): string | null {
  if (chosen !== null && draft.recipients.some((r) => r.localId === chosen)) return chosen;
  return signers(draft)[0]?.localId ?? null;
}

export function clampField<T extends Pick<PlacedField, "xPct" | "yPct" | "widthPct" | "heightPct">>(f: T): T {
  const widthPct = Math.min(100, Math.max(1, f.widthPct));
  const heightPct = Math.min(100, Math.max(1, f.heightPct));
  return {
    ...f,
    widthPct,
    heightPct,
    xPct: Math.min(100 - widthPct, Math.max(0, f.xPct)),
    yPct: Math.min(100 - heightPct, Math.max(0, f.yPct)),
  };
}

// A field of the type centred on the click (percent of the page).
export function placeField(
  draft: Draft,
  at: { pageIndex: number; xPct: number; yPct: number },
  type: FieldType,
  recipientId: string | null,
): Draft {
  const size = FIELD_SIZES[type];
  const field = clampField<PlacedField>({
    id: `f-${nextNumber(draft.fields.map((f) => f.id), "f-")}`,
    type,
    page: at.pageIndex + 1,
    xPct: at.xPct - size.width / 2,
    yPct: at.yPct - size.height / 2,
    widthPct: size.width,
    heightPct: size.height,
    recipientId,
    required: true,
  });
  return { ...draft, fields: [...draft.fields, field] };
}

export function isDrag(dxPct: number, dyPct: number): boolean {
  return Math.abs(dxPct) + Math.abs(dyPct) > DRAG_THRESHOLD_PCT;
}

export function moveField(draft: Draft, id: string, dxPct: number, dyPct: number): Draft {
  return patchField(draft, id, (f) => clampField({ ...f, xPct: f.xPct + dxPct, yPct: f.yPct + dyPct }));
}

export function resizeField(draft: Draft, id: string, dwPct: number, dhPct: number): Draft {
  return patchField(draft, id, (f) => clampField({ ...f, widthPct: f.widthPct + dwPct, heightPct: f.heightPct + dhPct }));
}

export function assignField(draft: Draft, id: string, recipientId: string | null): Draft {
  return patchField(draft, id, (f) => ({ ...f, recipientId }));
}

export function deleteField(draft: Draft, id: string): Draft {
  return { ...draft, fields: draft.fields.filter((f) => f.id !== id) };
}

function patchField(draft: Draft, id: string, change: (f: PlacedField) => PlacedField): Draft {
  return { ...draft, fields: draft.fields.map((f) => (f.id === id ? change(f) : f)) };
}

// Words of a form field's name, camelCase and digits split apart, lower-cased.
function nameWords(name: string): string[] {
  return name
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z]+/)
    .filter(Boolean);
}

// The field type a form field suggests, by whole words of its name.
export function detectedFieldType(name: string, kind: FormFieldKind): FieldType {
  const words = nameWords(name);
  if (words.some((w) => w.startsWith("initial"))) return "initial";
  if (words.some((w) => w.startsWith("date"))) return "date";
  if (words.some((w) => w === "sign" || w === "signed" || w.startsWith("signatur"))) return "signature";
  if (words.some((w) => w.startsWith("email")) || /(^|[^a-z])e-mail/.test(name.toLowerCase())) return "email";
  if (words.includes("name")) return "name";
  return kind === "checkbox" ? "checkbox" : "text";
}

export type PageSize = { width: number; height: number } | undefined;

// Suggestions from the document's form fields, on pages of known size.
export function detectedFields(formFields: FormField[], pageSize: (pageIndex: number) => PageSize): PlacedField[] {
  const out: PlacedField[] = [];
  for (const ff of formFields) {
    const size = pageSize(ff.page);
    if (!size || !(size.width > 0) || !(size.height > 0)) continue;
    out.push(
      clampField<PlacedField>({
        id: `detected-${out.length + 1}`,
        type: detectedFieldType(ff.name, ff.kind),
        page: ff.page + 1,
        xPct: (ff.rect.x_pts / size.width) * 100,
        yPct: (ff.rect.y_pts / size.height) * 100,
        widthPct: (ff.rect.w_pts / size.width) * 100,
        heightPct: (ff.rect.h_pts / size.height) * 100,
        recipientId: null,
        required: false,
      }),
    );
  }
  return out;
}

export function addDetectedFields(draft: Draft, suggestions: PlacedField[], recipientId: string | null): Draft {
  let next = nextNumber(draft.fields.map((f) => f.id), "f-");
  const added = suggestions.map((s) => ({ ...s, id: `f-${next++}`, recipientId }));
  return { ...draft, fields: [...draft.fields, ...added] };
}

export function recipientsComplete(draft: Draft): boolean {
  return (
    signers(draft).length >= 1 && draft.recipients.every((r) => r.name.trim() !== "" && isValidEmail(r.email))
  );
}

// Every message blocks sending.
export function validationMessages(draft: Draft): string[] {
  const out: string[] = [];
  if (signers(draft).length === 0) out.push("Add at least one signer.");
  for (const r of draft.recipients) if (!isValidEmail(r.email)) out.push(`"${r.email}" is not a valid email address.`);
  const byId = new Map(draft.recipients.map((r) => [r.localId, r]));
  let stale = false;
  let signatureUnassigned = false;
  let otherUnassigned = false;
  for (const f of draft.fields) {
    const r = f.recipientId === null ? undefined : byId.get(f.recipientId);
    if (f.recipientId !== null && !r) stale = true;
    else if (f.type === "signature" || f.type === "initial") {
      if (!r || r.role !== "signer") signatureUnassigned = true;
    } else if (!r) otherUnassigned = true;
  }
  if (stale) out.push("A field is assigned to a recipient that no longer exists.");
  if (signatureUnassigned) out.push("Every signature and initials field needs an assigned signer.");
  if (otherUnassigned) out.push("Every placed field needs an assigned recipient.");
  return out;
}

// What goes out: signers first, then the others; "parallel" only when
// chosen with two or more signers.
export function requestFromDraft(draft: Draft, bytes: Uint8Array, title: string): SignatureRequest {
  const ordered = [...signers(draft), ...draft.recipients.filter((r) => r.role !== "signer")];
  const req: SignatureRequest = {
    bytes,
    title,
    recipients: ordered.map(({ localId, name, email, role }) => ({ localId, name, email, role })),
    fields: draft.fields,
  };
  const subject = draft.subject.trim();
  const message = draft.message.trim();
  if (subject) req.subject = subject;
  if (message) req.message = message;
  if (draft.routingOrder === "parallel" && signers(draft).length >= 2) req.routingOrder = "parallel";
  return req;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function fieldCountText(n: number): string {
  return `${plural(n, "field")} placed`;
}

export function placingHint(type: FieldType): string {
  return `Click anywhere on a page to place a ${type} field. Drag to move; drag the corner to resize.`;
}

// The summary lines of the last step.
export function sendSummary(draft: Draft): string[] {
  const s = signers(draft);
  const others = draft.recipients.length - s.length;
  const lines = [`${plural(s.length, "signer")}${others > 0 ? `, ${others} cc` : ""}`];
  if (s.length >= 2) {
    lines.push(
      draft.routingOrder === "sequential"
        ? `Signs in order: ${s.map((r) => r.name.trim() || r.email).join(", then ")}`
        : "All signers are invited at once.",
    );
  }
  lines.push(draft.fields.length === 0 ? "No placed fields — recipients choose where to sign." : plural(draft.fields.length, "placed field"));
  if (draft.subject.trim()) lines.push(`Subject: ${draft.subject.trim()}`);
  return lines;
}

// Shown 680 pixels wide, as tall as the page's aspect asks (Letter when unknown).
export const PAGE_DISPLAY_WIDTH = 680;
export const PAGE_RENDER_WIDTH = 1360;
export const RENDER_MARGIN_PX = 600;

export function pageDisplayHeight(size: PageSize): number {
  const aspect = size && size.width > 0 && size.height > 0 ? size.height / size.width : 11 / 8.5;
  return Math.round(PAGE_DISPLAY_WIDTH * aspect);
}

// A page is rendered once it comes within 600 pixels of the visible area.
export function pageNearView(pageTop: number, pageHeight: number, viewTop: number, viewHeight: number): boolean {
  return pageTop + pageHeight >= viewTop - RENDER_MARGIN_PX && pageTop <= viewTop + viewHeight + RENDER_MARGIN_PX;
}

export function detectedChipText(n: number): string {
  return `Place ${plural(n, "detected field")}`;
}

// How the side rail names a recipient.
export function recipientLabel(r: Recipient): string {
  return r.name.trim() || r.email;
}

// The error under a recipient's field once the user left it.
export function recipientFieldError(field: "name" | "email", value: string): string | null {
  if (field === "name") return value.trim() === "" ? "Enter a name." : null;
  return isValidEmail(value) ? null : "Enter a valid email address.";
}

// Closing asks "Discard this request?" only when something was entered.
export function draftHasInput(draft: Draft, title: string): boolean {
  return (
    draft.recipients.length > 0 ||
    draft.fields.length > 0 ||
    draft.message.trim() !== "" ||
    draft.subject !== title.slice(0, MAX_SUBJECT)
  );
}
