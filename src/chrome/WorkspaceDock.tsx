import type { ComponentType } from "react";
import {
  BookOpen,
  Eraser,
  Highlighter,
  ImagePlus,
  Layers,
  LayoutGrid,
  Paperclip,
  Pencil,
  Save,
  Search,
  Signature,
  StickyNote,
  Type,
  Wrench,
} from "lucide-react";
import type { ActionSurface } from "../actions/manager";
import type { LeftPanel } from "../controller/leftPanel";
import { ENTRY_TOOL, MODE_SHORTCUTS, modeOfTool, pressMode, WORKSPACE_MODES, type WorkspaceMode } from "./workspace";

type Icon = ComponentType<{ size?: number; "aria-hidden"?: boolean | "true" }>;

const MODE_ICONS: Record<WorkspaceMode, Icon> = {
  Read: BookOpen,
  Edit: Type,
  Annotate: Highlighter,
  Pages: LayoutGrid,
  Sign: Signature,
};

const SHORTCUT_ICONS: Record<string, Icon> = {
  "add-text": Type,
  "add-image": ImagePlus,
  whiteout: Eraser,
  highlight: Highlighter,
  "sticky-note": StickyNote,
  draw: Pencil,
  "add-signature": Signature,
};

export interface WorkspaceDockProps {
  hasDoc: boolean;
  activeTool: string | undefined;
  // The text tool's mode while "add-text" is active.
  textToolMode?: "add" | "edit";
  leftPanel: LeftPanel;
  toolsOpen: boolean;
  attachmentsOpen: boolean;
  onSelectTool(tool: string | undefined): void;
  onOpenTools(): void;
  onTextEditMode?(): void;
  onSave(): void;
  onToggleThumbnails(): void;
  onSearch(): void;
  onToggleTools(): void;
  onToggleAttachments(): void;
  // When given, the buttons run these actions and follow their enabled state;
  // a tool's action is "tool." + its name.
  actions?: ActionSurface;
}

function RailButton({ label, icon: RailIcon, pressed, disabled, onClick }: { label: string; icon: Icon; pressed: boolean; disabled?: boolean; onClick(): void }) {
  return (
    <button type="button" className="rail-btn" aria-label={label} title={label} aria-pressed={pressed} disabled={disabled} onClick={onClick}>
      <RailIcon size={16} aria-hidden="true" />
    </button>
  );
}

export function WorkspaceDock(p: WorkspaceDockProps) {
  const mode = modeOfTool(p.activeTool);
  const a = p.actions;
  const run = (id: string, fallback: () => void) => () => (a ? a.perform(id) : fallback());
  const off = (id: string) => (a ? !a.enabled(id) : undefined);
  const toolOff = (tool: string) => off(`tool.${tool}`);
  // Leaving the active tool is always possible; choosing one is its action.
  const selectTool = (tool: string) => (a && tool !== p.activeTool ? a.perform(`tool.${tool}`) : p.onSelectTool(tool));

  const onMode = (m: WorkspaceMode) => {
    const { select, openTools } = pressMode(m, p.activeTool);
    if (select === null) return;
    selectTool(select);
    if (openTools && !p.toolsOpen) p.onOpenTools();
  };

  const shortcutPressed = (tool: string) =>
    tool === "add-text" ? p.activeTool === "add-text" && p.textToolMode === "edit" : p.activeTool === tool;

  const onShortcut = (tool: string) => {
    if (tool === "add-text" && p.activeTool === "add-text") {
      if (p.textToolMode !== "edit") p.onTextEditMode?.();
      return;
    }
    if (p.activeTool === tool) return;
    selectTool(tool);
    if (!p.toolsOpen) p.onOpenTools();
  };

  const shortcuts = MODE_SHORTCUTS[mode];

  return (
    <aside className="workspace-dock" aria-label="Document tools">
      {p.hasDoc && (
        <div className="workspace-bar">
          <nav className="workspace-modes" aria-label="Document workspace">
            {WORKSPACE_MODES.map((m) => {
              const ModeIcon = MODE_ICONS[m];
              return (
                <button
                  key={m}
                  type="button"
                  className="workspace-mode"
                  aria-pressed={m === mode}
                  disabled={m === "Read" ? undefined : toolOff(ENTRY_TOOL[m])}
                  onClick={() => onMode(m)}
                >
                  <ModeIcon size={16} aria-hidden="true" />
                  <span>{m}</span>
                </button>
              );
            })}
          </nav>
          {shortcuts.length > 0 && (
            <div className="workspace-shortcuts" role="group" aria-label="Workspace tools">
              {shortcuts.map((s) => {
                const ShortcutIcon = SHORTCUT_ICONS[s.tool];
                return (
                  <button
                    key={s.tool}
                    type="button"
                    className="workspace-shortcut"
                    aria-pressed={shortcutPressed(s.tool)}
                    disabled={toolOff(s.tool === "add-text" ? "edit-text" : s.tool)}
                    onClick={() => onShortcut(s.tool)}
                  >
                    <ShortcutIcon size={14} aria-hidden="true" />
                    <span className="workspace-shortcut-label">{s.label}</span>
                  </button>
                );
              })}
            </div>
          )}
          <button type="button" className="workspace-save" aria-label="Save document" disabled={off("file.save")} onClick={run("file.save", p.onSave)}>
            <Save size={14} aria-hidden="true" />
            Save
          </button>
        </div>
      )}
      <div className="icon-rail">
        <RailButton label="Thumbnails" icon={Layers} pressed={p.leftPanel === "thumbnails"} onClick={run("view.toggle_thumbnails", p.onToggleThumbnails)} />
        <RailButton label="Search" icon={Search} pressed={p.leftPanel === "search"} onClick={run("chrome.search", p.onSearch)} />
        {p.hasDoc && (
          <>
            <RailButton label="Tools" icon={Wrench} pressed={p.toolsOpen} disabled={off("chrome.toggle_tools")} onClick={run("chrome.toggle_tools", p.onToggleTools)} />
            <RailButton label="Attachments" icon={Paperclip} pressed={p.attachmentsOpen} onClick={run("chrome.toggle_attachments", p.onToggleAttachments)} />
          </>
        )}
      </div>
    </aside>
  );
}
