// The controller's notices: an error banner that stays, a success toast and a
// notice that clear themselves 4000 ms after they were set, and the toasts of
// other flows (progress, offers) under their own keys.

import { Slice } from "./slice";
import { toastRank, type ToastContent } from "./toasts";

export type NoticeTone = "info" | "success" | "warning";

export interface Notice {
  message: string;
  tone: NoticeTone;
}

export interface NoticesState {
  error: string | null;
  success: string | null;
  notice: Notice | null;
}

export type KeyedToast = ToastContent & { key: string };

export interface NoticesSlice {
  notices: NoticesState;
  toasts: readonly KeyedToast[];
}

export const NOTICE_MS = 4000;

export class Notices {
  readonly slice: Slice<NoticesSlice>;
  private readonly toastMap = new Map<string, ToastContent>();
  private timers: { success?: ReturnType<typeof setTimeout>; notice?: ReturnType<typeof setTimeout> } = {};

  constructor(notify: () => void) {
    this.slice = new Slice<NoticesSlice>({ notices: { error: null, success: null, notice: null }, toasts: [] }, notify);
  }

  get state(): NoticesState {
    return this.slice.state.notices;
  }

  setError(message: string | null | undefined): void {
    this.put({ error: message || null });
  }

  setSuccessToast(message: string | null | undefined): void {
    this.timed("success", message || null);
  }

  showNotice(notice: Notice | null | undefined): void {
    this.timed("notice", notice ?? null);
  }

  // A toast under its own key; null removes it.
  setToast(key: string, toast: ToastContent | null): void {
    if (toast) this.toastMap.set(key, toast);
    else this.toastMap.delete(key);
    const toasts = [...this.toastMap]
      .map(([k, t]) => ({ ...t, key: k }))
      .sort((a, b) => toastRank(a.key) - toastRank(b.key));
    this.slice.set({ toasts });
  }

  dispose(): void {
    clearTimeout(this.timers.success);
    clearTimeout(this.timers.notice);
  }

  private timed<K extends "success" | "notice">(key: K, value: NoticesState[K]): void {
    clearTimeout(this.timers[key]);
    delete this.timers[key];
    if (value !== null) this.timers[key] = setTimeout(() => this.put({ [key]: null }), NOTICE_MS);
    this.put({ [key]: value });
  }

  private put(patch: Partial<NoticesState>): void {
    this.slice.set({ notices: { ...this.state, ...patch } });
  }
}
