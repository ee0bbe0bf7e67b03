import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SecurityInfo } from "../bridge/types";
import type { DocumentTab } from "../controller/tabs";
import { DocumentPropertiesDialog, type SecuritySummary } from "./DocumentPropertiesDialog";
import { PropertiesFlow, READ_FAILED, UPDATE_FAILED, type PropertiesDeps, type PropertiesDialogState } from "./flow";
import type { DocumentPropertiesRecord } from "./format";

afterEach(cleanup);

const record = (title: string | null): DocumentPropertiesRecord => ({
  description: { title, author: null, subject: null, keywords: null, creator: null, producer: null, creationDate: null, modDate: null },
  pdfVersion: "1.7",
  pageCount: 1,
  pageSizes: [{ widthPts: 612, heightPts: 792, label: "i" }],
  fonts: [],
  tagged: false,
  fastWebView: false,
  custom: [["Company", "Acme"]],
  hasXmp: false,
});

const summary: SecuritySummary = { method: "No security", openPassword: false, pending: false, rows: [{ label: "Printing", allowed: true }] };
const none: SecurityInfo = {
  method: "none",
  keyBits: 0,
  hasUserPassword: false,
  permissions: { printing: "high_resolution", changes: "any_except_extract", copyContent: true, accessibility: true },
};
const unreadable: SecurityInfo = { ...none, method: "unknown" };

function setup(over: Partial<PropertiesDeps> = {}) {
  const tabs = new Map<number, DocumentTab>([
    [1, { docId: 1, path: "/docs/a.pdf", name: "a", dirty: false } as DocumentTab],
    [2, { docId: 2, path: null, name: "b", dirty: false } as DocumentTab],
  ]);
  let active = 1;
  let title: string | null = "Before";
  let state: PropertiesDialogState | null = null;
  const deps: PropertiesDeps = {
    activeTab: () => tabs.get(active) ?? null,
    tab: (id) => tabs.get(id) ?? null,
    refuseIfBusy: () => false,
    currentBytes: async () => new Uint8Array([1]),
    readDocumentBytes: async () => new Uint8Array([2]),
    documentProperties: vi.fn(async () => record(title)),
    readSecurityInfo: vi.fn(async () => none),
    fileMetadata: async () => ({ sizeBytes: 1536, createdMs: null, modifiedMs: null }),
    setTabSecurity: vi.fn(),
    securitySummary: vi.fn(() => summary),
    unreadableSecurity: unreadable,
    recordMetadata: vi.fn(async (_id, patch) => {
      title = patch.title ?? title;
      return true;
    }),
    showError: vi.fn(),
    revealFile: async () => {},
    log: vi.fn(),
    ...over,
  };
  const flow = new PropertiesFlow(deps, { get: () => state, set: (s) => (state = s) });
  return { flow, deps, tabs, activate: (id: number) => (active = id), state: () => state };
}

describe("the properties flow", () => {
  it("opens on the tab's current bytes with the file's security report and metadata", async () => {
    const t = setup();
    await t.flow.open();
    expect(t.state()).toMatchObject({
      docId: 1,
      properties: record("Before"),
      file: { path: "/docs/a.pdf", meta: { sizeBytes: 1536 } },
      security: summary,
    });
    expect(t.deps.readSecurityInfo).toHaveBeenCalledWith(new Uint8Array([2]));
    expect(t.deps.setTabSecurity).toHaveBeenCalledWith(1, none);
    expect(t.deps.securitySummary).toHaveBeenCalledWith(none, null);
  });

  it("falls back where a reading fails, and opens nothing when the properties cannot be read", async () => {
    const t = setup({ readSecurityInfo: async () => Promise.reject("bad"), fileMetadata: async () => Promise.reject("gone") });
    t.activate(2);
    await t.flow.open();
    expect(t.state()?.file).toEqual({ path: null, meta: null });
    expect(t.deps.setTabSecurity).toHaveBeenCalledWith(2, unreadable);

    const u = setup({ documentProperties: async () => Promise.reject("Could not read the PDF: broken") });
    await u.flow.open();
    expect(u.state()).toBeNull();
    expect(u.deps.showError).toHaveBeenCalledWith(READ_FAILED);

    const busy = setup({ refuseIfBusy: () => true });
    await busy.flow.open();
    expect(busy.state()).toBeNull();
    expect(busy.deps.documentProperties).not.toHaveBeenCalled();
  });

  it("records a save and shows the re-read properties; a failed re-read keeps the old ones", async () => {
    const t = setup();
    await t.flow.open();
    await t.flow.save({ title: "After", author: "", subject: "", keywords: "", creator: "" });
    expect(t.deps.recordMetadata).toHaveBeenCalledWith(1, { title: "After", author: "", subject: "", keywords: "", creator: "" });
    expect(t.state()?.properties.description.title).toBe("After");

    (t.deps.documentProperties as ReturnType<typeof vi.fn>).mockRejectedValueOnce("boom");
    await t.flow.save({ title: "Again" });
    expect(t.state()?.properties.description.title).toBe("After");
    expect(t.deps.showError).toHaveBeenCalledWith(UPDATE_FAILED);
  });

  it("closes when its document stops being the active tab or is closed", async () => {
    const t = setup();
    await t.flow.open();
    t.flow.follow();
    expect(t.state()).not.toBeNull();
    t.activate(2);
    t.flow.follow();
    expect(t.state()).toBeNull();

    t.activate(1);
    await t.flow.open();
    t.tabs.delete(1);
    t.flow.follow();
    expect(t.state()).toBeNull();
  });
});

describe("the Document Properties dialog", () => {
  const show = (props: Partial<Parameters<typeof DocumentPropertiesDialog>[0]> = {}) => {
    const handlers = { onSave: vi.fn(), onRevealFile: vi.fn(), onClose: vi.fn() };
    render(
      <DocumentPropertiesDialog
        properties={record(null)}
        file={{ path: "/docs/a.pdf", meta: { sizeBytes: 1536, createdMs: null, modifiedMs: null } }}
        security={summary}
        {...handlers}
        {...props}
      />,
    );
    return handlers;
  };

  it("enables Save once the description changes and sends every editable field", () => {
    const h = show();
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toHaveProperty("disabled", true);
    expect(document.activeElement).toBe(screen.getByLabelText("Title"));
    expect(screen.getAllByText("—")).toHaveLength(3);
    fireEvent.change(screen.getByLabelText("Author"), { target: { value: "Ada" } });
    expect(save).toHaveProperty("disabled", false);
    fireEvent.click(save);
    expect(h.onSave).toHaveBeenCalledWith({ title: "", author: "Ada", subject: "", keywords: "", creator: "" });
  });

  it("keeps the focus on the tab strip while the arrow keys move through it", () => {
    show();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    const selected = () => screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")!.textContent;
    screen.getByRole("tab", { name: "Description" }).focus();
    for (const [key, name] of [["End", "Custom"], ["ArrowRight", "Description"], ["ArrowLeft", "Custom"], ["Home", "Description"], ["ArrowDown", "Security"], ["ArrowUp", "Description"]]) {
      press(key);
      expect(selected()).toBe(name);
      expect(document.activeElement).toBe(screen.getByRole("tab", { name }));
    }
    // Opening Description with a click puts the focus in Title again.
    fireEvent.click(screen.getByRole("tab", { name: "Pages" }));
    fireEvent.click(screen.getByRole("tab", { name: "Description" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Title"));
  });

  it("moves between tabs with the keyboard and shows each tab's content", () => {
    const h = show();
    const tab = (name: string) => screen.getByRole("tab", { name });
    fireEvent.keyDown(tab("Description"), { key: "End" });
    expect(document.activeElement).toBe(tab("Custom"));
    expect(screen.getByText("Acme")).toBeTruthy();
    fireEvent.keyDown(tab("Custom"), { key: "ArrowRight" });
    expect(tab("Description").getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(tab("Description"), { key: "ArrowLeft" });
    fireEvent.keyDown(tab("Custom"), { key: "ArrowUp" });
    fireEvent.keyDown(tab("File"), { key: "ArrowUp" });
    expect(screen.getByText("8.50 × 11.00 in (612 × 792 pt)")).toBeTruthy();
    fireEvent.click(tab("File"));
    expect(screen.getByText("1.5 KB (1,536 bytes)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "/docs/a.pdf" }));
    expect(h.onRevealFile).toHaveBeenCalled();
    fireEvent.click(tab("Fonts"));
    expect(screen.getByText("No fonts to show.")).toBeTruthy();
    fireEvent.click(tab("Security"));
    expect(screen.getByText("✓ Allowed")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Change settings…" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });
});
