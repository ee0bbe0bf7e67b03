import type { MouseEvent, ReactNode } from "react";
import { FolderOpen, Minus, Moon, Plus, Printer, Share, Sun, Wrench, X } from "lucide-react";
import type { ActionSurface } from "../actions/manager";
import type { Theme } from "../controller/preferences";
import { BrandSymbols } from "./BrandMark";
import { SplitName } from "./SplitName";
import { onChromeMouseDown } from "./windowDrag";

export interface TitleBarProps {
  docName: string | null;
  zoom: number;
  pageLabel: string | null;
  theme: Theme;
  hasDoc: boolean;
  toolsOpen: boolean;
  showHint: boolean;
  canShare: boolean;
  hasPath: boolean;
  account?: ReactNode;
  onToggleTheme(): void;
  onPrint(): void;
  onShare(): void;
  onToggleTools(): void;
  onDismissHint(): void;
  onOpen(): void;
  onZoomIn?(): void;
  onZoomOut?(): void;
  // When given, the buttons run these actions and follow their enabled state.
  actions?: ActionSurface;
}

export function TitleBar(p: TitleBarProps) {
  const run = (id: string, fallback?: () => void) => () => (p.actions ? p.actions.perform(id) : fallback?.());
  const off = (id: string) => (p.actions ? !p.actions.enabled(id) : undefined);
  return (
    <div className="titlebar" onMouseDown={(e: MouseEvent) => onChromeMouseDown(e, true)}>
      <div className="titlebar-doc">
        <BrandSymbols />
        {p.docName ? <SplitName name={p.docName} /> : <span>No document</span>}
      </div>
      <div className="titlebar-zoom">
        <button type="button" className="icon-btn" aria-label="Zoom out" disabled={off("view.zoom_out")} onClick={run("view.zoom_out", p.onZoomOut)}>
          <Minus size={14} aria-hidden="true" />
        </button>
        <span>{Math.round(p.zoom * 100)}%</span>
        <button type="button" className="icon-btn" aria-label="Zoom in" disabled={off("view.zoom_in")} onClick={run("view.zoom_in", p.onZoomIn)}>
          <Plus size={14} aria-hidden="true" />
        </button>
      </div>
      {p.pageLabel && <span className="titlebar-page">{p.pageLabel}</span>}

      {p.account}
      <button type="button" className="icon-btn icon-btn-lg" aria-label="Toggle theme" title="Toggle theme" onClick={run("chrome.toggle_theme", p.onToggleTheme)}>
        {p.theme === "dark" ? <Moon size={16} aria-hidden="true" /> : <Sun size={16} aria-hidden="true" />}
      </button>
      {p.hasDoc && (
        <>
          <button type="button" className="icon-btn icon-btn-labeled" disabled={off("file.print")} onClick={run("file.print", p.onPrint)}>
            <Printer size={15} aria-hidden="true" />
            Print
          </button>
          {p.canShare && (
            <button
              type="button"
              className="icon-btn icon-btn-labeled"
              aria-label="Share"
              disabled={!p.hasPath || off("file.share")}
              title={p.hasPath ? "Share" : "Save the document to share it"}
              onClick={run("file.share", p.onShare)}
            >
              <Share size={15} aria-hidden="true" />
              Share
            </button>
          )}
          <div className="tools-toggle-wrap">
            <button
              type="button"
              className={`icon-btn icon-btn-labeled${p.toolsOpen ? " active" : ""}`}
              aria-pressed={p.toolsOpen}
              disabled={off("chrome.toggle_tools")}
              onClick={run("chrome.toggle_tools", p.onToggleTools)}
            >
              <Wrench size={15} aria-hidden="true" />
              Tools
            </button>
            {p.showHint && !off("chrome.toggle_tools") && (
              <div className="tools-hint" role="note">
                Editing tools →
                <button type="button" className="icon-btn" aria-label="Dismiss hint" onClick={p.onDismissHint}>
                  <X size={12} aria-hidden="true" />
                </button>
              </div>
            )}
          </div>
        </>
      )}
      <button type="button" className="btn-primary btn-open" onClick={run("file.open", p.onOpen)}>
        <FolderOpen size={15} aria-hidden="true" />
        Open
      </button>
    </div>
  );
}
