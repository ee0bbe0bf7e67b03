import { useEffect, useId, type ReactNode } from "react";
import { X } from "lucide-react";

export interface ModalDialogProps {
  title: string;
  onCancel(): void;
  children?: ReactNode;
  actions?: ReactNode;
  className?: string;
  // An accessible name other than the title.
  label?: string;
}

// The skeleton every modal dialog follows: Escape anywhere, a press on the
// backdrop itself and the close button cancel it.
export function ModalDialog({ title, onCancel, children, actions, className, label }: ModalDialogProps) {
  const titleId = useId();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <div
      className="export-dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className={`export-dialog${className ? ` ${className}` : ""}`} role="dialog" aria-modal="true" aria-label={label} aria-labelledby={label ? undefined : titleId}>
        <div className="export-dialog-header">
          <h2 className="export-dialog-title" id={titleId}>
            {title}
          </h2>
          <button type="button" className="icon-btn" aria-label="Close" onClick={onCancel}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="export-dialog-body">{children}</div>
        {actions && <div className="export-dialog-actions">{actions}</div>}
      </div>
    </div>
  );
}
