// The Certified PDF dialog: the signing identity, a digital-ID import and the
// signature's options.

import { useEffect, useId, useState, type ReactNode } from "react";
import type { IdentityInfo } from "../bridge/types";
import { ModalDialog } from "../chrome/ModalDialog";
import {
  CORNERS,
  defaultOptions,
  identitySummary,
  signerName,
  MODE_LABELS,
  NO_IDENTITY,
  PLACEMENT_LABELS,
  validationMessage,
  type CertifyOptions,
  type Placement,
  type SignMode,
} from "./model";

export const SELF_SIGNED_HINT = `A self-signed identity shows in Acrobat as "signature valid, signer's identity unknown" — that's expected.`;

export interface CertifyDialogProps {
  identity: IdentityInfo | null;
  pageCount: number;
  onChooseP12(): void;
  onConfirm(options: CertifyOptions): void;
  onCancel(): void;
  identityError?: string | null;
}

function Row({ label, id, children }: { label: string; id?: string; children: ReactNode }) {
  return (
    <div className="export-dialog-row">
      <label className="export-dialog-label" htmlFor={id}>
        {label}
      </label>
      {children}
    </div>
  );
}

export function CertifyDialog({ identity, pageCount, onChooseP12, onConfirm, onCancel, identityError = null }: CertifyDialogProps) {
  const ids = useId();
  const [options, setOptions] = useState<CertifyOptions>(() => ({ ...defaultOptions(), name: identity ? signerName(identity) : "" }));
  // A newly imported identity replaces the name.
  useEffect(() => {
    if (identity) setOptions((o) => ({ ...o, name: signerName(identity) }));
  }, [identity]);
  const set = (patch: Partial<CertifyOptions>) => setOptions((o) => ({ ...o, ...patch }));
  const invalid = validationMessage(options, pageCount);
  const visible = options.placement !== "invisible";
  const optionalText = (label: string, key: "reason" | "location" | "contact") => (
    <Row label={label} id={`${ids}-${key}`}>
      <input
        id={`${ids}-${key}`}
        className="export-dialog-control"
        type="text"
        value={options[key] ?? ""}
        onChange={(e) => set({ [key]: e.target.value === "" ? null : e.target.value })}
      />
    </Row>
  );
  return (
    <ModalDialog
      title="Certified PDF"
      onCancel={onCancel}
      className="certify-dialog"
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={invalid !== null || !identity} onClick={() => onConfirm(options)}>
            Certify and Save…
          </button>
        </>
      }
    >
      <div className="export-dialog-row">
        <span className="export-dialog-label">Signing as</span>
        <span className="export-dialog-control certify-identity">{identity ? identitySummary(identity) : NO_IDENTITY}</span>
        <button type="button" className="btn-secondary" onClick={onChooseP12}>
          Choose .p12…
        </button>
      </div>
      {identity?.selfSigned && <p className="export-dialog-hint">{SELF_SIGNED_HINT}</p>}
      {identityError && (
        <div className="export-dialog-error" role="alert">
          {identityError}
        </div>
      )}
      <Row label="Mode" id={`${ids}-mode`}>
        <select id={`${ids}-mode`} className="export-dialog-control" value={options.mode} onChange={(e) => set({ mode: e.target.value as SignMode })}>
          {MODE_LABELS.map(([mode, label]) => (
            <option key={mode} value={mode}>
              {label}
            </option>
          ))}
        </select>
      </Row>
      {optionalText("Reason", "reason")}
      {optionalText("Location", "location")}
      {optionalText("Contact", "contact")}
      <Row label="Name" id={`${ids}-name`}>
        <input id={`${ids}-name`} className="export-dialog-control" type="text" value={options.name} onChange={(e) => set({ name: e.target.value })} />
      </Row>
      <div className="export-dialog-row export-dialog-row-toggle">
        <label className="export-dialog-label" htmlFor={`${ids}-show`}>
          Show the signature on the page
        </label>
        <input
          id={`${ids}-show`}
          type="checkbox"
          className="export-dialog-checkbox"
          checked={visible}
          onChange={(e) => set({ placement: e.target.checked ? "bottom_right" : "invisible" })}
        />
      </div>
      {visible && (
        <>
          <Row label="Placement" id={`${ids}-placement`}>
            <select
              id={`${ids}-placement`}
              className="export-dialog-control"
              value={options.placement}
              onChange={(e) => set({ placement: e.target.value as Placement })}
            >
              {CORNERS.map((corner) => (
                <option key={corner} value={corner}>
                  {PLACEMENT_LABELS[corner]}
                </option>
              ))}
            </select>
          </Row>
          <Row label="Page" id={`${ids}-page`}>
            <input
              id={`${ids}-page`}
              className="export-dialog-control"
              type="number"
              min={1}
              max={pageCount}
              value={Number.isFinite(options.page) && options.page >= 0 ? options.page + 1 : ""}
              onChange={(e) => set({ page: e.target.value === "" ? -1 : Number(e.target.value) - 1 })}
            />
          </Row>
        </>
      )}
      {invalid && (
        <div className="export-dialog-error" role="alert">
          {invalid}
        </div>
      )}
    </ModalDialog>
  );
}
