// The full-window dialog that prepares a signature request for the open
// document: recipients, fields placed on its pages, then the send.

import "./online.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../chrome/ModalDialog";
import type { FormField } from "../bridge/types";
import { EsignFieldPages, FIELD_TYPE_LABELS } from "./EsignFieldPages";
import {
  addDetectedFields,
  addRecipient,
  canMove,
  canReorder,
  detectedChipText,
  detectedFields,
  draftHasInput,
  fieldCountText,
  MAX_MESSAGE,
  MAX_SUBJECT,
  moveRecipient,
  newDraft,
  placingFor,
  placingHint,
  recipientColorClass,
  recipientFieldError,
  recipientLabel,
  recipientsComplete,
  removeRecipient,
  sendSummary,
  signers,
  updateRecipient,
  validationMessages,
  MAX_NAME,
  type Draft,
  type PageSize,
  type Recipient,
} from "./esignDraft";
import { EsignClient, type FieldType, type PlacedField } from "./esignRequest";
import { useEsignPageImages, type LogFn, type RenderPage } from "./esignPageImages";
import { sendDraft, sendFailure, type SendFailure, type SendTarget } from "./esignSend";
import type { LibraryRegistry } from "./library";
import type { ServicePort } from "./servicePort";

export const BUILDER_STEPS = ["Add recipients", "Place fields", "Send"] as const;
const FIELD_TYPES = Object.keys(FIELD_TYPE_LABELS) as FieldType[];

export interface EsignRequestBuilderProps {
  title: string;
  // Page sizes in points as displayed (rotation applied); undefined where unknown.
  pages: readonly PageSize[];
  renderPage: RenderPage;
  releasePageImage?: (url: string) => void;
  getFormFields(): Promise<FormField[]>;
  port: ServicePort;
  registry: LibraryRegistry;
  // The tab's bytes as Save As writes them and where it lives, taken when
  // sending; null when the user cancelled the protection question.
  sendTarget(): Promise<SendTarget | null>;
  signedIn: boolean;
  onSignIn(): void;
  // The session is checked again after the service refused the sign-in.
  onSessionExpired(): void;
  onSeePlans(): void;
  onSent(notice: string): void;
  onClose(): void;
  log?: LogFn;
}

export function EsignRequestBuilder(props: EsignRequestBuilderProps) {
  const { title, pages } = props;
  const log = props.log ?? ((message: string, error: unknown) => console.error(message, error));
  const [draft, setDraft] = useState<Draft>(() => newDraft(title));
  const [step, setStep] = useState(0);
  const [askDiscard, setAskDiscard] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [fieldType, setFieldType] = useState<FieldType>("signature");
  const [suggestions, setSuggestions] = useState<PlacedField[] | null>(null);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<SendFailure | null>(null);
  const open = useRef(true);
  const formFieldsAsked = useRef(false);
  const images = useEsignPageImages(props.renderPage, props.releasePageImage ?? ((url) => URL.revokeObjectURL(url)), log);
  const client = useMemo(() => new EsignClient(props.port), [props.port]);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const change = useCallback((fn: (d: Draft) => Draft) => setDraft(fn), []);

  const close = () => {
    if (draftHasInput(draft, title)) setAskDiscard(true);
    else props.onClose();
  };

  const toStep = (n: number) => {
    setStep(n);
    if (n === 1 && !formFieldsAsked.current) {
      formFieldsAsked.current = true;
      props.getFormFields().then(
        (ff) => {
          if (open.current) setSuggestions(detectedFields(ff, (i) => pages[i]));
        },
        () => undefined,
      );
    }
  };

  const send = async () => {
    setSending(true);
    setFailure(null);
    let outcome: Awaited<ReturnType<typeof sendDraft>> | null;
    try {
      const target = await props.sendTarget();
      outcome = target === null ? null : await sendDraft(client, props.registry, draft, target);
    } catch (e) {
      outcome = { ok: false, failure: sendFailure(e) };
    }
    if (!open.current) return;
    setSending(false);
    // Cancelled: nothing was sent, the draft stays.
    if (outcome === null) return;
    if (outcome.ok) {
      props.onSent(outcome.notice);
      return;
    }
    setFailure(outcome.failure);
    if (outcome.failure.kind === "expired") props.onSessionExpired();
  };

  const placing = placingFor(draft, chosen);

  return (
    <ModalDialog title="Request e-signatures" label="Request e-signatures" className="esign-builder" onCancel={close}>
      <ol className="esign-steps">
        {BUILDER_STEPS.map((s, i) => (
          <li key={s} aria-current={i === step ? "step" : undefined}>
            {s}
          </li>
        ))}
      </ol>
      {askDiscard && (
        <div className="esign-discard" role="alert">
          <span>Discard this request?</span>
          <button type="button" className="btn-secondary" onClick={() => setAskDiscard(false)}>
            Keep working
          </button>
          <button type="button" className="btn-danger" onClick={props.onClose}>
            Discard
          </button>
        </div>
      )}
      {step === 0 && <RecipientsStep title={title} draft={draft} onChange={change} onCancel={close} onNext={() => toStep(1)} />}
      {step === 1 && (
        <div className="esign-place">
          <aside className="esign-rail">
            <h3>Placing for</h3>
            {draft.recipients.map((r) => (
              <button
                key={r.localId}
                type="button"
                className={`esign-rail-item ${recipientColorClass(r)}`}
                aria-pressed={placing === r.localId}
                onClick={() => setChosen(r.localId)}
              >
                {recipientLabel(r)}
              </button>
            ))}
            <h3>Field type</h3>
            {FIELD_TYPES.map((t) => (
              <button key={t} type="button" className="esign-rail-item" aria-pressed={fieldType === t} onClick={() => setFieldType(t)}>
                {FIELD_TYPE_LABELS[t]}
              </button>
            ))}
          </aside>
          <div className="esign-place-main">
            <p className="esign-hint">{placingHint(fieldType)}</p>
            {suggestions !== null && suggestions.length > 0 && (
              <button
                type="button"
                className="btn-secondary esign-chip"
                onClick={() => {
                  setDraft((d) => addDetectedFields(d, suggestions, placingFor(d, chosen)));
                  setSuggestions([]);
                }}
              >
                {detectedChipText(suggestions.length)}
              </button>
            )}
            <EsignFieldPages
              draft={draft}
              pages={pages}
              images={images.images}
              fieldType={fieldType}
              placingFor={placing}
              onChange={change}
              onNearView={images.request}
            />
          </div>
          <div className="export-dialog-actions esign-footer">
            <button type="button" className="btn-secondary" onClick={() => toStep(0)}>
              Back
            </button>
            <span className="esign-count">{fieldCountText(draft.fields.length)}</span>
            <button type="button" className="btn-primary" onClick={() => toStep(2)}>
              Review & send
            </button>
          </div>
        </div>
      )}
      {step === 2 && (
        <SendStep
          title={title}
          draft={draft}
          signedIn={props.signedIn}
          sending={sending}
          failure={failure}
          onBack={() => toStep(1)}
          onSend={() => void send()}
          onSignIn={props.onSignIn}
          onSeePlans={props.onSeePlans}
        />
      )}
    </ModalDialog>
  );
}

interface RecipientsStepProps {
  title: string;
  draft: Draft;
  onChange(fn: (d: Draft) => Draft): void;
  onCancel(): void;
  onNext(): void;
}

type MoveFocus = { id: string; step: -1 | 1 };

function RecipientsStep({ title, draft, onChange, onCancel, onNext }: RecipientsStepProps) {
  const [left, setLeft] = useState<ReadonlySet<string>>(new Set());
  const moveButtons = useRef(new Map<string, HTMLButtonElement>());
  const [refocus, setRefocus] = useState<MoveFocus | null>(null);
  const leave = (key: string) => setLeft((s) => new Set(s).add(key));

  // After a move the focus stays on the button pressed while it is enabled, else the other one.
  useEffect(() => {
    if (!refocus) return;
    const same = moveButtons.current.get(`${refocus.id}:${refocus.step}`);
    const other = moveButtons.current.get(`${refocus.id}:${-refocus.step}`);
    (same && !same.disabled ? same : other)?.focus();
    setRefocus(null);
  }, [refocus]);

  const move = (r: Recipient, step: -1 | 1) => {
    onChange((d) => moveRecipient(d, r.localId, step));
    setRefocus({ id: r.localId, step });
  };
  const moveRef = (key: string) => (el: HTMLButtonElement | null) => {
    if (el) moveButtons.current.set(key, el);
    else moveButtons.current.delete(key);
  };

  return (
    <div className="esign-recipients">
      <p className="esign-sending">{`Sending: ${title}`}</p>
      {draft.recipients.map((r) => {
        const nameError = left.has(`${r.localId}:name`) ? recipientFieldError("name", r.name) : null;
        const emailError = left.has(`${r.localId}:email`) ? recipientFieldError("email", r.email) : null;
        return (
          <div key={r.localId} className="esign-recipient" role="group" aria-label={recipientLabel(r) || r.localId}>
            <span className={`esign-dot ${recipientColorClass(r)}`} aria-hidden="true" />
            <label>
              Name
              <input
                aria-label="Recipient name"
                value={r.name}
                maxLength={MAX_NAME}
                onChange={(e) => onChange((d) => updateRecipient(d, r.localId, { name: e.target.value }))}
                onBlur={() => leave(`${r.localId}:name`)}
              />
              {nameError && <span className="esign-field-error">{nameError}</span>}
            </label>
            <label>
              Email
              <input
                aria-label="Recipient email"
                type="email"
                value={r.email}
                onChange={(e) => onChange((d) => updateRecipient(d, r.localId, { email: e.target.value }))}
                onBlur={() => leave(`${r.localId}:email`)}
              />
              {emailError && <span className="esign-field-error">{emailError}</span>}
            </label>
            <select
              aria-label="Role"
              value={r.role}
              onChange={(e) => onChange((d) => updateRecipient(d, r.localId, { role: e.target.value === "cc" ? "cc" : "signer" }))}
            >
              <option value="signer">Signs</option>
              <option value="cc">Receives a copy</option>
            </select>
            {canReorder(draft) && (
              <>
                <button type="button" className="btn-secondary" ref={moveRef(`${r.localId}:-1`)} disabled={!canMove(draft, r.localId, -1)} onClick={() => move(r, -1)}>
                  Move up
                </button>
                <button type="button" className="btn-secondary" ref={moveRef(`${r.localId}:1`)} disabled={!canMove(draft, r.localId, 1)} onClick={() => move(r, 1)}>
                  Move down
                </button>
              </>
            )}
            <button type="button" className="btn-secondary" onClick={() => onChange((d) => removeRecipient(d, r.localId))}>
              Remove recipient
            </button>
          </div>
        );
      })}
      <button type="button" className="btn-secondary" onClick={() => onChange(addRecipient)}>
        Add recipient
      </button>
      {signers(draft).length >= 2 && (
        <label className="esign-order">
          <input
            type="checkbox"
            checked={draft.routingOrder === "sequential"}
            onChange={(e) => onChange((d) => ({ ...d, routingOrder: e.target.checked ? "sequential" : "parallel" }))}
          />
          Complete in order
          <span className="esign-note">Signers are invited one at a time, in the order listed. Unchecked, everyone is invited at once.</span>
        </label>
      )}
      <label>
        Request title
        <input value={draft.subject} maxLength={MAX_SUBJECT} onChange={(e) => onChange((d) => ({ ...d, subject: e.target.value }))} />
      </label>
      <label>
        Message (optional)
        <textarea
          value={draft.message}
          maxLength={MAX_MESSAGE}
          placeholder="Please review and sign this document."
          onChange={(e) => onChange((d) => ({ ...d, message: e.target.value }))}
        />
      </label>
      <div className="export-dialog-actions">
        <button type="button" className="btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn-primary" disabled={!recipientsComplete(draft)} onClick={onNext}>
          Specify where to sign
        </button>
      </div>
    </div>
  );
}

interface SendStepProps {
  title: string;
  draft: Draft;
  signedIn: boolean;
  sending: boolean;
  failure: SendFailure | null;
  onBack(): void;
  onSend(): void;
  onSignIn(): void;
  onSeePlans(): void;
}

function SendStep({ title, draft, signedIn, sending, failure, onBack, onSend, onSignIn, onSeePlans }: SendStepProps) {
  const problems = validationMessages(draft);
  return (
    <div className="esign-send">
      <h3>Ready to send</h3>
      <ul className="esign-summary">
        <li>{title}</li>
        {sendSummary(draft).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {problems.length > 0 && (
        <ul className="esign-problems" aria-label="Problems">
          {problems.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      )}
      {failure && failure.kind === "plan" ? (
        <div className="esign-plan" role="alert">
          <p>{failure.message}</p>
          <button type="button" className="btn-secondary" onClick={onSeePlans}>
            See plans
          </button>
          <button type="button" className="btn-primary" disabled={sending || problems.length > 0} onClick={onSend}>
            I've upgraded — send now
          </button>
        </div>
      ) : (
        failure && (
          <p className="stowbox-problem" role="alert">
            {failure.message}
          </p>
        )
      )}
      {signedIn ? (
        <div className="export-dialog-actions">
          <button type="button" className="btn-secondary" onClick={onBack}>
            Back
          </button>
          <button type="button" className="btn-primary" disabled={sending || problems.length > 0} onClick={onSend}>
            {sending ? "Sending…" : "Send"}
          </button>
        </div>
      ) : (
        <div className="esign-signin">
          <p>Your request is ready. Sign in (or create a free account) to send it — everything you prepared stays right here.</p>
          <div className="export-dialog-actions">
            <button type="button" className="btn-secondary" onClick={onBack}>
              Back
            </button>
            <button type="button" className="btn-primary" onClick={onSignIn}>
              Sign in to send
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
