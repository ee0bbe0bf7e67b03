import type { ReactNode } from "react";
import { Check, X } from "lucide-react";
import type { NoticesState } from "../controller/notices";
import type { ToastContent } from "../controller/toasts";

interface ToastProps {
  tone: ToastContent["tone"];
  children: ReactNode;
  icon?: ReactNode;
  onDismiss?(): void;
  className?: string;
}

export function Toast({ tone, children, icon, onDismiss, className }: ToastProps) {
  return (
    <div className={`toast toast-${tone}${className ? ` ${className}` : ""}`} role={tone === "error" ? "alert" : "status"}>
      {icon}
      <div className="toast-body">{children}</div>
      {onDismiss && (
        <button type="button" className="icon-btn toast-dismiss" aria-label="Dismiss" onClick={onDismiss}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

export function ProgressBar({ progress, label }: { progress: number | "indeterminate"; label?: string }) {
  const indeterminate = progress === "indeterminate";
  const pct = indeterminate ? undefined : Math.round(Math.min(Math.max(progress, 0), 1) * 100);
  return (
    <div
      className={`toast-progress${indeterminate ? " indeterminate toast-progress-indeterminate" : ""}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
    >
      <div className="toast-progress-fill" style={indeterminate ? undefined : { width: `${pct}%` }} />
    </div>
  );
}

export interface ToastStackProps {
  notices: NoticesState;
  toasts: readonly (ToastContent & { key: string })[];
  onDismissError(): void;
  onDismissSuccess(): void;
  onDismissNotice(): void;
}

// The controller's toasts in their stacking order: the error, a success, a
// notice, then the toasts of other flows.
export function ToastStack({ notices, toasts, onDismissError, onDismissSuccess, onDismissNotice }: ToastStackProps) {
  return (
    <div className="toast-stack">
      {notices.error && (
        <Toast tone="error" onDismiss={onDismissError}>
          {notices.error}
        </Toast>
      )}
      {notices.success && (
        <Toast tone="success" icon={<Check className="toast-icon" size={16} aria-hidden="true" />} onDismiss={onDismissSuccess}>
          {notices.success}
        </Toast>
      )}
      {notices.notice && (
        <Toast tone={notices.notice.tone === "warning" ? "warning" : "info"} onDismiss={onDismissNotice}>
          {notices.notice.message}
        </Toast>
      )}
      {toasts.map((t) => (
        <Toast
          key={t.key}
          tone={t.tone}
          onDismiss={t.onDismiss}
          className={t.className}
          icon={t.tone === "success" ? <Check className="toast-icon toast-success-icon" size={16} aria-hidden="true" /> : undefined}
        >
          <span className="toast-message">{t.message}</span>
          {t.progress !== undefined && <ProgressBar progress={t.progress} label={t.progressLabel} />}
          {t.actions && t.actions.length > 0 && (
            <div className="toast-actions">
              {t.actions.map((a) => (
                <button key={a.label} type="button" className="btn-primary toast-action" disabled={a.disabled} onClick={a.onClick}>
                  {a.label}
                </button>
              ))}
            </div>
          )}
        </Toast>
      ))}
    </div>
  );
}
