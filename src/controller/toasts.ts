// Toasts that flows other than the controller's notices put up (progress,
// offers), shown below the notices in the order of TOAST_ORDER.

export type ToastTone = "error" | "success" | "info" | "warning";

export interface ToastAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface ToastContent {
  tone: ToastTone;
  message: string;
  actions?: ToastAction[];
  // A fraction 0..1, or an indeterminate bar.
  progress?: number | "indeterminate";
  // The progress bar's accessible name.
  progressLabel?: string;
  className?: string;
  onDismiss?: () => void;
}

export const TOAST_ORDER = ["create", "portfolio", "ocr", "export", "export-done", "export-no-text", "update", "install"];

export function toastRank(key: string): number {
  const i = TOAST_ORDER.indexOf(key);
  return i < 0 ? TOAST_ORDER.length : i;
}
