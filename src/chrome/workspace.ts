// Workspace modes of the dock and the tools they stand for.

export type WorkspaceMode = "Read" | "Edit" | "Annotate" | "Pages" | "Sign";

export const WORKSPACE_MODES: readonly WorkspaceMode[] = ["Read", "Edit", "Annotate", "Pages", "Sign"];

const MODE_OF_TOOL: Readonly<Record<string, WorkspaceMode>> = {
  "add-text": "Edit",
  "add-image": "Edit",
  whiteout: "Edit",
  highlight: "Annotate",
  shapes: "Annotate",
  draw: "Annotate",
  "sticky-note": "Annotate",
  stamp: "Annotate",
  "organize-pages": "Pages",
  "fill-sign": "Sign",
  "add-signature": "Sign",
};

export function modeOfTool(tool: string | null | undefined): WorkspaceMode {
  return (tool && MODE_OF_TOOL[tool]) || "Read";
}

// The tool a mode selects when it is pressed; Read has none.
export const ENTRY_TOOL: Readonly<Record<Exclude<WorkspaceMode, "Read">, string>> = {
  Edit: "add-text",
  Annotate: "highlight",
  Pages: "organize-pages",
  Sign: "fill-sign",
};

export interface WorkspaceShortcut {
  label: string;
  tool: string;
}

export const MODE_SHORTCUTS: Readonly<Record<WorkspaceMode, readonly WorkspaceShortcut[]>> = {
  Read: [],
  Edit: [
    { label: "Edit text", tool: "add-text" },
    { label: "Add image", tool: "add-image" },
    { label: "Whiteout", tool: "whiteout" },
  ],
  Annotate: [
    { label: "Highlight", tool: "highlight" },
    { label: "Note", tool: "sticky-note" },
    { label: "Draw", tool: "draw" },
  ],
  Pages: [],
  Sign: [{ label: "Add signature", tool: "add-signature" }],
};

// What pressing a mode asks for: the tool to select (null: none) and whether
// the tools panel opens. Read re-selects the active tool, which turns it off.
export function pressMode(
  mode: WorkspaceMode,
  activeTool: string | null | undefined,
): { select: string | null; openTools: boolean } {
  if (mode === modeOfTool(activeTool) && mode !== "Read") return { select: null, openTools: false };
  if (mode === "Read") return { select: activeTool ?? null, openTools: false };
  const tool = ENTRY_TOOL[mode];
  return { select: tool, openTools: tool !== "organize-pages" };
}

// Fit page: the zoom at which the page in view fits the viewer (before the
// viewer's clamping), with 24px padding on each side.
export function fitPageZoom(viewer: { width: number; height: number }, page: { width_pts: number; height_pts: number }): number {
  const pxPerPt = 96 / 72;
  return Math.min((viewer.width - 48) / (page.width_pts * pxPerPt), (viewer.height - 48) / (page.height_pts * pxPerPt));
}
