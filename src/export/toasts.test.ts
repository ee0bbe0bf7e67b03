import { afterEach, describe, expect, it, vi } from "vitest";
import type { ToastContent } from "../controller/toasts";
import { EXPORT_TOAST, ExportToast, progressFraction } from "./toasts";

afterEach(() => vi.useRealTimers());

function setup(cancel: () => Promise<void> = async () => {}) {
  const shown: (ToastContent | null)[] = [];
  const logs: string[] = [];
  const calls: string[] = [];
  const toast = new ExportToast({
    setToast: (key, t) => {
      expect(key).toBe(EXPORT_TOAST);
      shown.push(t);
    },
    cancelExport: () => (calls.push("cancel"), cancel()),
    reveal: async (p) => void calls.push(`reveal ${p}`),
    recognizeText: () => void calls.push("ocr"),
    log: (m) => void logs.push(m),
  });
  const last = () => shown[shown.length - 1];
  return { toast, shown, logs, calls, last };
}

describe("the export toast", () => {
  it.each([
    [0, 0, "indeterminate"],
    [1, 4, 0.25],
    [2, 3, 0.67],
    [5, 4, 1],
  ])("%d of %d pages fills %s", (done, total, fill) => {
    expect(progressFraction(done, total)).toBe(fill);
  });

  it("moves with the progress events, and Cancel turns into a disabled Cancelling…", async () => {
    const { toast, last, calls } = setup();
    toast.progress({ done: 1, total: 2, label: "ignored before the request" });
    expect(toast.state).toBeNull();
    toast.preparing();
    expect(last()).toMatchObject({ tone: "info", message: "Preparing…", progress: "indeterminate", progressLabel: "Export progress" });
    toast.progress({ done: 1, total: 4, label: "Exporting page 2 of 4" });
    expect(last()).toMatchObject({ message: "Exporting page 2 of 4", progress: 0.25, actions: [{ label: "Cancel", disabled: false }] });
    last()!.actions![0].onClick();
    expect(calls).toEqual(["cancel"]);
    expect(last()!.actions![0]).toMatchObject({ label: "Cancelling…", disabled: true });
    toast.progress({ done: 2, total: 4, label: "Exporting page 3 of 4" });
    expect(last()!.actions![0].label).toBe("Cancelling…");
    toast.clear();
    expect(last()).toBeNull();
  });

  it("sends a cancel pressed while preparing again with each report of the job, until it answers", () => {
    const { toast, last, calls } = setup();
    toast.preparing();
    last()!.actions![0].onClick();
    expect(calls).toEqual(["cancel"]);
    // The job starts after the first cancel found nothing to stop.
    toast.progress({ done: 0, total: 5, label: "Checking the document" });
    toast.progress({ done: 1, total: 5, label: "Rasterizing pages" });
    expect(calls).toEqual(["cancel", "cancel", "cancel"]);
    expect(last()!.actions![0]).toMatchObject({ label: "Cancelling…", disabled: true });
    toast.clear();
    toast.progress({ done: 2, total: 5, label: "after the answer" });
    expect(calls).toHaveLength(3);
  });

  it("logs a failed cancel", async () => {
    const { toast, last, logs } = setup(() => Promise.reject("no export"));
    toast.preparing();
    last()!.actions![0].onClick();
    await new Promise((r) => setTimeout(r, 0));
    expect(logs).toEqual(["export: cancel failed"]);
  });

  it("reports the result with Show in Folder and closes itself after 4 seconds", () => {
    vi.useFakeTimers();
    const { toast, last, calls } = setup();
    toast.preparing();
    toast.done({ path: "/out/a.docx", extraFiles: [], bytesWritten: 9, beforeBytes: null }, "docx");
    expect(last()).toMatchObject({ tone: "success", message: "Saved a.docx" });
    last()!.actions![0].onClick();
    expect(calls).toEqual(["reveal /out/a.docx"]);
    vi.advanceTimersByTime(3999);
    expect(last()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(last()).toBeNull();
  });

  it("a no-text result offers Recognize Text, which closes the toast first", () => {
    const { toast, last, calls } = setup();
    toast.noText("This PDF has no text layer — run Recognize Text (OCR) first");
    expect(last()).toMatchObject({ tone: "warning", message: "This PDF has no text layer — run Recognize Text (OCR) first" });
    last()!.actions![0].onClick();
    expect(last()).toBeNull();
    expect(calls).toEqual(["ocr"]);
  });
});
