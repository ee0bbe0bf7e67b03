// The format panel: shown in place of the tools list while Edit PDF is active.
// It shows the style of the selected text (or the next text box) and sends
// style patches; the flows that own the text apply them.

import "./formatPanel.css";

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { AlignCenter, AlignLeft, AlignRight, Bold, Check, ChevronDown, ChevronLeft, Italic, Minus, Plus, X } from "lucide-react";
import type { Align, EditStyle } from "../bridge/types";
import { cssFontFor } from "./targets";
import { useDraft } from "../chrome/draft";
import {
  ADD_HINT,
  ADD_MODE_FAMILY_TITLE,
  ALIGNMENTS,
  COLOR_SWATCHES,
  currentFamily,
  EDIT_HINT,
  FAMILY_GROUPS,
  familyPatch,
  FIXED_FAMILIES,
  formatSize,
  formatSpacing,
  hexOf,
  normalizeHex,
  NOT_FOR_NEW_BOXES,
  rgbaOf,
  SIZE_LIMITS,
  SPACING_LIMITS,
  SPACING_PRESETS,
  steppedSize,
  styleToggleTitle,
  typedSize,
  typedSpacing,
  type FontFamilyOption,
  type FormatMode,
} from "./format";

export interface AddStylePatch {
  sizePts?: number;
  colorHex?: string;
}

export interface FormatPanelProps {
  mode: FormatMode;
  // In edit mode: the active region's phase and style, or none.
  selection: { phase: "selected" | "editing"; style: EditStyle } | null;
  busy: boolean;
  documentFamilies: readonly FontFamilyOption[];
  addDefaults: { sizePts: number; colorHex: string };
  onStyleChange(patch: Partial<EditStyle>): void;
  onAddStyleChange(patch: AddStylePatch): void;
  onBack(): void;
  onClose(): void;
  // Shown under the panel's controls (the document catalogue's mini panel).
  promotion?: ReactNode;
}

type Popover = "family" | "color" | "spacing" | null;

const ALIGN_ICONS: Record<Align, typeof AlignLeft> = { left: AlignLeft, center: AlignCenter, right: AlignRight };

// The family's look on screen, for the "Aa" specimen.
function specimenFont(f: FontFamilyOption) {
  const css = cssFontFor({ font_name: f.fontName, size: 12, color: [0, 0, 0, 255], serif: f.serif, fixed: f.fixed, bold: !!f.bold, italic: !!f.italic }, 12, 1);
  const family = f.group === "bundled" ? `"${f.label}", ${css.fontFamily}` : css.fontFamily;
  return { fontFamily: family, fontWeight: css.fontWeight, fontStyle: css.fontStyle };
}

export function FormatPanel(p: FormatPanelProps) {
  const edit = p.mode === "edit";
  const style = edit ? (p.selection?.style ?? null) : null;
  const off = p.busy || (edit && !style);
  const [open, setOpen] = useState<Popover>(null);

  // Lists close when the mode, the presence of a selection or busy changes.
  useEffect(() => setOpen(null), [p.mode, style !== null, p.busy]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (!t?.closest(`[data-popover="${open}"]`)) setOpen(null);
    };
    // Escape closes the list only: the selection and the editor under it stay.
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setOpen(null);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  const toggle = (which: Exclude<Popover, null>) => setOpen((o) => (o === which ? null : which));

  const family = currentFamily(p.mode, style, p.documentFamilies);
  const size = edit ? (style?.size ?? null) : p.addDefaults.sizePts;
  const colorHex = edit ? (style ? hexOf(style.color) : null) : p.addDefaults.colorHex;
  const align = style ? (style.align ?? "left") : null;
  const spacing = style ? (style.line_spacing ?? 1) : undefined;

  const sendSize = (next: number) => {
    if (next === size) return;
    if (edit) p.onStyleChange({ size: next });
    else p.onAddStyleChange({ sizePts: next });
  };
  const sendColor = (hex: string) => {
    if (edit) p.onStyleChange({ color: rgbaOf(hex) });
    else p.onAddStyleChange({ colorHex: hex });
  };
  const sendSpacing = (next: number) => {
    if (next !== spacing) p.onStyleChange({ line_spacing: next });
    setOpen(null);
  };

  return (
    <aside className={p.busy ? "tools-panel format-panel format-panel-busy" : "tools-panel format-panel"} aria-label="Format">
      <div className="tools-panel-header format-panel-header">
        <button type="button" className="icon-btn" aria-label="Back to all tools" title="All tools" onClick={p.onBack}>
          <ChevronLeft size={14} aria-hidden="true" />
        </button>
        <span className="tools-panel-title format-panel-title">Format</span>
        <button type="button" className="icon-btn" aria-label="Close tools panel" title="Close" onClick={p.onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="format-panel-controls">
        {(!edit || !style) && <p className="format-panel-hint">{edit ? EDIT_HINT : ADD_HINT}</p>}
        <section className="format-section" aria-label="Font">
          <div className="format-section-header">Font</div>
          <FamilyControl
            mode={p.mode}
            family={family}
            documentFamilies={p.documentFamilies}
            disabled={off || !edit}
            open={open === "family"}
            onToggle={() => toggle("family")}
            onPick={(f) => {
              setOpen(null);
              p.onStyleChange(familyPatch(f));
            }}
          />
          <div className="format-row">
            <SizeStepper mode={p.mode} size={size} disabled={off} onSize={sendSize} />
            <StyleToggles
              style={style}
              title={styleToggleTitle(p.mode, style !== null, family)}
              disabled={off || !edit || !family?.styleable}
              onPatch={p.onStyleChange}
            />
          </div>
          <ColorControl hex={colorHex} disabled={off} open={open === "color"} onToggle={() => toggle("color")} onSwatch={sendColor} onTyped={(hex) => hex !== colorHex && sendColor(hex)} />
        </section>
        <section className="format-section" aria-label="Paragraph">
          <div className="format-section-header">Paragraph</div>
          <div className="format-segment" role="group" aria-label="Alignment">
            {ALIGNMENTS.map(({ align: a, label }) => {
              const Icon = ALIGN_ICONS[a];
              return (
                <button
                  key={a}
                  type="button"
                  className={a === align ? "format-segment-btn active" : "format-segment-btn"}
                  aria-label={label}
                  aria-pressed={a === align}
                  title={edit ? label : NOT_FOR_NEW_BOXES}
                  disabled={off || !edit}
                  onClick={() => a !== align && p.onStyleChange({ align: a })}
                >
                  <Icon size={14} aria-hidden="true" />
                </button>
              );
            })}
          </div>
          <SpacingControl spacing={spacing} disabled={off || !edit} title={edit ? undefined : NOT_FOR_NEW_BOXES} open={open === "spacing"} onToggle={() => toggle("spacing")} onSpacing={sendSpacing} />
        </section>
        {p.promotion && <div className="tools-panel-promotion">{p.promotion}</div>}
      </div>
    </aside>
  );
}

function Popover({ name, className, children }: { name: string; className: string; children: ReactNode }) {
  return (
    <div className={`format-popover ${className}`} data-popover={name} role="dialog">
      {children}
    </div>
  );
}

function FamilyControl(p: {
  mode: FormatMode;
  family: FontFamilyOption | null;
  documentFamilies: readonly FontFamilyOption[];
  disabled: boolean;
  open: boolean;
  onToggle(): void;
  onPick(f: FontFamilyOption): void;
}) {
  const all = [...p.documentFamilies, ...FIXED_FAMILIES];
  return (
    <div className="format-family" data-popover="family">
      <button
        type="button"
        className="format-select-trigger"
        aria-label="Font family"
        aria-haspopup="listbox"
        aria-expanded={p.open}
        title={p.mode === "add" ? ADD_MODE_FAMILY_TITLE : undefined}
        disabled={p.disabled}
        onClick={p.onToggle}
      >
        <span className="format-select-value">{p.family?.label ?? "—"}</span>
        <ChevronDown className="format-select-chevron" size={14} aria-hidden="true" />
      </button>
      {p.open && (
        <Popover name="family" className="format-family-popover">
          <div role="listbox" aria-label="Font family">
            {FAMILY_GROUPS.map(({ group, header }) => {
              const options = all.filter((f) => f.group === group);
              if (options.length === 0) return null;
              return (
                <div key={group} role="group" aria-label={header}>
                  <div className="format-popover-group">{header}</div>
                  {options.map((f) => {
                    const active = f.id === p.family?.id;
                    return (
                      <button
                        key={f.id}
                        type="button"
                        role="option"
                        aria-selected={active}
                        className={active ? "format-popover-item active" : "format-popover-item"}
                        data-family={f.id}
                        onClick={() => p.onPick(f)}
                      >
                        <span className="format-popover-item-label">{f.label}</span>
                        <span className="format-family-specimen" style={specimenFont(f)} aria-hidden="true">
                          Aa
                        </span>
                        <span className="format-popover-check">{active && <Check size={12} aria-hidden="true" />}</span>
                      </button>
                    );
                  })}
                </div>
              );
            })}
          </div>
        </Popover>
      )}
    </div>
  );
}

function SizeStepper({ mode, size, disabled, onSize }: { mode: FormatMode; size: number | null; disabled: boolean; onSize(next: number): void }) {
  const shown = size === null ? "" : formatSize(size);
  const [draft, setDraft] = useDraft(shown);
  const { min, max } = SIZE_LIMITS[mode];
  const step = (direction: 1 | -1, shift: boolean) => size !== null && onSize(steppedSize(mode, size, direction, shift));
  const take = () => {
    const next = typedSize(mode, draft);
    if (next === null) setDraft(shown);
    else {
      setDraft(formatSize(next));
      onSize(next);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") take();
    else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      step(e.key === "ArrowUp" ? 1 : -1, e.shiftKey);
    }
  };
  return (
    <div className="format-stepper">
      <button
        type="button"
        className="format-stepper-btn"
        aria-label="Decrease font size"
        title="Decrease size (⇧ for 10 pt)"
        disabled={disabled || size === null || size <= min}
        onClick={(e) => step(-1, e.shiftKey)}
      >
        <Minus size={12} aria-hidden="true" />
      </button>
      <input
        className="format-stepper-input"
        aria-label="Font size"
        inputMode="decimal"
        placeholder="—"
        value={draft}
        disabled={disabled}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKey}
        onBlur={take}
      />
      <span className="format-stepper-unit">pt</span>
      <button
        type="button"
        className="format-stepper-btn"
        aria-label="Increase font size"
        title="Increase size (⇧ for 10 pt)"
        disabled={disabled || size === null || size >= max}
        onClick={(e) => step(1, e.shiftKey)}
      >
        <Plus size={12} aria-hidden="true" />
      </button>
    </div>
  );
}

function StyleToggles({ style, title, disabled, onPatch }: { style: EditStyle | null; title?: string; disabled: boolean; onPatch(patch: Partial<EditStyle>): void }) {
  const toggles = [
    { key: "bold" as const, label: "Bold", Icon: Bold },
    { key: "italic" as const, label: "Italic", Icon: Italic },
  ];
  return (
    <div className="format-toggle-group" role="group" aria-label="Style">
      {toggles.map(({ key, label, Icon }) => {
        const on = !!style?.[key];
        return (
          <button
            key={key}
            type="button"
            className={on ? "format-toggle active" : "format-toggle"}
            aria-label={label}
            aria-pressed={on}
            title={title ?? label}
            disabled={disabled}
            onClick={() => style && onPatch({ [key]: !style[key] })}
          >
            <Icon size={14} aria-hidden="true" />
          </button>
        );
      })}
    </div>
  );
}

function ColorControl(p: { hex: string | null; disabled: boolean; open: boolean; onToggle(): void; onSwatch(hex: string): void; onTyped(hex: string): void }) {
  const shown = p.hex ?? "#000000";
  const [draft, setDraft] = useDraft(shown);
  const take = () => {
    const hex = normalizeHex(draft);
    if (!hex) return setDraft(shown);
    setDraft(hex);
    p.onTyped(hex);
  };
  return (
    <div className="format-color" data-popover="color">
      <button type="button" className="format-color-well" aria-label="Text color" aria-expanded={p.open} disabled={p.disabled} onClick={p.onToggle}>
        <span className={p.hex ? "format-color-chip" : "format-color-chip format-color-chip-empty"} style={p.hex ? { background: p.hex } : undefined} />
        <span className="format-color-value">{p.hex ?? "Color"}</span>
      </button>
      {p.open && (
        <Popover name="color" className="format-color-popover">
          <div className="format-color-grid" role="group" aria-label="Swatches">
            {COLOR_SWATCHES.map((s) => (
              <button
                key={s.hex}
                type="button"
                className={s.hex === p.hex ? "format-color-swatch active" : "format-color-swatch"}
                aria-label={s.name}
                title={s.name}
                aria-pressed={s.hex === p.hex}
                style={{ background: s.hex }}
                onClick={() => p.onSwatch(s.hex)}
              />
            ))}
          </div>
          <div className="format-color-hex-row">
            <span className="format-color-preview" style={{ background: normalizeHex(draft) ?? shown }} />
            <input
              className="format-color-hex-input"
              aria-label="Hex color"
              spellCheck={false}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && take()}
              onBlur={take}
            />
          </div>
        </Popover>
      )}
    </div>
  );
}

function SpacingControl(p: { spacing: number | undefined; disabled: boolean; title?: string; open: boolean; onToggle(): void; onSpacing(v: number): void }) {
  // Opening the list starts the custom value afresh.
  const [draft, setDraft] = useDraft(p.spacing === undefined ? "1" : String(p.spacing), p.open);
  return (
    <div className="format-spacing" data-popover="spacing">
      <button type="button" className="format-select-trigger" aria-label="Line spacing" aria-expanded={p.open} title={p.title} disabled={p.disabled} onClick={p.onToggle}>
        <span className="format-select-label">Line spacing</span>
        <span className="format-select-value format-spacing-value">{formatSpacing(p.spacing)}</span>
        <ChevronDown className="format-select-chevron" size={14} aria-hidden="true" />
      </button>
      {p.open && (
        <Popover name="spacing" className="format-spacing-popover">
          <div role="listbox" aria-label="Line spacing">
            {SPACING_PRESETS.map((v) => (
              <button
                key={v}
                type="button"
                role="option"
                aria-selected={v === p.spacing}
                className={v === p.spacing ? "format-popover-item active" : "format-popover-item"}
                onClick={() => p.onSpacing(v)}
              >
                <span className="format-popover-item-label">{formatSpacing(v)}</span>
                <span className="format-popover-check">{v === p.spacing && <Check size={12} aria-hidden="true" />}</span>
              </button>
            ))}
          </div>
          <div className="format-spacing-custom">
            <input
              className="format-spacing-input"
              type="number"
              aria-label="Custom line spacing"
              min={SPACING_LIMITS.min}
              max={SPACING_LIMITS.max}
              step={0.05}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && p.onSpacing(typedSpacing(draft))}
            />
            <button type="button" className="format-spacing-apply btn-secondary" onClick={() => p.onSpacing(typedSpacing(draft))}>
              Apply
            </button>
          </div>
        </Popover>
      )}
    </div>
  );
}
