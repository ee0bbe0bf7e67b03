// The Fill & Sign inputs over a page's fields. Changes are kept as the
// document's pending values; nothing is sent until they are applied.

import type { CSSProperties } from "react";
import type { PendingFieldValue } from "../document/editSession";
import { rectToCss } from "../viewer/geometry";
import { FILLABLE_KINDS, type ShownField } from "./formFields";

export interface FormLayerProps {
  fields: readonly ShownField[];
  zoom: number;
  values: ReadonlyMap<string, PendingFieldValue>;
  refetch: number;
  onChange(field: ShownField, value: PendingFieldValue): void;
}

// A font that fills the field without leaving it, readable however small
// the widget is.
export function fieldFontPx(heightPx: number): number {
  return Math.round(Math.min(16, Math.max(11, heightPx * 0.7)));
}

function textOf(v: PendingFieldValue | undefined, fallback: string): string {
  if (typeof v === "string") return v;
  if (typeof v === "object" && v !== null) return v.text;
  return fallback;
}

// A comb field's look: one character in the middle of each of its cells,
// the cells drawn as thin lines. Monospaced faces advance about 0.6 em.
export function combStyle(widthPx: number, cells: number, fontPx: number): CSSProperties {
  const cell = widthPx / cells;
  const gap = Math.max(0, cell - 0.6 * fontPx);
  const line = "rgba(0, 0, 0, 0.28)";
  return {
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Courier New", monospace',
    letterSpacing: `${gap}px`,
    paddingLeft: `${gap / 2}px`,
    paddingRight: 0,
    backgroundImage: `repeating-linear-gradient(to right, transparent 0, transparent ${cell - 1}px, ${line} ${cell - 1}px, ${line} ${cell}px)`,
  };
}

export function FormLayer(p: FormLayerProps) {
  const shown = p.fields.filter((f) => FILLABLE_KINDS.has(f.kind));
  if (shown.length === 0) return null;
  return (
    <div className="form-layer" key={p.refetch}>
      {shown.map((f) => {
        const b = rectToCss(f.rect, p.zoom);
        const style = { left: b.left, top: b.top, width: b.width, height: b.height, fontSize: fieldFontPx(b.height) };
        const v = p.values.get(f.name);
        // A new value read from the document makes a new input.
        const key = `${p.refetch}:${f.name}:${f.value}`;
        if (f.kind === "checkbox") {
          return (
            <input
              key={key}
              type="checkbox"
              className="form-field-checkbox"
              aria-label={f.name}
              style={style}
              defaultChecked={typeof v === "boolean" ? v : f.value === "true"}
              onChange={(e) => p.onChange(f, e.target.checked)}
            />
          );
        }
        if (f.kind === "dropdown") {
          return (
            <select key={key} className="form-field-select" aria-label={f.name} style={style} defaultValue={textOf(v, f.value)} onChange={(e) => p.onChange(f, e.target.value)}>
              {f.options.map((o) => (
                <option key={o} value={o}>
                  {o}
                </option>
              ))}
            </select>
          );
        }
        // The field takes no more characters than it holds.
        const limit = f.max_len && f.max_len > 0 ? f.max_len : undefined;
        const comb = !!limit && !!f.comb;
        return (
          <input
            key={key}
            type="text"
            className={comb ? "form-field-input form-field-comb" : "form-field-input"}
            aria-label={f.name}
            style={comb ? { ...style, ...combStyle(b.width, limit, style.fontSize) } : style}
            maxLength={limit}
            defaultValue={textOf(v, f.value)}
            onChange={(e) => p.onChange(f, f.suggested ? { text: e.target.value, page: f.page, rect: f.rect } : e.target.value)}
          />
        );
      })}
    </div>
  );
}
