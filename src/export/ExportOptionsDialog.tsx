import "./export.css";
import { useId, useState } from "react";
import { describeError } from "../bridge/errors";
import type { ExportOptions } from "../bridge/types";
import { ModalDialog } from "../chrome/ModalDialog";
import { exportFormats, formatById, optionsForFormat, optionValue, pagesToText, parsePageRanges, withOptionValue, type OptionField } from "./formats";

export interface ExportOptionsDialogProps {
  format: string;
  pageCount: number;
  initial: ExportOptions;
  formatPicker?: boolean;
  note?: string;
  noteBlocksConfirm?: boolean;
  noteForFormat?: (format: string) => string | undefined;
  confirmLabel?: string;
  onConfirm(options: ExportOptions, format: string): void;
  onCancel(): void;
}

const PAGES_FALLBACK = "Enter a valid page range, such as 1-3, 5.";

function FieldRow(p: { field: OptionField; options: ExportOptions; pagesText: string; focus: boolean; onValue(v: unknown): void; onPages(text: string): void }) {
  const id = useId();
  const { field } = p;
  const value = optionValue(p.options, field.key);
  if (field.kind === "toggle") {
    return (
      <div className="export-dialog-row export-dialog-row-toggle">
        <input
          id={id}
          className="export-dialog-checkbox"
          type="checkbox"
          autoFocus={p.focus}
          checked={value === true}
          onChange={(e) => p.onValue(e.target.checked)}
        />
        <label htmlFor={id}>{field.label}</label>
      </div>
    );
  }
  let control;
  if (field.kind === "select") {
    control = (
      <select id={id} className="export-dialog-control" autoFocus={p.focus} value={String(value)} onChange={(e) => p.onValue(Number(e.target.value))}>
        {field.choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    );
  } else if (field.kind === "range") {
    control = (
      <div className="export-dialog-range">
        <input
          id={id}
          className="export-dialog-control"
          type="range"
          autoFocus={p.focus}
          min={field.min}
          max={field.max}
          value={Number(value)}
          onChange={(e) => p.onValue(Number(e.target.value))}
        />
        <output className="export-dialog-range-value" htmlFor={id}>
          {String(value)}
        </output>
      </div>
    );
  } else {
    control = (
      <input
        id={id}
        className="export-dialog-control"
        type="text"
        autoFocus={p.focus}
        placeholder="All pages"
        value={p.pagesText}
        onChange={(e) => p.onPages(e.target.value)}
      />
    );
  }
  return (
    <div className="export-dialog-row">
      <label className="export-dialog-label" htmlFor={id}>
        {field.label}
      </label>
      {control}
    </div>
  );
}

// The options of one export, or in picker mode the format with its options.
export function ExportOptionsDialog(p: ExportOptionsDialogProps) {
  const picker = p.formatPicker ?? false;
  const formatId = useId();
  const [format, setFormat] = useState(p.format);
  const [options, setOptions] = useState(p.initial);
  const [pagesText, setPagesText] = useState(pagesToText(p.initial.pages));
  const [error, setError] = useState<string | null>(null);
  const entry = formatById(format);

  const pickFormat = (id: string) => {
    setFormat(id);
    setOptions(optionsForFormat(id));
    setPagesText("");
    setError(null);
  };
  const editPages = (text: string) => {
    setPagesText(text);
    try {
      const pages = parsePageRanges(text, p.pageCount);
      setOptions((o) => ({ ...o, pages }));
      setError(null);
    } catch (e) {
      setError(e instanceof RangeError ? e.message : describeError(e, PAGES_FALLBACK));
    }
  };

  const formatNote = picker ? p.noteForFormat?.(format) : undefined;
  const note = picker ? [p.note, formatNote].filter((t) => t).join(" ") : p.note;
  const blocks = p.noteBlocksConfirm ?? false;
  const title = picker ? "Save As" : `Export as ${entry.label}`;
  const confirm = p.confirmLabel ?? (picker ? "Save…" : "Save");
  const fields = entry.optionsSchema?.fields ?? [];

  return (
    <ModalDialog
      title={title}
      className="export-options"
      onCancel={p.onCancel}
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={p.onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={error !== null || blocks} onClick={() => p.onConfirm(options, format)}>
            {confirm}
          </button>
        </>
      }
    >
      {picker && (
        <div className="export-dialog-row">
          <label className="export-dialog-label" htmlFor={formatId}>
            Format
          </label>
          <select id={formatId} className="export-dialog-control" autoFocus value={format} onChange={(e) => pickFormat(e.target.value)}>
            {exportFormats.map((f) => (
              <option key={f.id} value={f.id}>
                {f.filterName}
              </option>
            ))}
          </select>
        </div>
      )}
      {entry.hint && <p className="export-dialog-hint">{entry.hint}</p>}
      {note && <p className={`export-dialog-note${blocks ? " export-dialog-note-blocking" : ""}`}>{note}</p>}
      {fields.map((field, i) => (
        <FieldRow
          key={`${format}:${field.key}`}
          field={field}
          options={options}
          pagesText={pagesText}
          focus={!picker && i === 0}
          onValue={(v) => setOptions((o) => withOptionValue(o, field.key, v))}
          onPages={editPages}
        />
      ))}
      {error && (
        <p className="export-dialog-error" role="alert">
          {error}
        </p>
      )}
    </ModalDialog>
  );
}
