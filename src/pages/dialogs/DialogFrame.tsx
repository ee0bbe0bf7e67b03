// The modal frame of the page dialogs, on the application's dialog classes.
// Escape anywhere, the close button and a press on the backdrop cancel.

import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";

export interface DialogFrameProps {
  title: string;
  onCancel(): void;
  children: ReactNode;
  actions: ReactNode;
}

export function DialogFrame({ title, onCancel, children, actions }: DialogFrameProps) {
  const titleId = useId();
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      cancel.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      className="export-dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className="export-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="export-dialog-header">
          <h2 className="export-dialog-title" id={titleId}>
            {title}
          </h2>
          <button type="button" aria-label="Close" onClick={onCancel}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="export-dialog-body">{children}</div>
        <div className="export-dialog-actions">{actions}</div>
      </div>
    </div>
  );
}

export function Row({ label, children, htmlFor }: { label: ReactNode; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="export-dialog-row">
      <label className="export-dialog-label" htmlFor={htmlFor}>
        {label}
      </label>
      <div className="export-dialog-control">{children}</div>
    </div>
  );
}

export function DialogError({ message }: { message: string | null }) {
  return message ? (
    <p className="export-dialog-error" role="alert">
      {message}
    </p>
  ) : null;
}
