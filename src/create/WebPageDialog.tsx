// "PDF from Web Page": a web address and a page size.

import { useId, useState } from "react";
import { ModalDialog } from "../chrome/ModalDialog";
import type { WebPageChoice } from "./flows";
import { normalizeWebAddress } from "./webAddress";

export const WEB_ADDRESS_HINT = "Enter a web address that starts with http:// or https://";

export interface WebPageDialogProps {
  initial: WebPageChoice;
  onDone(choice: WebPageChoice | null): void;
}

export function WebPageDialog({ initial, onDone }: WebPageDialogProps) {
  const [text, setText] = useState(initial.url);
  const [paper, setPaper] = useState(initial.paper);
  const id = useId();
  const url = normalizeWebAddress(text);
  const submit = () => {
    if (url) onDone({ url, paper });
  };
  const cancel = () => onDone(null);
  return (
    <ModalDialog
      title="PDF from Web Page"
      onCancel={cancel}
      className="web-page-dialog"
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!url} onClick={submit}>
            Create PDF
          </button>
        </>
      }
    >
      <div className="export-dialog-row">
        <label className="export-dialog-label" htmlFor={`${id}-url`}>
          Web Address
        </label>
        <input
          id={`${id}-url`}
          className="export-dialog-control"
          type="text"
          autoFocus
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          placeholder="www.example.com"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
      </div>
      {!url && (
        <p className="export-dialog-error" role="alert">
          {WEB_ADDRESS_HINT}
        </p>
      )}
      <div className="export-dialog-row">
        <span className="export-dialog-label" id={`${id}-paper`}>
          Page Size
        </span>
        <div className="web-page-paper" role="radiogroup" aria-labelledby={`${id}-paper`}>
          {(["letter", "a4"] as const).map((p) => (
            <label key={p} className="export-dialog-radio">
              <input type="radio" name="web-page-paper" value={p} checked={paper === p} onChange={() => setPaper(p)} />
              {p === "letter" ? "Letter" : "A4"}
            </label>
          ))}
        </div>
      </div>
    </ModalDialog>
  );
}
