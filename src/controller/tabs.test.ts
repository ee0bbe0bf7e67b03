import { describe, expect, it } from "vitest";
import { baseNameNoExt, INITIAL_TABS, tabsReducer, type TabsState } from "./tabs";
import { testTab } from "../testing/tabs";
import { acceptedOpenPaths } from "./openPaths";
import { DialogRequest } from "./dialogRequest";


function withTabs(ids: number[], active: number | "home"): TabsState {
  return { tabs: ids.map((id) => testTab(id)), active };
}

const ids = (s: TabsState) => s.tabs.map((t) => t.docId);

describe("tabs reducer", () => {
  it.each([
    ["active middle tab: its right-hand neighbour", [1, 2, 3], 2, 2, 3],
    ["active last tab: its left-hand neighbour", [1, 2, 3], 3, 3, 2],
    ["active first tab: the new first tab", [1, 2, 3], 1, 1, 2],
    ["the only tab: home", [1], 1, 1, "home"],
    ["an inactive tab: the active one stays", [1, 2, 3], 3, 1, 3],
  ] as const)("close of %s", (_, tabs, active, closed, expected) => {
    const next = tabsReducer(withTabs([...tabs], active), { type: "close", docId: closed });
    expect(next.active).toBe(expected);
    expect(ids(next)).toEqual(tabs.filter((t) => t !== closed));
  });

  it("close of an unknown id changes nothing", () => {
    const s = withTabs([1, 2], 1);
    expect(tabsReducer(s, { type: "close", docId: 9 })).toBe(s);
  });

  it.each([
    [0, 2, [2, 3, 1]],
    [2, 0, [3, 1, 2]],
    [0, 99, [2, 3, 1]],
    [1, -5, [2, 1, 3]],
    [2, 1.5, [3, 1, 2]],
    [0, Number.NaN, [1, 2, 3]],
    [3, 0, [1, 2, 3]],
    [-1, 0, [1, 2, 3]],
    [0.5, 2, [1, 2, 3]],
    [1, 1, [1, 2, 3]],
  ])("reorder from %s to %s gives %j", (from, to, expected) => {
    const next = tabsReducer(withTabs([1, 2, 3], 2), { type: "reorder", from, to });
    expect(ids(next)).toEqual(expected);
    expect(next.active).toBe(2);
  });

  it("open appends and activates; a known id only activates", () => {
    let s = tabsReducer(INITIAL_TABS, { type: "open", tab: testTab(1) });
    s = tabsReducer(s, { type: "open", tab: testTab(2) });
    expect(ids(s)).toEqual([1, 2]);
    expect(s.active).toBe(2);
    const again = tabsReducer(s, { type: "open", tab: testTab(1, String(1), { name: "other" }) });
    expect(ids(again)).toEqual([1, 2]);
    expect(again.active).toBe(1);
    expect(again.tabs[0].name).toBe("1");
  });

  it("selectTool applies to the active tab only and does nothing at home", () => {
    const s = withTabs([1, 2], 2);
    const next = tabsReducer(s, { type: "selectTool", tool: "highlight" });
    expect(next.tabs.map((t) => t.activeTool)).toEqual([undefined, "highlight"]);
    const home = withTabs([1], "home");
    expect(tabsReducer(home, { type: "selectTool", tool: "highlight" })).toBe(home);
  });

  it("update merges shallowly and drops keys given as undefined, without touching other tabs", () => {
    const s: TabsState = { tabs: [testTab(1, String(1), { encryption: null, password: "pw" }), testTab(2)], active: 1 };
    const next = tabsReducer(s, { type: "update", docId: 1, patch: { encryption: undefined, zoom: 2 } });
    expect("encryption" in next.tabs[0]).toBe(false);
    expect(next.tabs[0]).toMatchObject({ zoom: 2, password: "pw" });
    expect(next.tabs[1]).toBe(s.tabs[1]);
    expect(s.tabs[0].encryption).toBeNull();
  });
});

describe("baseNameNoExt", () => {
  it.each([
    ["/home/me/Report.pdf", "Report"],
    ["a.b.pdf", "a.b"],
    [".bashrc", ".bashrc"],
    ["/x/.hidden.pdf", ".hidden"],
    ["C:\\docs\\Scan.PDF", "Scan"],
    ["/x/noext", "noext"],
    ["/x/trailing.", "trailing"],
  ])("%s → %s", (path, name) => {
    expect(baseNameNoExt(path)).toBe(name);
  });
});

describe("accepted open paths", () => {
  it("keeps local PDF paths once each, in order", () => {
    expect(
      acceptedOpenPaths([
        "/tmp/A.PDF",
        "file:///tmp/with%20space.pdf",
        "file://localhost/tmp/local.pdf",
        "file://otherhost/tmp/remote.pdf",
        "file:///tmp/bad%E0%A4.pdf",
        "qvpdf://auth?token=abc",
        "https://example.com/x.pdf",
        "/tmp/notes.txt",
        "relative/b.pdf",
        "/tmp/A.PDF",
        "file:///tmp/A.PDF",
        42,
      ]),
    ).toEqual(["/tmp/A.PDF", "/tmp/with space.pdf", "/tmp/local.pdf", "relative/b.pdf"]);
  });
});

describe("dialog request slot", () => {
  it("holds one pending request; a new one settles the old with null; ids count from 1", async () => {
    const seen: (number | null)[] = [];
    const slot = new DialogRequest<{ title: string }, string>((c) => seen.push(c ? c.id : null));
    const first = slot.request({ title: "a" });
    const second = slot.request({ title: "b" });
    expect(await first).toBeNull();
    expect(slot.current).toEqual({ title: "b", id: 2 });
    slot.resolve("answer");
    expect(await second).toBe("answer");
    expect(slot.current).toBeNull();
    const third = slot.request({ title: "c" });
    slot.cancel();
    expect(await third).toBeNull();
    expect(seen).toEqual([1, 2, null, 3, null]);
  });
});
