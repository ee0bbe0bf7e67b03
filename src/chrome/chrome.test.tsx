import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import type { DocumentTab } from "../controller/tabs";
import { testTab } from "../testing/tabs";
import { splitNameTail } from "./names";
import { modeOfTool, pressMode, fitPageZoom } from "./workspace";
import { chromePress } from "./windowDrag";
import { TabStrip } from "./TabStrip";
import { TitleBar } from "./TitleBar";
import { PopupMenu, placeMenu, type MenuEntry } from "./PopupMenu";
import { ModalDialog } from "./ModalDialog";
import { StatusBar } from "./StatusBar";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ "plugin:window|start_dragging": () => null, "plugin:window|toggle_maximize": () => null });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});


describe("chrome rules", () => {
  it.each([
    ["short", { head: "short", tail: "" }],
    ["exactly10c", { head: "exactly10c", tail: "" }],
    ["eleven_char", { head: "eleve", tail: "n_char" }],
    ["Quarterly report 2024.pdf", { head: "Quarterly report 20", tail: "24.pdf" }],
  ])("splitNameTail(%s)", (name, expected) => {
    expect(splitNameTail(name)).toEqual(expected);
  });

  it("maps tools to workspace modes and modes to their entry tools", () => {
    expect([undefined, "add-image", "stamp", "organize-pages", "add-signature", "redact"].map(modeOfTool)).toEqual([
      "Read", "Edit", "Annotate", "Pages", "Sign", "Read",
    ]);
    expect(pressMode("Edit", undefined)).toEqual({ select: "add-text", openTools: true });
    expect(pressMode("Pages", "highlight")).toEqual({ select: "organize-pages", openTools: false });
    expect(pressMode("Read", "highlight")).toEqual({ select: "highlight", openTools: false });
    expect(pressMode("Annotate", "draw")).toEqual({ select: null, openTools: false });
  });

  it("fits the page in view with 24px padding", () => {
    expect(fitPageZoom({ width: 1000, height: 1104 }, { width_pts: 612, height_pts: 792 })).toBeCloseTo(1);
    expect(fitPageZoom({ width: 500, height: 2000 }, { width_pts: 612, height_pts: 792 })).toBeCloseTo(452 / 816);
  });
});

describe("window move and zoom from the chrome", () => {
  it("starts a move on empty parts only, and zooms only from the title bar", () => {
    const strip = document.createElement("div");
    const tabEl = document.createElement("div");
    tabEl.className = "tab-doc";
    const label = document.createElement("span");
    tabEl.append(label);
    const button = document.createElement("button");
    strip.append(tabEl, button);
    expect(chromePress({ button: 0, detail: 1, target: strip }, false)).toBe("drag");
    expect(chromePress({ button: 0, detail: 1, target: label }, false)).toBeNull();
    expect(chromePress({ button: 0, detail: 1, target: button }, true)).toBeNull();
    expect(chromePress({ button: 1, detail: 1, target: strip }, true)).toBeNull();
    expect(chromePress({ button: 0, detail: 2, target: strip }, false)).toBeNull();
    expect(chromePress({ button: 0, detail: 2, target: strip }, true)).toBe("zoom");
  });
});

describe("tab strip", () => {
  function strip(tabs: DocumentTab[], active: number | "home" = tabs[0]?.docId ?? "home") {
    const calls = { activate: vi.fn(), close: vi.fn(), reorder: vi.fn() };
    render(<TabStrip tabs={tabs} active={active} onActivate={calls.activate} onClose={calls.close} onReorder={calls.reorder} />);
    return calls;
  }

  it("labels tabs, marks unsaved and protected ones, and closes with the middle button", () => {
    const calls = strip([testTab(1, "Report"), testTab(2, "Contract", { dirty: true, security: { method: "aes256", keyBits: 256, hasUserPassword: true, permissions: { printing: "none", changes: "none", copyContent: false, accessibility: true } } })]);
    expect(screen.getByRole("tablist", { name: "Open documents" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close Report" })).toBeTruthy();
    const dirty = screen.getByRole("button", { name: "Close Contract (unsaved changes)" });
    expect(dirty.getAttribute("title")).toBe("Contract — unsaved changes");
    expect(dirty.classList.contains("dirty")).toBe(true);
    expect(screen.getByLabelText("Password protected")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Home" }));
    expect(calls.activate).toHaveBeenCalledWith("home");
    fireEvent(screen.getByText("Contract").closest(".tab-doc")!, new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    expect(calls.close).toHaveBeenCalledWith(2);
  });

  it("reorders by dragging a tab onto another; a drop on itself does nothing", () => {
    const calls = strip([testTab(1, "A"), testTab(2, "B"), testTab(3, "C")]);
    const el = (n: string) => screen.getByText(n).closest(".tab-doc")!;
    const dataTransfer = { setData: () => {}, effectAllowed: "", dropEffect: "" };
    fireEvent.dragStart(el("A"), { dataTransfer });
    fireEvent.dragOver(el("C"), { dataTransfer });
    fireEvent.drop(el("C"), { dataTransfer });
    expect(calls.reorder).toHaveBeenCalledWith(0, 2);
    fireEvent.dragStart(el("B"), { dataTransfer });
    fireEvent.drop(el("B"), { dataTransfer });
    expect(calls.reorder).toHaveBeenCalledTimes(1);
  });

  it("scrolls sideways with a plain wheel; a sideways wheel is left to the strip", () => {
    strip([testTab(1, "A"), testTab(2, "B")]);
    const list = screen.getByRole("tablist");
    fireEvent.wheel(list, { deltaY: 40, deltaMode: 0 });
    expect(list.scrollLeft).toBe(40);
    fireEvent.wheel(list, { deltaY: -1, deltaMode: 1 });
    expect(list.scrollLeft).toBe(24);
    fireEvent.wheel(list, { deltaX: 30, deltaY: 5, deltaMode: 0 });
    expect(list.scrollLeft).toBe(24);
  });

  it("a press on a tab never moves the window; one on the empty strip does", async () => {
    strip([testTab(1, "A")]);
    fireEvent.mouseDown(screen.getByText("A"), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("tablist"), { button: 0, detail: 2 });
    expect(bridge.commands()).toEqual([]);
    fireEvent.mouseDown(screen.getByRole("tablist"), { button: 0, detail: 1 });
    expect(bridge.commands()).toEqual(["plugin:window|start_dragging"]);
  });

  it("the title bar zooms on a double press of its empty part", () => {
    render(
      <TitleBar docName={null} zoom={1} pageLabel={null} theme="dark" hasDoc={false} toolsOpen={false} showHint={false}
        canShare={false} hasPath={false} onToggleTheme={() => {}} onPrint={() => {}} onShare={() => {}}
        onToggleTools={() => {}} onDismissHint={() => {}} onOpen={() => {}} />,
    );
    const bar = screen.getByRole("button", { name: "Toggle theme" }).parentElement!;
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Open" }), { button: 0, detail: 2 });
    expect(bridge.commands()).toEqual(["plugin:window|toggle_maximize"]);
  });
});

describe("the title bar's Share button", () => {
  it.each([
    [true, false, "Share"],
    [false, true, "Save the document to share it"],
  ])("with a file on disk %s: disabled %s, tooltip %s", (hasPath, disabled, tip) => {
    render(
      <TitleBar docName="A.pdf" zoom={1} pageLabel="1 / 1" theme="dark" hasDoc toolsOpen={false} showHint={false}
        canShare hasPath={hasPath} onToggleTheme={() => {}} onPrint={() => {}} onShare={() => {}}
        onToggleTools={() => {}} onDismissHint={() => {}} onOpen={() => {}} />,
    );
    const button = screen.getByRole("button", { name: "Share" }) as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([disabled, tip]);
  });

  it("is not shown where there is no share picker", () => {
    render(
      <TitleBar docName="A.pdf" zoom={1} pageLabel="1 / 1" theme="dark" hasDoc toolsOpen={false} showHint={false}
        canShare={false} hasPath onToggleTheme={() => {}} onPrint={() => {}} onShare={() => {}}
        onToggleTools={() => {}} onDismissHint={() => {}} onOpen={() => {}} />,
    );
    expect(screen.queryByRole("button", { name: "Share" })).toBeNull();
  });
});

describe("status bar", () => {
  it("shows the page, the save state and disables moves at the ends and in the organise view", () => {
    const { rerender } = render(<StatusBar view="document" visiblePage={0} pageCount={3} dirty={false} zoom={1.25} canZoomIn canZoomOut onPrevPage={() => {}} onNextPage={() => {}} />);
    expect(screen.getByText("Page 1 of 3")).toBeTruthy();
    expect(screen.getByText("No pending changes")).toBeTruthy();
    expect(screen.getByText("125%")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(false);
    rerender(<StatusBar view="organize" visiblePage={1} pageCount={1} dirty zoom={1} canZoomIn canZoomOut onNextPage={() => {}} />);
    expect(screen.getByText("1 page")).toBeTruthy();
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("pop-up menu", () => {
  it.each([
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 950, y: 100 }, { x: 750, y: 100 }],
    [{ x: 950, y: 700 }, { x: 750, y: 400 }],
    [{ x: 150, y: 750 }, { x: 150, y: 450 }],
    [{ x: 100, y: 250 }, { x: 100, y: 250 }],
  ])("placeMenu at %j lands at %j inside a 1000×800 window", (at, expected) => {
    expect(placeMenu(at, { width: 200, height: 300 }, { width: 1000, height: 800 })).toEqual(expected);
  });

  it("caps a tall menu to the window and keeps it 8px inside", () => {
    expect(placeMenu({ x: 10, y: 500 }, { width: 200, height: 2000 }, { width: 1000, height: 800 })).toEqual({ x: 10, y: 8 });
  });

  function menu(entries: MenuEntry[]) {
    const onClose = vi.fn();
    render(<PopupMenu position={{ x: 10, y: 10 }} entries={entries} onClose={onClose} />);
    return onClose;
  }

  const item = (id: string, onSelect = () => {}, extra = {}): MenuEntry => ({ kind: "item", id, label: id, onSelect, ...extra });

  it("moves focus with the arrows, wrapping and skipping separators", () => {
    menu([item("One"), { kind: "separator" }, item("Two"), item("Three", () => {}, { disabled: true, disabledReason: "Not now" })]);
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("One");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focused()).toBe("Two");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focused()).toBe("Three");
    expect(document.activeElement!.getAttribute("title")).toBe("Not now");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focused()).toBe("One");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(focused()).toBe("Three");
  });

  it("activates enabled items and closes; disabled ones do nothing; Escape and outside presses close", () => {
    const picked: string[] = [];
    const onClose = menu([item("Go", () => picked.push("go")), item("No", () => picked.push("no"), { disabled: true })]);
    fireEvent.click(screen.getByRole("menuitem", { name: "No" }));
    expect(picked).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(picked).toEqual(["go"]);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("opens a submenu with Arrow Right or a 150 ms hover and closes it with Arrow Left", () => {
    vi.useFakeTimers();
    try {
      const picked: string[] = [];
      menu([item("First"), { kind: "submenu", id: "More", label: "More", entries: [item("Inner", () => picked.push("inner"))] }]);
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
      fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
      expect(document.activeElement?.textContent).toBe("Inner");
      fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
      expect(screen.queryByRole("menuitem", { name: "Inner" })).toBeNull();
      expect(document.activeElement?.textContent).toBe("More");
      fireEvent.mouseEnter(screen.getByRole("menuitem", { name: "More" }));
      act(() => {
        vi.advanceTimersByTime(149);
      });
      expect(screen.queryByRole("menuitem", { name: "Inner" })).toBeNull();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      fireEvent.click(screen.getByRole("menuitem", { name: "Inner" }));
      expect(picked).toEqual(["inner"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("gives focus back to the element that had it", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(<PopupMenu position={{ x: 0, y: 0 }} entries={[item("A")]} onClose={() => {}} />);
    expect(document.activeElement?.textContent).toBe("A");
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe("modal dialog skeleton", () => {
  it("cancels on Escape anywhere, a press on the backdrop and the close button, never on a click inside", () => {
    const onCancel = vi.fn();
    render(<ModalDialog title="Export" onCancel={onCancel}><p>Body</p></ModalDialog>);
    const dialog = screen.getByRole("dialog", { name: "Export" });
    fireEvent.mouseDown(screen.getByText("Body"));
    fireEvent.click(dialog);
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement!);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onCancel).toHaveBeenCalledTimes(3);
  });
});
