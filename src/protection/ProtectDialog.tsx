import { useEffect, useId, useState, type ReactNode } from "react";
import type { EncryptionMethod, EncryptionParams, SecurityInfo } from "../bridge/types";
import { ModalDialog } from "../chrome/ModalDialog";
import "./protection.css";
import { changesLabels, encryptionMethodLabels, passwordStrength, printingLabels, strengthLabels, validateProtectForm, withPermissions, type ProtectForm } from "./model";

export interface ProtectDialogProps {
  initial: ProtectForm;
  existing: SecurityInfo | null;
  onConfirm(params: EncryptionParams): void;
  onCancel(): void;
  // The back end's answer to whether the method can store the passwords: null
  // when it can, else the reason.
  checkPasswords(params: EncryptionParams): Promise<string | null>;
}

// What the password check said about one choice of passwords and method.
interface PasswordCheck {
  key: string;
  problem: string | null;
}

const checkKey = (p: EncryptionParams) => JSON.stringify([p.method, p.userPassword, p.ownerPassword]);

// Asks the back end about the passwords of `params` whenever they or the
// method change; answers the check of the current ones, or null while it runs.
function usePasswordCheck(params: EncryptionParams | null, check: ProtectDialogProps["checkPasswords"]): PasswordCheck | null {
  const [done, setDone] = useState<PasswordCheck | null>(null);
  const key = params ? checkKey(params) : null;
  useEffect(() => {
    if (!params || key === null) return;
    let live = true;
    check(params).then(
      (problem) => live && setDone({ key, problem }),
      // A check that cannot run blocks nothing: the save reports the reason.
      () => live && setDone({ key, problem: null }),
    );
    return () => {
      live = false;
    };
    // Keyed by the passwords and method: other changes of the form need no new check.
  }, [key, check]);
  return done && done.key === key ? done : null;
}

function Row({ label, id, children }: { label: string; id: string; children: ReactNode }) {
  return (
    <div className="export-dialog-row">
      <label className="export-dialog-label" htmlFor={id}>
        {label}
      </label>
      {children}
    </div>
  );
}

// A check box row: its label, then the box.
function Toggle({ label, checked, onChange, autoFocus }: { label: string; checked: boolean; onChange(v: boolean): void; autoFocus?: boolean }) {
  const id = useId();
  return (
    <div className="export-dialog-row export-dialog-row-toggle">
      <label className="export-dialog-label" htmlFor={id}>
        {label}
      </label>
      <input id={id} type="checkbox" className="export-dialog-checkbox" checked={checked} autoFocus={autoFocus} onChange={(e) => onChange(e.target.checked)} />
    </div>
  );
}

export function ProtectDialog({ initial, existing, onConfirm, onCancel, checkPasswords }: ProtectDialogProps) {
  const [form, setForm] = useState<ProtectForm>(initial);
  const ids = useId();
  const set = (patch: Partial<ProtectForm>) => setForm((f) => ({ ...f, ...patch }));
  const setPermissions = (patch: Partial<ProtectForm["permissions"]>) => setForm((f) => ({ ...f, permissions: withPermissions(f.permissions, patch) }));
  const validated = validateProtectForm(form);
  const checked = usePasswordCheck("params" in validated ? validated.params : null, checkPasswords);
  const result: { error: string } | { params: EncryptionParams } | { pending: true } =
    "error" in validated ? validated : !checked ? { pending: true } : checked.problem ? { error: checked.problem } : validated;
  const strength = passwordStrength(form.openPassword);
  const password = (label: string, key: keyof ProtectForm) => (
    <Row label={label} id={`${ids}-${key}`}>
      <input
        id={`${ids}-${key}`}
        className="export-dialog-control"
        type="password"
        autoComplete="new-password"
        spellCheck={false}
        value={form[key] as string}
        onChange={(e) => set({ [key]: e.target.value })}
      />
    </Row>
  );
  const list = (label: string, key: string, options: ReadonlyArray<readonly [string, string]>, value: string, onChange: (v: string) => void) => (
    <Row label={label} id={`${ids}-${key}`}>
      <select id={`${ids}-${key}`} className="export-dialog-control" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Row>
  );
  return (
    <ModalDialog
      title="Protect Using Password"
      onCancel={onCancel}
      className="protect-dialog"
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!("params" in result)} onClick={() => "params" in result && onConfirm(result.params)}>
            Apply Protection
          </button>
        </>
      }
    >
      {existing && existing.method !== "none" && (
        <p className="export-dialog-hint">This document is already password protected. Applying new settings replaces its current protection.</p>
      )}
      <Toggle label="Require a password to open the document" checked={form.requireOpenPassword} autoFocus onChange={(v) => set({ requireOpenPassword: v })} />
      {form.requireOpenPassword && (
        <>
          {password("Document Open Password", "openPassword")}
          {password("Confirm Document Open Password", "openPasswordConfirm")}
          <div className={`protect-strength protect-strength-${strength}`}>{strengthLabels[strength]}</div>
        </>
      )}
      <Toggle label="Restrict editing and printing" checked={form.restrict} onChange={(v) => set({ restrict: v })} />
      {form.restrict && (
        <>
          {password("Permissions Password", "permissionsPassword")}
          {password("Confirm Permissions Password", "permissionsPasswordConfirm")}
          {list("Printing", "printing", printingLabels, form.permissions.printing, (v) => setPermissions({ printing: v }))}
          {list("Changes", "changes", changesLabels, form.permissions.changes, (v) => setPermissions({ changes: v }))}
          <Toggle label="Enable copying of text, images and other content" checked={form.permissions.copyContent} onChange={(v) => setPermissions({ copyContent: v })} />
          <Toggle
            label="Enable text access for screen reader devices for the visually impaired"
            checked={form.permissions.accessibility}
            onChange={(v) => setPermissions({ accessibility: v })}
          />
        </>
      )}
      {list("Encryption", "method", encryptionMethodLabels, form.method, (v) => set({ method: v as EncryptionMethod }))}
      {"error" in result && (
        <div className="export-dialog-error" role="alert">
          {result.error}
        </div>
      )}
    </ModalDialog>
  );
}
