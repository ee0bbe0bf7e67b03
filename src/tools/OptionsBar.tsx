// The options bar of the armed tool, and the Fill & Sign bar.

import { EDIT_TEXT_HINT, HIGHLIGHT_PALETTE, INK_WIDTHS, KIND_HINT, KIND_LABEL, SHAPE_PALETTE, SIGNATURE_PENDING_HINT, STAMP_PRESETS, type PlacementKind, type Swatch, type TextToolMode } from "./catalog";
import { STAMP_COLORS } from "../document/drawOps";
import type { StampPreset } from "../document/ops";
import type { ToolDefaults } from "./catalog";

export interface OptionsBarProps {
  kind: PlacementKind | null;
  // The text tool is active (its bar shows in both modes).
  textTool: boolean;
  textMode: TextToolMode;
  editTextBuilt: boolean;
  defaults: ToolDefaults;
  assetName: string | null;
  hasAsset: boolean;
  pendingKind: PlacementKind | null;
  onTextMode(mode: TextToolMode): void;
  onChooseImage(): void;
  onChooseSignature(): void;
  onHighlight(hex: string): void;
  onShape(kind: "rect" | "ellipse"): void;
  onShapeColor(hex: string): void;
  onInkWidth(w: number): void;
  onInkColor(hex: string): void;
  onStamp(preset: StampPreset): void;
  onCancel(): void;
  onConfirm(): void;
}

function Palette({ swatches, current, onPick }: { swatches: readonly Swatch[]; current: string; onPick(hex: string): void }) {
  return (
    <div className="tool-options-palette" role="group" aria-label="Colour">
      {swatches.map((s) => (
        <button
          key={s.hex}
          type="button"
          className={s.hex === current ? "tool-options-swatch active" : "tool-options-swatch"}
          aria-label={s.name}
          title={s.name}
          aria-pressed={s.hex === current}
          style={{ background: s.hex }}
          onClick={() => onPick(s.hex)}
        />
      ))}
    </div>
  );
}

const CONFIRM: Partial<Record<PlacementKind, string>> = { image: "Place image", signature: "Place signature" };

export function OptionsBar(p: OptionsBarProps) {
  const kind = p.kind ?? (p.textTool ? "text" : null);
  if (!kind) return null;
  const editing = p.textTool && p.textMode === "edit";
  const hint = editing ? EDIT_TEXT_HINT : kind === "signature" && p.pendingKind === "signature" ? SIGNATURE_PENDING_HINT : KIND_HINT[kind];
  const confirmable = kind !== "text" && kind !== "note" && kind !== "highlight" && kind !== "stamp";
  const d = p.defaults;
  return (
    <div className="tool-options-bar" role="toolbar" aria-label="Tool options">
      <span className="tool-options-bar-label">{KIND_LABEL[kind]}</span>
      {p.textTool && (
        <div className="tool-options-mode-toggle" role="group" aria-label="Text tool mode">
          <button
            type="button"
            className={editing ? "tool-options-mode active" : "tool-options-mode"}
            aria-pressed={editing}
            disabled={!p.editTextBuilt}
            onClick={() => p.onTextMode("edit")}
          >
            Edit text
          </button>
          <button type="button" className={!editing ? "tool-options-mode active" : "tool-options-mode"} aria-pressed={!editing} onClick={() => p.onTextMode("add")}>
            Add text
          </button>
        </div>
      )}
      {kind === "image" && (
        <>
          <button type="button" className="btn-secondary" onClick={p.onChooseImage}>
            {p.assetName ? "Change image…" : "Choose image…"}
          </button>
          {p.assetName && <span className="tool-options-filename">{p.assetName}</span>}
        </>
      )}
      {kind === "signature" && (
        <button type="button" className="btn-secondary" onClick={p.onChooseSignature}>
          {p.hasAsset || p.pendingKind === "signature" ? "Change signature…" : "Choose signature…"}
        </button>
      )}
      {kind === "highlight" && <Palette swatches={HIGHLIGHT_PALETTE} current={d.highlightHex} onPick={p.onHighlight} />}
      {(kind === "rect" || kind === "ellipse") && (
        <>
          <div className="tool-options-shape-toggle" role="group" aria-label="Shape">
            <button type="button" className={kind === "rect" ? "tool-options-mode active" : "tool-options-mode"} aria-pressed={kind === "rect"} onClick={() => p.onShape("rect")}>
              Rectangle
            </button>
            <button type="button" className={kind === "ellipse" ? "tool-options-mode active" : "tool-options-mode"} aria-pressed={kind === "ellipse"} onClick={() => p.onShape("ellipse")}>
              Ellipse
            </button>
          </div>
          <Palette swatches={SHAPE_PALETTE} current={d.shape.colorHex} onPick={p.onShapeColor} />
        </>
      )}
      {kind === "ink" && (
        <>
          <div className="tool-options-widths" role="group" aria-label="Width">
            {INK_WIDTHS.map((w) => (
              <button
                key={w}
                type="button"
                className={w === d.ink.widthPts ? "tool-options-width active" : "tool-options-width"}
                aria-label={`${w}pt`}
                title={`${w}pt`}
                aria-pressed={w === d.ink.widthPts}
                onClick={() => p.onInkWidth(w)}
              >
                {w}
              </button>
            ))}
          </div>
          <Palette swatches={SHAPE_PALETTE} current={d.ink.colorHex} onPick={p.onInkColor} />
        </>
      )}
      {kind === "stamp" && (
        <div className="tool-options-stamp-presets" role="group" aria-label="Stamp">
          {STAMP_PRESETS.map((s) => (
            <button
              key={s}
              type="button"
              className={s === d.stamp ? "tool-options-stamp-chip active" : "tool-options-stamp-chip"}
              aria-pressed={s === d.stamp}
              style={{ color: STAMP_COLORS[s], borderColor: STAMP_COLORS[s] }}
              onClick={() => p.onStamp(s)}
            >
              {s}
            </button>
          ))}
        </div>
      )}
      <span className="tool-options-bar-hint">{hint}</span>
      {confirmable && (
        <div className="tool-options-bar-actions">
          <button type="button" className="btn-secondary" disabled={!p.pendingKind} onClick={p.onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!p.pendingKind} onClick={p.onConfirm}>
            {CONFIRM[kind] ?? "Apply"}
          </button>
        </div>
      )}
    </div>
  );
}

export interface FillSignBarProps {
  hasFillable: boolean;
  status: "loading" | "ready" | "error";
  // The first fillable field's page when none is on the visible page.
  goToPage: number | null;
  canApply: boolean;
  onGoTo(page: number): void;
  onAddText(): void;
  onApply(): void;
}

export function FillSignBar(p: FillSignBarProps) {
  const hint = p.hasFillable
    ? "Type in a highlighted area, then apply your entries."
    : p.status === "loading"
      ? "Looking for fillable areas…"
      : p.status === "error"
        ? "Some pages could not be checked."
        : "No fillable areas detected. Use Add text to fill a blank manually.";
  return (
    <div className="tool-options-bar" role="toolbar" aria-label="Tool options">
      <span className="tool-options-bar-label">Fill &amp; Sign</span>
      <span className="tool-options-bar-hint">{hint}</span>
      <div className="tool-options-bar-actions">
        {p.hasFillable && p.goToPage !== null && (
          <button type="button" className="btn-secondary" onClick={() => p.onGoTo(p.goToPage!)}>
            {`Go to page ${p.goToPage + 1}`}
          </button>
        )}
        {!p.hasFillable && p.status !== "loading" && (
          <button type="button" className="btn-secondary" onClick={p.onAddText}>
            Add text
          </button>
        )}
        <button type="button" className="btn-primary" disabled={!p.canApply} onClick={p.onApply}>
          Apply fills
        </button>
      </div>
    </div>
  );
}
