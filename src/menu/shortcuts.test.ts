import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppController } from "../controller/controller";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { makePdf } from "../testing/pdfs";
import { cycleTab, registerPageShortcuts, type SearchControls } from "./shortcuts";

let bridge: AppBridge;
let controller: AppController;
let calls: string[];
let searchOpen: boolean;
let unregister: () => void;

const search: SearchControls = {
  isSearchOpen: () => searchOpen,
  closeSearch: (d) => {
    calls.push(`close ${d}`);
    searchOpen = false;
  },
  nextMatch: (d) => calls.push(`next ${d}`),
  previousMatch: (d) => calls.push(`previous ${d}`),
};

function press(key: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = window): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(e);
  return e;
}

beforeEach(async () => {
  bridge = installAppBridge();
  calls = [];
  searchOpen = false;
  const pdf = await makePdf({ pages: 1 });
  for (const n of ["A", "B"]) bridge.files.set(`/docs/${n}.pdf`, pdf);
  controller = new AppController({}, { log: () => {} });
  unregister = registerPageShortcuts({ controller, search });
});

afterEach(() => {
  unregister();
  controller.dispose();
  bridge.uninstall();
  document.body.innerHTML = "";
});

describe("page shortcuts", () => {
  it("cycles through the home view and the tabs, wrapping at both ends", () => {
    expect(cycleTab(["home"], "home", 1)).toBe("home");
    expect(cycleTab(["home", 1, 2], 2, 1)).toBe("home");
    expect(cycleTab(["home", 1, 2], "home", -1)).toBe(2);
    expect(cycleTab(["home", 1, 2], 1, -1)).toBe("home");
  });

  it("Ctrl+Tab and Ctrl+Shift+Tab switch tabs, and the key's default is suppressed", async () => {
    const alone = press("Tab", { ctrlKey: true });
    expect(alone.defaultPrevented).toBe(true);
    expect(controller.tabsState.active).toBe("home");
    await controller.onOpenPath("/docs/A.pdf");
    await controller.onOpenPath("/docs/B.pdf");
    await settle();
    press("Tab", { ctrlKey: true });
    await settle();
    expect(controller.tabsState.active).toBe("home");
    press("Tab", { ctrlKey: true, shiftKey: true });
    await settle();
    expect(controller.tabsState.active).toBe(2);
    expect(press("Tab").defaultPrevented).toBe(false);
  });

  it("Ctrl+G and Ctrl+Shift+G step through the matches, never from a text field", async () => {
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    expect(press("g", { ctrlKey: true }).defaultPrevented).toBe(true);
    press("G", { ctrlKey: true, shiftKey: true });
    press("g", { ctrlKey: true, altKey: true });
    document.body.innerHTML = "<input class='find-field'><textarea></textarea>";
    for (const field of document.body.children) press("g", { ctrlKey: true }, field);
    expect(calls).toEqual(["next 1", "previous 1"]);
  });

  it("Escape closes the open search and leaves Fill & Sign in one press", async () => {
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    controller.selectTool("fill-sign");
    controller.setLeftPanel("search");
    searchOpen = true;
    press("Escape");
    expect(calls).toEqual(["close 1"]);
    expect(controller.currentLeftPanel).toBe("thumbnails");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
    press("Escape");
    expect(calls).toEqual(["close 1"]);
  });
});
