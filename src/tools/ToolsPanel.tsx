// The Tools panel: the catalogue by section, the active tool pressed.

import type { ComponentType, ReactNode } from "react";
import {
  Combine,
  Eraser,
  FileOutput,
  FilePlus,
  FileSignature,
  Highlighter,
  Image,
  LayoutGrid,
  Minimize2,
  PenTool,
  ScanText,
  Send,
  Shapes,
  Signature,
  Stamp,
  StickyNote,
  Type,
  X,
} from "lucide-react";
import { TOOL_CATALOG, TOOL_SECTIONS } from "./catalog";

type Icon = ComponentType<{ size?: number; "aria-hidden"?: boolean | "true" }>;

const ICONS: Record<string, Icon> = {
  Type,
  Image,
  Eraser,
  LayoutGrid,
  Combine,
  FileOutput,
  Highlighter,
  Shapes,
  PenTool,
  StickyNote,
  Stamp,
  FileSignature,
  Signature,
  FilePlus,
  Minimize2,
};

export interface ToolsPanelProps {
  activeTool: string | undefined;
  // Whether a tool's row can be chosen in this build.
  available(tool: string): boolean;
  compressing: boolean;
  // The document is busy with a text edit or recognition.
  textBusy: boolean;
  onRecognize(scope: "page" | "all"): void;
  onSelect(tool: string): void;
  onClose(): void;
  // The Create row's own menu, in place of a plain row.
  createRow?: ReactNode;
  // Shown under the tools (the document catalogue's mini panel).
  promotion?: ReactNode;
  // The "Request e-signatures" row; greyed without it.
  onRequestEsignatures?(): void;
}

function Row({ label, icon: RowIcon, active, disabled, title, onClick }: { label: string; icon: Icon; active: boolean; disabled: boolean; title?: string; onClick?(): void }) {
  return (
    <button
      type="button"
      className={active ? "tool-row tools-panel-row active" : "tool-row tools-panel-row"}
      aria-pressed={active}
      disabled={disabled}
      title={title}
      onClick={onClick}
    >
      <span className="tool-row-icon">
        <RowIcon size={16} aria-hidden="true" />
      </span>
      <span className="tool-row-label">{label}</span>
    </button>
  );
}

export function ToolsPanel(p: ToolsPanelProps) {
  const ocrOff = p.textBusy || p.compressing;
  return (
    <aside className="tools-panel" aria-label="Tools">
      <div className="tools-panel-header">
        <span className="tools-panel-title">Tools</span>
        <button type="button" className="icon-btn" aria-label="Close tools panel" title="Close" onClick={p.onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="tools-panel-body">
        {TOOL_SECTIONS.map((section) => (
          <div key={section} className="tools-section" role="group" aria-label={section}>
            <div className="tools-section-header tools-panel-section">{section}</div>
            {TOOL_CATALOG.filter((t) => t.section === section).map((t) => {
              const busy = t.id === "compress" && p.compressing;
              if (t.id === "create-pdf" && p.createRow) return <span key={t.id}>{p.createRow}</span>;
              return (
                <Row
                  key={t.id}
                  label={t.label}
                  icon={ICONS[t.icon]}
                  active={p.activeTool === t.id}
                  disabled={busy || !p.available(t.id)}
                  title={busy ? "Compressing…" : undefined}
                  onClick={() => p.onSelect(t.id)}
                />
              );
            })}
            {section === "Forms & Sign" && (
              <Row label="Request e-signatures" icon={Send} active={false} disabled={!p.onRequestEsignatures} onClick={p.onRequestEsignatures} />
            )}
            {section === "Document" && (
              <div className="tool-row tool-row-ocr" title={p.textBusy ? "Recognizing text…" : undefined}>
                <span className="tool-row-icon">
                  <ScanText size={16} aria-hidden="true" />
                </span>
                <span className="tool-row-label">Recognize text (OCR)</span>
                <span className="tool-row-ocr-actions">
                  <button type="button" className="tool-row-ocr-action" disabled={ocrOff} onClick={() => p.onRecognize("page")}>
                    This page
                  </button>
                  <button type="button" className="tool-row-ocr-action" disabled={ocrOff} onClick={() => p.onRecognize("all")}>
                    All pages
                  </button>
                </span>
              </div>
            )}
          </div>
        ))}
        {p.promotion && <div className="tools-panel-promotion">{p.promotion}</div>}
      </div>
    </aside>
  );
}
