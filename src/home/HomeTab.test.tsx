import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { RecentEntry } from "../controller/hooks";
import { HOME_VIEW_KEY, HomeTab, type HomeTabProps } from "./HomeTab";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const NOW = 10 * 86_400_000;
const entry = (n: number, extra: Partial<RecentEntry> = {}): RecentEntry => ({
  path: `/docs/file${n}.pdf`,
  name: `file${n}`,
  pageCount: n,
  openedAt: NOW - n * 3_600_000,
  ...extra,
});

function show(recents: RecentEntry[], over: Partial<HomeTabProps> = {}) {
  const props: HomeTabProps = {
    recents,
    now: () => NOW,
    onOpenPath: vi.fn(),
    onOpenDialog: vi.fn(),
    onRemoveRecent: vi.fn(),
    getThumbs: vi.fn(async () => ({})),
    log: vi.fn(),
    storage: localStorage,
    ...over,
  };
  const view = render(<HomeTab {...props} />);
  return { props, view };
}

const flush = () => act(async () => {});

describe("HomeTab recent files", () => {
  it("with no recent files invites to open one", () => {
    const { props } = show([]);
    expect(screen.getByText("Open a PDF to get started")).toBeTruthy();
    expect(props.getThumbs).not.toHaveBeenCalled();
    fireEvent.click(within(screen.getByText("Open a PDF to get started").parentElement!).getByText("Open PDF"));
    expect(props.onOpenDialog).toHaveBeenCalled();
  });

  it("lists rows with size, relative time and thumbnails; opens and removes by row", async () => {
    const list = [entry(1, { sizeBytes: 2048, bookmark: "bm" }), entry(2), entry(3)];
    const getThumbs = vi.fn(async () => ({ "/docs/file2.pdf": "data:image/png;base64,AAAA" }));
    const { props } = show(list, { getThumbs });
    await flush();
    expect(getThumbs).toHaveBeenCalledWith(["/docs/file1.pdf", "/docs/file2.pdf", "/docs/file3.pdf"]);
    const table = screen.getByRole("table", { name: "Recent files" });
    const rows = within(table).getAllByRole("row").slice(1) as HTMLTableRowElement[];
    expect(rows.map((r) => Array.from(r.cells).slice(2, 5).map((c) => c.textContent))).toEqual([
      ["1", "2.0 KB", "1 hour ago"],
      ["2", "—", "2 hours ago"],
      ["3", "—", "3 hours ago"],
    ]);
    expect(rows.map((r) => r.querySelector("img")?.getAttribute("src") ?? null)).toEqual([null, "data:image/png;base64,AAAA", null]);
    expect(screen.getByText("3 files")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Recently opened documents" }).textContent).toContain("1 page · 1 hour ago");

    fireEvent.keyDown(rows[0], { key: "Enter" });
    expect(props.onOpenPath).toHaveBeenCalledWith("/docs/file1.pdf", "bm");

    fireEvent.click(screen.getByRole("button", { name: "More actions for file2" }));
    expect(screen.getByRole("menuitem", { name: "Move to Stowbox" }).getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from recents" }));
    expect(props.onRemoveRecent).toHaveBeenCalledWith("/docs/file2.pdf");
    // The menu's clicks never reach the row beneath.
    expect(props.onOpenPath).toHaveBeenCalledTimes(1);
  });

  it("shows the shelf only in list mode with three files or more; stores the view choice", () => {
    const { view } = show([entry(1), entry(2)]);
    expect(screen.queryByRole("region", { name: "Recently opened documents" })).toBeNull();
    view.unmount();
    show([entry(1), entry(2), entry(3)]);
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(localStorage.getItem(HOME_VIEW_KEY)).toBe("grid");
    expect(screen.queryByRole("region", { name: "Recently opened documents" })).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByTitle("/docs/file1.pdf").textContent).toContain("1 page · — · 1 hour ago");
  });

  it("logs a failed thumbnail request and keeps the icons; drops an answer that arrives after the list changed", async () => {
    const log = vi.fn();
    const { view } = show([entry(1)], { log, getThumbs: async () => Promise.reject(new Error("get_recent_thumbs is not available in this build")) });
    await flush();
    expect(log).toHaveBeenCalledWith("getRecentThumbs failed", expect.any(Error));
    expect(document.querySelector("img")).toBeNull();
    view.unmount();

    let answerFirst: (v: Record<string, string>) => void = () => {};
    const getThumbs = vi
      .fn()
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockImplementationOnce(async () => ({}));
    const again = show([entry(1)], { getThumbs });
    again.view.rerender(<HomeTab {...again.props} recents={[entry(2)]} />);
    await flush();
    answerFirst({ "/docs/file2.pdf": "data:image/png;base64,OLD" });
    await flush();
    expect(document.querySelector("img")).toBeNull();
  });
});

describe("HomeTab creation", () => {
  it("greys Create and Combine without the creation flows", () => {
    show([]);
    expect(screen.getByRole("button", { name: "Create" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Combine" })).toHaveProperty("disabled", true);
  });

  it("runs the chosen Create item, greys the empty clipboard with its reason and closes on Escape", async () => {
    const onCreate = vi.fn();
    const onCombine = vi.fn();
    show([], { onCreate, onCombine, clipboardKind: "none", storeBuild: true, createBuilt: () => true });
    const trigger = screen.getByRole("button", { name: "Create" });
    fireEvent.click(trigger);
    const items = within(screen.getByRole("menu")).getAllByRole("menuitem");
    expect(items.map((b) => [b.textContent, (b as HTMLButtonElement).disabled ? b.title : ""])).toEqual([
      ["From file…", ""],
      ["Screen capture", "Not available in the App Store version."],
      ["Window capture", "Not available in the App Store version."],
      ["Selection capture", "Not available in the App Store version."],
      ["Scanner", "Not available in the App Store version."],
      ["Web page…", ""],
      ["Clipboard", "There's nothing on the clipboard to make a PDF from."],
      ["Blank page", ""],
    ]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(trigger);
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole("menuitem", { name: "Blank page" }));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Combine" }));
    expect(onCreate.mock.calls).toEqual([["blank"]]);
    expect(onCombine).toHaveBeenCalledTimes(1);
  });

  it("closes the Create menu on a press outside it", () => {
    show([], { onCreate: vi.fn(), createBuilt: () => true });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("asks for the clipboard again each time the Create menu opens, not as it closes", () => {
    const onCreateMenuOpen = vi.fn();
    show([], { onCreate: vi.fn(), createBuilt: () => true, onCreateMenuOpen });
    const trigger = screen.getByRole("button", { name: "Create" });
    fireEvent.click(trigger);
    fireEvent.click(trigger);
    fireEvent.click(trigger);
    expect(onCreateMenuOpen).toHaveBeenCalledTimes(2);
  });
});

describe("HomeTab sections", () => {
  it("greys the catalogue's and My Documents' sections and shortcuts without the online area", () => {
    show([entry(1)]);
    for (const name of ["Quorvane", "2,000+ legal documents", "My Documents", "Request e-signatures"]) {
      expect(screen.getByRole("button", { name }), name).toHaveProperty("disabled", true);
    }
  });

  it("opens My Documents when asked from elsewhere, once, and the card requests e-signatures", () => {
    const onSectionShown = vi.fn();
    const onRequestEsignatures = vi.fn();
    const { props, view } = show([entry(1)], {
      myDocumentsPanel: () => <div>library here</div>,
      pendingSection: "my-documents",
      onSectionShown,
      onRequestEsignatures,
    });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("My Documents");
    expect(screen.getByText("library here")).toBeTruthy();
    expect(onSectionShown).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Recent" }));
    // Acknowledged: a later render does not pull the section back.
    view.rerender(<HomeTab {...props} pendingSection={null} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Recent files");
    fireEvent.click(screen.getByRole("button", { name: "My Documents" }));
    expect(screen.getByText("library here")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Request e-signatures" }));
    expect(onRequestEsignatures).toHaveBeenCalledTimes(1);
  });

  it.each([["the sidebar", "Quorvane"], ["the shortcut card", "2,000+ legal documents"]])(
    "shows the document library from %s and goes back to the recent files",
    (_where, button) => {
      show([entry(1)], { catalogPanel: () => <div>catalogue here</div> });
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Document library");
      expect(screen.getByText("catalogue here")).toBeTruthy();
      expect(screen.getByRole("button", { name: "Quorvane" }).getAttribute("aria-current")).toBe("true");
      fireEvent.click(screen.getByRole("button", { name: "Recent" }));
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Recent files");
      expect(screen.queryByText("catalogue here")).toBeNull();
    },
  );

  it("greys the Stowbox section, its shortcut and Move to Stowbox without the online area", () => {
    show([entry(1)]);
    for (const b of screen.getAllByRole("button", { name: "Stowbox" })) expect(b).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "More actions for file1" }));
    expect(screen.getByRole("menuitem", { name: "Move to Stowbox" }).getAttribute("aria-disabled")).toBe("true");
  });

  it("shows the Stowbox section, and Move to Stowbox hands over the row and a way to show that section", () => {
    const onMoveToStowbox = vi.fn();
    show([entry(1)], { stowboxPanel: () => <div>stowbox here</div>, onMoveToStowbox });
    fireEvent.click(screen.getByRole("button", { name: "More actions for file1" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Stowbox" }));
    expect(onMoveToStowbox).toHaveBeenCalledWith(entry(1), expect.any(Function));
    expect(screen.queryByText("stowbox here")).toBeNull();
    act(() => onMoveToStowbox.mock.calls[0][1]());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Stowbox");
    expect(screen.getByText("stowbox here")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Recent" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Stowbox" })[1]);
    expect(screen.getByText("stowbox here")).toBeTruthy();
  });
});
