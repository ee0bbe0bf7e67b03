import { ModalDialog } from "../chrome/ModalDialog";
import type { ConflictChoice } from "./stowboxSync";

// Asks how to settle a cloud file that changed on the server; Escape, the
// backdrop and the close button cancel.
export function ConflictDialog({ name, onChoose }: { name: string; onChoose(choice: ConflictChoice): void }) {
  return (
    <ModalDialog
      title="This document changed elsewhere"
      label="Stowbox sync conflict"
      className="stowbox-conflict"
      onCancel={() => onChoose("cancel")}
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={() => onChoose("cancel")}>
            Cancel
          </button>
          <button type="button" className="btn-secondary" onClick={() => onChoose("save-copy")}>
            Save a copy…
          </button>
          <button type="button" className="btn-secondary" onClick={() => onChoose("use-theirs")}>
            Use theirs
          </button>
          <button type="button" className="btn-primary" autoFocus onClick={() => onChoose("keep-mine")}>
            Keep mine
          </button>
        </>
      }
    >
      <p>{`“${name}” was changed in Stowbox since you opened it here. Choose how to resolve the difference — nothing is overwritten until you pick one.`}</p>
    </ModalDialog>
  );
}
