import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { ModalDialog } from "../chrome/ModalDialog";
import type { FileMetadata, MetadataPatch } from "../bridge/types";
import {
  descriptionChanged,
  fileSizeText,
  formatPdfDate,
  pageSizeText,
  patchFromDraft,
  type DescriptionFields,
  type DocumentPropertiesRecord,
} from "./format";
import "./properties.css";

// The Security tab's content: the protection summary of the document.
export interface SecuritySummary {
  method: string;
  openPassword: boolean;
  pending: boolean;
  rows: { label: string; allowed: boolean }[];
}

export interface DocumentPropertiesDialogProps {
  properties: DocumentPropertiesRecord;
  file: { path: string | null; meta: FileMetadata | null };
  security: SecuritySummary;
  onSave(patch: MetadataPatch): void;
  // Absent while protection cannot be changed from here.
  onChangeSecurity?(): void;
  onRevealFile(): void;
  onClose(): void;
}

const TABS = [
  ["description", "Description"],
  ["security", "Security"],
  ["fonts", "Fonts"],
  ["pages", "Pages"],
  ["file", "File"],
  ["custom", "Custom"],
] as const;
type TabId = (typeof TABS)[number][0];

const EDITABLE: [keyof DescriptionFields, string][] = [
  ["title", "Title"],
  ["author", "Author"],
  ["subject", "Subject"],
  ["keywords", "Keywords"],
  ["creator", "Creator"],
];

const yesNo = (b: boolean) => (b ? "Yes" : "No");

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="export-dialog-row">
      <span className="export-dialog-label">{label}</span>
      <span className="properties-value">{children}</span>
    </div>
  );
}

export function DocumentPropertiesDialog(props: DocumentPropertiesDialogProps) {
  const { properties, file, security } = props;
  const [tab, setTab] = useState<TabId>("description");
  const [draft, setDraft] = useState<DescriptionFields>(properties.description);
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const titleRef = useRef<HTMLInputElement | null>(null);
  // Title takes the focus when the Description tab opens (with the dialog, or
  // by a click), but not when the arrow keys select it: the tab keeps it then.
  const focusTitle = useRef(true);
  useEffect(() => setDraft(properties.description), [properties]);
  useEffect(() => {
    if (tab === "description" && focusTitle.current) titleRef.current?.focus();
    focusTitle.current = false;
  }, [tab]);

  const select = (index: number) => {
    const next = (index + TABS.length) % TABS.length;
    focusTitle.current = false;
    setTab(TABS[next][0]);
    tabRefs.current[next]?.focus();
  };
  const open = (id: TabId) => {
    focusTitle.current = id === "description" && tab !== id;
    setTab(id);
  };
  const onTabKey = (e: KeyboardEvent, index: number) => {
    const moves: Record<string, number> = {
      ArrowRight: index + 1, ArrowDown: index + 1, ArrowLeft: index - 1, ArrowUp: index - 1, Home: 0, End: TABS.length - 1,
    };
    if (e.key in moves) {
      e.preventDefault();
      select(moves[e.key]);
    }
  };
  const changed = descriptionChanged(draft, properties.description);

  return (
    <ModalDialog
      title="Document Properties"
      className="properties-dialog"
      onCancel={props.onClose}
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={props.onClose}>
            Close
          </button>
          <button type="button" className="btn-primary" disabled={!changed} onClick={() => props.onSave(patchFromDraft(draft))}>
            Save
          </button>
        </>
      }
    >
      <div className="properties-tabs" role="tablist" aria-label="Document Properties tabs">
        {TABS.map(([id, label], i) => (
          <button
            key={id}
            ref={(el) => {
              tabRefs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`properties-tab-${id}`}
            className="properties-tab"
            aria-selected={tab === id}
            aria-controls="properties-panel"
            tabIndex={tab === id ? 0 : -1}
            onClick={() => open(id)}
            onKeyDown={(e) => onTabKey(e, i)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="properties-panel" id="properties-panel" role="tabpanel" aria-labelledby={`properties-tab-${tab}`}>
        {tab === "description" && (
          <>
            {EDITABLE.map(([key, label]) => (
              <div className="export-dialog-row" key={key}>
                <label htmlFor={`properties-${key}`}>{label}</label>
                <input
                  id={`properties-${key}`}
                  ref={key === "title" ? titleRef : undefined}
                  className="export-dialog-control"
                  type="text"
                  value={draft[key] ?? ""}
                  onChange={(e) => setDraft({ ...draft, [key]: e.target.value })}
                />
              </div>
            ))}
            <Row label="Producer">{properties.description.producer || "—"}</Row>
            <Row label="Created">{formatPdfDate(properties.description.creationDate)}</Row>
            <Row label="Modified">{formatPdfDate(properties.description.modDate)}</Row>
          </>
        )}
        {tab === "security" && (
          <>
            <p>{security.method}</p>
            <p>{`Open password: ${yesNo(security.openPassword)}`}</p>
            <table className="properties-table">
              <tbody>
                {security.rows.map((r) => (
                  <tr key={r.label}>
                    <td>{r.label}</td>
                    <td className={r.allowed ? "properties-mark-allowed" : "properties-mark-denied"}>
                      {r.allowed ? "✓ Allowed" : "✕ Denied"}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {security.pending && <p className="export-dialog-hint">This change will be applied when you save.</p>}
            <button type="button" className="btn-secondary" disabled={!props.onChangeSecurity} onClick={() => props.onChangeSecurity?.()}>
              Change settings…
            </button>
          </>
        )}
        {tab === "fonts" &&
          (properties.fonts.length === 0 ? (
            <p>No fonts to show.</p>
          ) : (
            <table className="properties-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Type</th>
                  <th>Encoding</th>
                  <th>Embedded</th>
                </tr>
              </thead>
              <tbody>
                {properties.fonts.map((f, i) => (
                  <tr key={i}>
                    <td>{f.name}</td>
                    <td>{f.subtype}</td>
                    <td>{f.encoding ?? "—"}</td>
                    <td>{yesNo(f.embedded)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          ))}
        {tab === "pages" && (
          <>
            <Row label="Number of Pages">{properties.pageCount}</Row>
            <table className="properties-table">
              <thead>
                <tr>
                  <th>Page</th>
                  <th>Size</th>
                  <th>Label</th>
                </tr>
              </thead>
              <tbody>
                {properties.pageSizes.map((p, i) => (
                  <tr key={i}>
                    <td>{i + 1}</td>
                    <td>{pageSizeText(p)}</td>
                    <td>{p.label ?? "—"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
        {tab === "file" && (
          <>
            <Row label="File Location">
              {file.path ? (
                <button type="button" className="properties-file-path-btn" onClick={props.onRevealFile}>
                  {file.path}
                </button>
              ) : (
                "Not saved yet"
              )}
            </Row>
            <Row label="File Size">{file.meta ? fileSizeText(file.meta.sizeBytes) : "—"}</Row>
            <Row label="PDF Version">{properties.pdfVersion}</Row>
            <Row label="Tagged PDF">{yesNo(properties.tagged)}</Row>
            <Row label="Fast Web View">{yesNo(properties.fastWebView)}</Row>
          </>
        )}
        {tab === "custom" &&
          (properties.custom.length === 0 ? (
            <p>No custom metadata.</p>
          ) : (
            <table className="properties-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Value</th>
                </tr>
              </thead>
              <tbody>
                {properties.custom.map(([k, v], i) => (
                  <tr key={i}>
                    <td>{k}</td>
                    <td>{v}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          ))}
      </div>
    </ModalDialog>
  );
}
