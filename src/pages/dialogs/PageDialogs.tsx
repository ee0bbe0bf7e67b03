import "../pages.css";
import { useId, useState } from "react";
import type { EditOp, Margins } from "../../document/ops";
import { LABEL_STYLES } from "../labels";
import { cropError, cropScopePages, previewRect, type CropScope } from "./crop";
import { DialogError, DialogFrame, Row } from "./DialogFrame";
import { extractHint, type ExtractChoice } from "./extract";
import type { CropRequest, LabelsRequest, PropertiesRequest } from "./flows";
import { defaultLabelsFields, LABEL_STYLE_CHOICES, labelsError, labelsPreview, labelsResult, type LabelsFields } from "./labelsDialog";
import { formatBox, formatPageSize, pagePropertiesOps } from "./properties";
import { replaceError, replaceHint, replaceOp, type ReplaceFields, type ReplaceRequest } from "./replace";

interface DialogProps<P, R> {
  request: P;
  onResolve(result: R): void;
  onCancel(): void;
}

function Buttons({ onCancel, confirm, disabled, onConfirm }: { onCancel(): void; confirm: string; disabled?: boolean; onConfirm(): void }) {
  return (
    <>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="primary" disabled={disabled} onClick={onConfirm}>
        {confirm}
      </button>
    </>
  );
}

export function ExtractPagesDialog({ request, onResolve, onCancel }: DialogProps<{ pageCount: number }, ExtractChoice>) {
  const [separateFiles, setSeparate] = useState(false);
  const [deleteAfter, setDelete] = useState(false);
  return (
    <DialogFrame
      title="Extract Pages"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Extract" onConfirm={() => onResolve({ deleteAfter, separateFiles })} />}
    >
      <p className="export-dialog-hint">{extractHint(request.pageCount)}</p>
      <label className="export-dialog-row">
        <input type="checkbox" checked={separateFiles} onChange={(e) => setSeparate(e.target.checked)} /> Extract pages as separate files
      </label>
      <label className="export-dialog-row">
        <input type="checkbox" checked={deleteAfter} onChange={(e) => setDelete(e.target.checked)} /> Delete pages after extracting
      </label>
    </DialogFrame>
  );
}

function NumberField({ value, onChange, label, min = 1 }: { value: string; onChange(v: string): void; label: string; min?: number }) {
  return <input type="number" min={min} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />;
}

export function ReplacePagesDialog({ request, onResolve, onCancel }: DialogProps<ReplaceRequest, EditOp>) {
  const [f, setF] = useState<ReplaceFields>({
    a: String(request.defaultFirst),
    b: String(request.defaultLast),
    c: "1",
    d: String(request.sourcePageCount),
  });
  const error = replaceError(f, request.targetPageCount, request.sourcePageCount);
  const set = (k: keyof ReplaceFields) => (v: string) => setF((old) => ({ ...old, [k]: v }));
  return (
    <DialogFrame
      title="Replace Pages"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Replace" disabled={error !== null} onConfirm={() => onResolve(replaceOp(f, request.sourceBytes))} />}
    >
      <p className="export-dialog-hint">{replaceHint(f, request.sourceName)}</p>
      <Row label="Replace pages">
        <NumberField label="First page to replace" value={f.a} onChange={set("a")} /> to <NumberField label="Last page to replace" value={f.b} onChange={set("b")} />
      </Row>
      <Row label="With pages">
        <NumberField label="First source page" value={f.c} onChange={set("c")} /> to <NumberField label="Last source page" value={f.d} onChange={set("d")} />
      </Row>
      <DialogError message={error} />
    </DialogFrame>
  );
}

const SIDES: [keyof Margins, string][] = [
  ["top", "Top (pt)"],
  ["right", "Right (pt)"],
  ["bottom", "Bottom (pt)"],
  ["left", "Left (pt)"],
];

export function CropPagesDialog({ request, onResolve, onCancel }: DialogProps<CropRequest, EditOp>) {
  const [text, setText] = useState<Record<keyof Margins, string>>({ top: "0", right: "0", bottom: "0", left: "0" });
  const [same, setSame] = useState(true);
  const [scope, setScope] = useState<CropScope>("selection");
  const margins: Margins = { top: Number(text.top), right: Number(text.right), bottom: Number(text.bottom), left: Number(text.left) };
  const pages = cropScopePages(scope, request.selection, request.pageCount);
  const error = cropError(margins, pages, request.boxes);
  const preview = previewRect(request.boxes[request.selection[0]], {
    top: Math.max(0, margins.top || 0),
    right: Math.max(0, margins.right || 0),
    bottom: Math.max(0, margins.bottom || 0),
    left: Math.max(0, margins.left || 0),
  });
  const setSide = (side: keyof Margins, v: string) => setText((t) => (same ? { top: v, right: v, bottom: v, left: v } : { ...t, [side]: v }));
  const name = useId();
  return (
    <DialogFrame
      title="Crop Pages"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Crop" disabled={error !== null} onConfirm={() => onResolve({ kind: "cropPages", indices: pages, marginsPts: margins })} />}
    >
      <div className="crop-preview">
        {request.previewUrl && <img src={request.previewUrl} alt="" />}
        <svg viewBox={`0 0 ${preview.viewWidth} ${preview.viewHeight}`} preserveAspectRatio="none" aria-hidden>
          <rect className="crop-preview-rect" x={preview.left} y={preview.top} width={preview.width} height={preview.height} />
        </svg>
      </div>
      {SIDES.map(([side, label]) => (
        <Row key={side} label={label}>
          <input type="number" aria-label={label} value={text[side]} onChange={(e) => setSide(side, e.target.value)} />
        </Row>
      ))}
      <label className="export-dialog-row">
        <input
          type="checkbox"
          checked={same}
          onChange={(e) => {
            setSame(e.target.checked);
            if (e.target.checked) setText((t) => ({ top: t.top, right: t.top, bottom: t.top, left: t.top }));
          }}
        />{" "}
        Same on all sides
      </label>
      <div className="export-dialog-row" role="radiogroup">
        <label>
          <input type="radio" name={name} checked={scope === "selection"} onChange={() => setScope("selection")} /> Selection ({request.selection.length} pages)
        </label>
        <label>
          <input type="radio" name={name} checked={scope === "all"} onChange={() => setScope("all")} /> All pages
        </label>
      </div>
      <DialogError message={error} />
    </DialogFrame>
  );
}

export function PageLabelsDialog({ request, onResolve, onCancel }: DialogProps<LabelsRequest, EditOp>) {
  const { pageCount, selection, ranges } = request;
  const [f, setF] = useState<LabelsFields>(() => defaultLabelsFields(selection, pageCount));
  const set = <K extends keyof LabelsFields>(k: K, v: LabelsFields[K]) => setF((old) => ({ ...old, [k]: v }));
  const error = labelsError(f, selection, pageCount);
  const result = labelsResult(f, ranges, selection, pageCount);
  const name = useId();
  return (
    <DialogFrame
      title="Page Labels"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Apply" disabled={error !== null} onConfirm={() => onResolve({ kind: "setPageLabels", ranges: result })} />}
    >
      <div className="export-dialog-row" role="radiogroup">
        <label>
          <input type="radio" name={name} checked={f.scope === "all"} onChange={() => set("scope", "all")} /> All pages
        </label>
        <label>
          <input type="radio" name={name} checked={f.scope === "selection"} disabled={selection.length === 0} onChange={() => set("scope", "selection")} /> Selection
        </label>
        <label>
          <input type="radio" name={name} checked={f.scope === "range"} onChange={() => set("scope", "range")} /> Pages from–to
        </label>
        {f.scope === "range" && (
          <span>
            <NumberField label="From page" value={f.from} onChange={(v) => set("from", v)} /> to <NumberField label="To page" value={f.to} onChange={(v) => set("to", v)} />
          </span>
        )}
      </div>
      <Row label="Style">
        <select aria-label="Style" value={f.style} onChange={(e) => set("style", LABEL_STYLES.find((s) => s === e.target.value) ?? "decimal")}>
          {LABEL_STYLE_CHOICES.map(([style, text]) => (
            <option key={style} value={style}>
              {text}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Prefix">
        <input type="text" aria-label="Prefix" value={f.prefix} onChange={(e) => set("prefix", e.target.value)} />
      </Row>
      <Row label="Start at">
        <NumberField label="Start at" value={f.startAt} onChange={(v) => set("startAt", v)} />
      </Row>
      <p className="export-dialog-hint">{labelsPreview(result, pageCount)}</p>
      <DialogError message={error} />
    </DialogFrame>
  );
}

const ROTATIONS = [0, 90, 180, 270];

export function PagePropertiesDialog({ request, onResolve, onCancel }: DialogProps<PropertiesRequest, EditOp[]>) {
  const [rotation, setRotation] = useState<number>(request.rotation);
  const [label, setLabel] = useState(request.label);
  const changed = rotation !== request.rotation || label !== request.label;
  return (
    <DialogFrame
      title={`Page ${request.page + 1} Properties`}
      onCancel={onCancel}
      actions={
        <Buttons
          onCancel={onCancel}
          confirm="Save"
          disabled={!changed}
          onConfirm={() => onResolve(pagePropertiesOps(request.page, request.pageCount, request, { rotation, label }))}
        />
      }
    >
      <Row label="Size">
        <span>{formatPageSize(request.size)}</span>
      </Row>
      <Row label="Media box">
        <span>{formatBox(request.mediaBox)}</span>
      </Row>
      <Row label="Crop box">
        <span>{formatBox(request.cropBox)}</span>
      </Row>
      <Row label="Rotation">
        <select aria-label="Rotation" value={rotation} onChange={(e) => setRotation(Number(e.target.value))}>
          {ROTATIONS.map((r) => (
            <option key={r} value={r}>
              {r}°
            </option>
          ))}
        </select>
      </Row>
      <Row label="Label">
        <input type="text" aria-label="Label" value={label} onChange={(e) => setLabel(e.target.value)} />
      </Row>
    </DialogFrame>
  );
}
