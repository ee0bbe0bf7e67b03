import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ConflictDialog } from "./ConflictDialog";
import { MyDocumentsView, type MyDocumentsViewProps } from "./MyDocumentsView";
import { StowboxPanel, type StowboxPanelProps } from "./StowboxPanel";
import type { CloudFile } from "./stowboxClient";
import type { SyncState } from "./syncState";
import type { LibraryEntry } from "./library";

afterEach(cleanup);

describe("ConflictDialog", () => {
  it.each([
    ["Keep mine", "keep-mine"],
    ["Use theirs", "use-theirs"],
    ["Save a copy…", "save-copy"],
    ["Cancel", "cancel"],
  ])("%s answers %s", (button, choice) => {
    const onChoose = vi.fn();
    render(<ConflictDialog name="Lease.pdf" onChoose={onChoose} />);
    const dialog = screen.getByRole("dialog", { name: "Stowbox sync conflict" });
    expect(within(dialog).getByText("This document changed elsewhere")).toBeTruthy();
    expect(dialog.textContent).toContain("“Lease.pdf” was changed in Stowbox since you opened it here.");
    fireEvent.click(within(dialog).getByRole("button", { name: button }));
    expect(onChoose.mock.calls).toEqual([[choice]]);
  });

  it("cancels on Escape", () => {
    const onChoose = vi.fn();
    render(<ConflictDialog name="x" onChoose={onChoose} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onChoose.mock.calls).toEqual([["cancel"]]);
  });
});

const file = (id: string, name: string): CloudFile => ({ id, name, sizeBytes: 2048, modifiedAt: "2026-01-02T03:04:05Z", etag: "e" });

function showStowbox(over: Partial<StowboxPanelProps> = {}, states: Record<string, SyncState> = {}) {
  const props: StowboxPanelProps = {
    signedIn: true,
    capability: true,
    files: [file("f1", "Lease.pdf"), file("f2", "Deed.pdf")],
    quota: { accountId: "a", usedBytes: 512, limitBytes: 1024 },
    refreshing: false,
    storageFull: false,
    syncState: (id) => states[id] ?? { kind: "synced", etag: "" },
    onSignIn: vi.fn(),
    onRefresh: vi.fn(),
    onUpload: vi.fn(),
    onOpen: vi.fn(),
    onRename: vi.fn(),
    onDelete: vi.fn(),
    onResolveConflict: vi.fn(),
    onViewPlans: vi.fn(),
    ...over,
  };
  render(<StowboxPanel {...props} />);
  return props;
}

describe("StowboxPanel", () => {
  it.each<[string, Partial<StowboxPanelProps>, string]>([
    ["signed out", { signedIn: false }, "Sign in to your Quorvane account to see your documents here."],
    ["not live", { capability: false }, "Stowbox isn't live yet. Your documents will appear here when it launches."],
    ["empty", { files: [] }, "No documents in your Stowbox yet. Upload a PDF to get started."],
    ["full", { storageFull: true }, "You're out of Stowbox storage."],
    ["expired", { problem: { kind: "expired", message: "Your session has expired. Sign in again to see your Stowbox documents." } }, "Your session has expired."],
  ])("%s", (_label, over, text) => {
    showStowbox(over);
    expect(document.body.textContent).toContain(text);
  });

  it("lists files with size, quota and sync chips; the Conflict chip reopens the dialog", () => {
    const props = showStowbox({}, { f1: { kind: "conflict", localBytesPending: true }, f2: { kind: "uploading", attempt: 1 } });
    const table = screen.getByRole("table", { name: "Stowbox" });
    expect(within(table).getAllByRole("row").map((r) => r.textContent)).toEqual([
      "NameSizeModifiedStatus",
      `Lease.pdf2.0 KB${new Date("2026-01-02T03:04:05Z").toLocaleDateString()}Conflict`,
      `Deed.pdf2.0 KB${new Date("2026-01-02T03:04:05Z").toLocaleDateString()}Uploading`,
    ]);
    expect(screen.getByText("512 B of 1.0 KB used")).toBeTruthy();
    expect(screen.getByText("50%")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Conflict" }));
    expect(props.onResolveConflict).toHaveBeenCalledWith(props.files[0]);
    expect(props.onOpen).not.toHaveBeenCalled();
  });

  it("shows no quota line for a limit of 0 and opens a row on Enter", () => {
    const props = showStowbox({ quota: { accountId: "a", usedBytes: 1, limitBytes: 0 } });
    expect(screen.queryByRole("progressbar")).toBeNull();
    fireEvent.keyDown(screen.getAllByRole("row")[2], { key: "Enter" });
    expect(props.onOpen).toHaveBeenCalledWith(props.files[1]);
  });

  it.each<[string, (input: HTMLElement) => void, unknown[][]]>([
    ["Enter commits a changed name", (i) => (fireEvent.change(i, { target: { value: "New.pdf" } }), fireEvent.keyDown(i, { key: "Enter" })), [["New.pdf"]]],
    ["leaving the field commits", (i) => (fireEvent.change(i, { target: { value: "Other.pdf" } }), fireEvent.blur(i)), [["Other.pdf"]]],
    ["Escape cancels", (i) => (fireEvent.change(i, { target: { value: "New.pdf" } }), fireEvent.keyDown(i, { key: "Escape" })), []],
    ["Enter then a blur commits once", (i) => (fireEvent.change(i, { target: { value: "New.pdf" } }), fireEvent.keyDown(i, { key: "Enter" }), fireEvent.blur(i)), [["New.pdf"]]],
    ["an unchanged name is not sent", (i) => fireEvent.keyDown(i, { key: "Enter" }), []],
  ])("rename in place: %s", (_label, act, calls) => {
    const props = showStowbox();
    fireEvent.click(screen.getByRole("button", { name: "More actions for Lease.pdf" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    act(screen.getByRole("textbox", { name: "Rename Lease.pdf" }));
    expect(vi.mocked(props.onRename).mock.calls.map((c) => [c[1]])).toEqual(calls);
    expect(props.onOpen).not.toHaveBeenCalled();
  });
});

const entries: LibraryEntry[] = [
  { id: "1", title: "Lease", source: "esign", path: "/d/lease.pdf", envelopeId: "env-1", savedAt: 0 },
  { id: "2", title: "NDA", source: "wizard", path: null, savedAt: 0 },
];

function showDocs(over: Partial<MyDocumentsViewProps> = {}) {
  const props: MyDocumentsViewProps = {
    entries,
    signedIn: true,
    capability: true,
    envelopes: new Map([["env-1", { id: "env-1", status: "viewed" }]]),
    now: 60_000,
    onRefresh: vi.fn(),
    onSignIn: vi.fn(),
    onOpen: vi.fn(),
    onRemove: vi.fn(),
    ...over,
  };
  render(<MyDocumentsView {...props} />);
  return props;
}

describe("MyDocumentsView", () => {
  it("shows the empty library", () => {
    showDocs({ entries: [] });
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
  });

  it("lists sources and statuses; only rows with a path open", () => {
    const props = showDocs();
    const rows = within(screen.getByRole("table", { name: "My Documents" })).getAllByRole("row");
    expect(rows.slice(1).map((r) => [...r.querySelectorAll("td")].slice(1, 3).map((c) => c.textContent))).toEqual([
      ["E-sign", "Viewed"],
      ["Wizard", "—"],
    ]);
    expect(rows[2].textContent).toContain("Not saved locally");
    fireEvent.click(rows[2]);
    fireEvent.keyDown(rows[1], { key: " " });
    expect(vi.mocked(props.onOpen).mock.calls).toEqual([[entries[0]]]);
    fireEvent.click(screen.getByRole("button", { name: "More actions for NDA" }));
    expect(screen.queryByRole("menuitem", { name: "Open" })).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from list" }));
    expect(props.onRemove).toHaveBeenCalledWith(entries[1]);
  });

  it.each<[string, Partial<MyDocumentsViewProps>, boolean, string]>([
    ["signed out", { signedIn: false }, true, "Sign in to refresh signature status"],
    ["capable", {}, false, "Refresh signature status"],
  ])("Refresh when %s", (_label, over, disabled, tooltip) => {
    showDocs(over);
    const button = screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([disabled, tooltip]);
  });
});
