// The controller's three notices: an error banner that stays, and a success
// toast and a notice that clear themselves 4000 ms after they were set.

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

export const NOTICE_MS = 4000;

export class Notices {
  state: NoticesState = { error: null, success: null, notice: null };
  private timers: { success?: ReturnType<typeof setTimeout>; notice?: ReturnType<typeof setTimeout> } = {};

  constructor(private readonly onChange: () => void) {}

  setError(message: string | null | undefined): void {
    this.put({ error: message || null });
  }

  setSuccessToast(message: string | null | undefined): void {
    this.timed("success", message || null);
  }

  showNotice(notice: Notice | null | undefined): void {
    this.timed("notice", notice ?? null);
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
    this.state = { ...this.state, ...patch };
    this.onChange();
  }
}
