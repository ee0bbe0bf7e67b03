import { X } from "lucide-react";
import type { AttachmentInfo } from "../bridge/types";
import { formatByteSize } from "../document/format";

export interface AttachmentsPanelProps {
  attachments: readonly AttachmentInfo[];
  // Indices saved since the tab became active; only those can be shown in a folder.
  saved: ReadonlySet<number>;
  onClose(): void;
  onSave(attachment: AttachmentInfo): void;
  onReveal(attachment: AttachmentInfo): void;
}

export function AttachmentsPanel(p: AttachmentsPanelProps) {
  return (
    <nav className="attachments-panel" aria-label="Attachments">
      <div className="attachments-header">
        <span>Attachments</span>
        <button type="button" className="icon-btn" aria-label="Close attachments panel" onClick={p.onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {p.attachments.length === 0 ? (
        <div className="attachments-empty">This PDF has no attachments.</div>
      ) : (
        <ul className="attachments-list">
          {p.attachments.map((a) => {
            const saved = p.saved.has(a.index);
            return (
              <li key={a.index} className="attachment-row">
                <span className="attachment-name" title={a.name}>
                  {a.name}
                </span>
                <span className="attachment-size">{formatByteSize(a.sizeBytes)}</span>
                <span className="attachment-actions">
                  <button type="button" className="btn-secondary" onClick={() => p.onSave(a)}>
                    Save…
                  </button>
                  <button
                    type="button"
                    className="btn-secondary"
                    disabled={!saved}
                    title={saved ? undefined : "Save… first to show this file in its folder."}
                    onClick={() => p.onReveal(a)}
                  >
                    Show in Folder
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </nav>
  );
}
