// Helpers of the tab flows: switching, the active tab, one-at-a-time runs.

export type ActiveTabId = number | "home";

// False when what was pending could not be recorded: the outgoing tab stays.
export async function settleBeforeSwitch(
  active: ActiveTabId,
  deps: { settlePendingPlacement: () => unknown; saveOutgoingScroll: (docId: number) => void },
): Promise<boolean> {
  if ((await deps.settlePendingPlacement()) === false) return false;
  if (active !== "home") deps.saveOutgoingScroll(active);
  return true;
}

export interface TabInfo {
  docId: number;
  title: string;
  path: string | null;
  bookmark: string | null;
}

export function activeTabInfo(state: {
  tabs: readonly { docId: number; name: string; path: string | null; bookmark?: string | null }[];
  active: ActiveTabId;
}): TabInfo | null {
  if (state.active === "home") return null;
  const tab = state.tabs.find((t) => t.docId === state.active);
  return tab ? { docId: tab.docId, title: tab.name, path: tab.path, bookmark: tab.bookmark ?? null } : null;
}

// True when the test passes for every item, taken one after another; stops at
// the first failure.
export async function runSequentially<T>(items: readonly T[], test: (item: T) => Promise<boolean>): Promise<boolean> {
  for (const item of items) if (!(await test(item))) return false;
  return true;
}

export function claimOnce(holder: { current: boolean }): boolean {
  if (holder.current) return false;
  holder.current = true;
  return true;
}
