// The workspace around the documents: the left panel, the Tools panel and
// its hint, the attachments and e-sign panels, the theme, and the tool of
// the active tab (its workspace mode follows from the tool).

import { shell } from "../bridge/shell";
import { INITIAL_LEFT_PANEL, panelForActivatedTab, type LeftPanel } from "./leftPanel";
import * as prefs from "./preferences";
import type { Theme } from "./preferences";
import { Slice } from "./slice";
import type { Tabs } from "./tabs";

export interface WorkspaceSlice {
  theme: Theme;
  leftPanel: LeftPanel;
  toolsOpen: boolean;
  toolsHintDismissed: boolean;
  attachmentsOpen: boolean;
  esignOpen: boolean;
}

export class Workspace {
  readonly slice: Slice<WorkspaceSlice>;

  constructor(
    notify: () => void,
    private readonly tabs: Tabs,
    private readonly log: (message: string, detail?: unknown) => void,
  ) {
    this.slice = new Slice<WorkspaceSlice>(
      {
        theme: prefs.readStoredTheme(),
        leftPanel: INITIAL_LEFT_PANEL,
        toolsOpen: prefs.readToolsOpen(),
        toolsHintDismissed: false,
        attachmentsOpen: false,
        esignOpen: false,
      },
      notify,
    );
  }

  get state(): WorkspaceSlice {
    return this.slice.state;
  }

  selectTool(tool: string | undefined): void {
    const tab = this.tabs.activeTab();
    if (!tab) return;
    // The tools panel's "extract" entry opens the organise grid.
    if (tool === "extract") tool = "organize-pages";
    this.tabs.dispatch({ type: "selectTool", tool: tab.activeTool === tool ? undefined : tool });
  }

  setLeftPanel(leftPanel: LeftPanel): void {
    this.slice.set({ leftPanel });
  }

  // The Tools toggles: flips and stores the preference.
  toggleToolsOpen(): void {
    this.slice.set({ toolsOpen: prefs.toggleToolsOpen(this.state.toolsOpen) });
  }

  // Opens the Tools panel without storing the preference.
  openToolsPanel(): void {
    this.slice.set({ toolsOpen: true });
  }

  dismissToolsHint(): void {
    this.slice.set({ toolsHintDismissed: true });
  }

  setAttachmentsOpen(attachmentsOpen: boolean): void {
    this.slice.set({ attachmentsOpen });
  }

  setEsignOpen(esignOpen: boolean): void {
    this.slice.set({ esignOpen });
  }

  toggleTheme(): void {
    this.themeChanged(prefs.toggleTheme());
  }

  setTheme(theme: Theme): void {
    prefs.applyTheme(theme);
    this.themeChanged(theme);
  }

  // Tells the menu which theme is checked.
  pushTheme(): void {
    shell.setThemeChecked(this.state.theme).catch((e) => this.log("set_theme_checked failed", e));
  }

  // Follow-ups of a change, made before the view hears of it: another tab
  // became active (its open search shows), a document shows with the tools.
  afterChange(activated: boolean, searchOpen: () => boolean): void {
    if (activated) this.slice.merge({ leftPanel: panelForActivatedTab(this.state.leftPanel, searchOpen()) });
    if (this.tabs.activeTab() && this.state.toolsOpen) this.slice.merge({ toolsHintDismissed: true });
  }

  private themeChanged(theme: Theme): void {
    if (theme === this.state.theme) return;
    this.slice.set({ theme });
    this.pushTheme();
  }
}
