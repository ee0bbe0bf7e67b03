import "../pages.css";
import { useId, useState, type ReactNode } from "react";
import { ModalDialog } from "../../chrome/ModalDialog";
import type { EditOp, Margins } from "../../document/ops";
import { LABEL_STYLES } from "../labels";
import { cropError, cropScopePages, previewRect, type CropScope } from "./crop";
import { extractHint, type ExtractChoice } from "./extract";
import type { CropRequest, LabelsRequest, PropertiesRequest } from "./flows";
import { defaultLabelsFields, LABEL_STYLE_CHOICES, labelsError, labelsPreview, labelsResult, type LabelsFields } from "./labelsDialog";
import { formatBox, formatPageSize, pagePropertiesOps } from "./properties";
import { replaceError, replaceHint, replaceOp, type ReplaceFields, type ReplaceRequest } from "./replace";

function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="export-dialog-row">
      <span className="export-dialog-label">{label}</span>
      {children}
    </div>
  );
}

// A checkbox or radio row: its label, then the box.
function Choice(p: { label: string; checked: boolean; onChange(checked: boolean): void; type?: "checkbox" | "radio"; name?: string; disabled?: boolean }) {
  const id = useId();
  return (
    <div className="export-dialog-row export-dialog-row-toggle">
      <label htmlFor={id}>{p.label}</label>
      <input id={id} type={p.type ?? "checkbox"} name={p.name} checked={p.checked} disabled={p.disabled} onChange={(e) => p.onChange(e.target.checked)} />
    </div>
  );
}

function DialogError({ message }: { message: string | null }) {
  return message ? (
    <p className="export-dialog-error" role="alert">
      {message}
    </p>
  ) : null;
}

interface DialogProps<P, R> {
  request: P;
  onResolve(result: R): void;
  onCancel(): void;
}

function Buttons({ onCancel, confirm, disabled, onConfirm }: { onCancel(): void; confirm: string; disabled?: boolean; onConfirm(): void }) {
  return (
    <>
      <button type="button" className="btn-secondary" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="btn-primary" disabled={disabled} onClick={onConfirm}>
        {confirm}
      </button>
    </>
  );
}

export function ExtractPagesDialog({ request, onResolve, onCancel }: DialogProps<{ pageCount: number }, ExtractChoice>) {
  const [separateFiles, setSeparate] = useState(false);
  const [deleteAfter, setDelete] = useState(false);
  return (
    <ModalDialog
      title="Extract Pages"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Extract" onConfirm={() => onResolve({ deleteAfter, separateFiles })} />}
    >
      <p className="export-dialog-hint">{extractHint(request.pageCount)}</p>
      <Choice label="Extract pages as separate files" checked={separateFiles} onChange={setSeparate} />
      <Choice label="Delete pages after extracting" checked={deleteAfter} onChange={setDelete} />
    </ModalDialog>
  );
}

function NumberField({ value, onChange, label, min = 1 }: { value: string; onChange(v: string): void; label: string; min?: number }) {
  return <input className="export-dialog-control" type="number" min={min} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />;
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
    <ModalDialog
      title="Replace Pages"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Replace" disabled={error !== null} onConfirm={() => onResolve(replaceOp(f, request.sourceBytes))} />}
    >
      <p className="export-dialog-hint">{replaceHint(f, request.sourceName)}</p>
      <Row label="Replace pages">
        <div className="export-dialog-range">
          <NumberField label="First page to replace" value={f.a} onChange={set("a")} /> to <NumberField label="Last page to replace" value={f.b} onChange={set("b")} />
        </div>
      </Row>
      <Row label="With pages">
        <div className="export-dialog-range">
          <NumberField label="First source page" value={f.c} onChange={set("c")} /> to <NumberField label="Last source page" value={f.d} onChange={set("d")} />
        </div>
      </Row>
      <DialogError message={error} />
    </ModalDialog>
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
    <ModalDialog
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
          <input className="export-dialog-control" type="number" aria-label={label} value={text[side]} onChange={(e) => setSide(side, e.target.value)} />
        </Row>
      ))}
      <Choice
        label="Same on all sides"
        checked={same}
        onChange={(checked) => {
          setSame(checked);
          if (checked) setText((t) => ({ top: t.top, right: t.top, bottom: t.top, left: t.top }));
        }}
      />
      <div role="radiogroup" aria-label="Pages to crop">
        <Choice type="radio" name={name} label={`Selection (${request.selection.length} pages)`} checked={scope === "selection"} onChange={() => setScope("selection")} />
        <Choice type="radio" name={name} label="All pages" checked={scope === "all"} onChange={() => setScope("all")} />
      </div>
      <DialogError message={error} />
    </ModalDialog>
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
    <ModalDialog
      title="Page Labels"
      onCancel={onCancel}
      actions={<Buttons onCancel={onCancel} confirm="Apply" disabled={error !== null} onConfirm={() => onResolve({ kind: "setPageLabels", ranges: result })} />}
    >
      <div role="radiogroup" aria-label="Pages to label">
        <Choice type="radio" name={name} label="All pages" checked={f.scope === "all"} onChange={() => set("scope", "all")} />
        <Choice type="radio" name={name} label="Selection" checked={f.scope === "selection"} disabled={selection.length === 0} onChange={() => set("scope", "selection")} />
        <Choice type="radio" name={name} label="Pages from–to" checked={f.scope === "range"} onChange={() => set("scope", "range")} />
        {f.scope === "range" && (
          <div className="export-dialog-range">
            <NumberField label="From page" value={f.from} onChange={(v) => set("from", v)} /> to <NumberField label="To page" value={f.to} onChange={(v) => set("to", v)} />
          </div>
        )}
      </div>
      <Row label="Style">
        <select className="export-dialog-control" aria-label="Style" value={f.style} onChange={(e) => set("style", LABEL_STYLES.find((s) => s === e.target.value) ?? "decimal")}>
          {LABEL_STYLE_CHOICES.map(([style, text]) => (
            <option key={style} value={style}>
              {text}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Prefix">
        <input className="export-dialog-control" type="text" aria-label="Prefix" value={f.prefix} onChange={(e) => set("prefix", e.target.value)} />
      </Row>
      <Row label="Start at">
        <NumberField label="Start at" value={f.startAt} onChange={(v) => set("startAt", v)} />
      </Row>
      <p className="export-dialog-hint">{labelsPreview(result, pageCount)}</p>
      <DialogError message={error} />
    </ModalDialog>
  );
}

const ROTATIONS = [0, 90, 180, 270];

export function PagePropertiesDialog({ request, onResolve, onCancel }: DialogProps<PropertiesRequest, EditOp[]>) {
  const [rotation, setRotation] = useState<number>(request.rotation);
  const [label, setLabel] = useState(request.label);
  const changed = rotation !== request.rotation || label !== request.label;
  return (
    <ModalDialog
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
        <select className="export-dialog-control" aria-label="Rotation" value={rotation} onChange={(e) => setRotation(Number(e.target.value))}>
          {ROTATIONS.map((r) => (
            <option key={r} value={r}>
              {r}°
            </option>
          ))}
        </select>
      </Row>
      <Row label="Label">
        <input className="export-dialog-control" type="text" aria-label="Label" value={label} onChange={(e) => setLabel(e.target.value)} />
      </Row>
    </ModalDialog>
  );
}
