// The left panel: thumbnails, search or hidden.

export type LeftPanel = "thumbnails" | "search" | "hidden";

export const INITIAL_LEFT_PANEL: LeftPanel = "thumbnails";

// Another tab became active: its open search shows, otherwise a search panel
// falls back to thumbnails.
export function panelForActivatedTab(panel: LeftPanel, searchOpen: boolean): LeftPanel {
  if (searchOpen) return "search";
  return panel === "search" ? "thumbnails" : panel;
}

export function toggleThumbnails(panel: LeftPanel): LeftPanel {
  return panel === "thumbnails" ? "hidden" : "thumbnails";
}

// The rail's Search button: closes the shown search, or opens it.
export function pressSearch(panel: LeftPanel, searchOpen: boolean): { panel: LeftPanel; search: "open" | "close" } {
  if (panel === "search" && searchOpen) return { panel: "thumbnails", search: "close" };
  return { panel: "search", search: "open" };
}

// A document's search was closed (rail or find bar).
export function panelAfterSearchClosed(panel: LeftPanel): LeftPanel {
  return panel === "search" ? "thumbnails" : panel;
}
