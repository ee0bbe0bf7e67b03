import { ModalDialog } from "../chrome/ModalDialog";

export type UpdatePromptAnswer = "update" | "later" | "skip";

export interface UpdatePromptDialogProps {
  version: string;
  onUpdate(): void;
  onRemindLater(): void;
  onSkip(): void;
}

// Escape, the backdrop and the close button count as Remind Me Later.
export function UpdatePromptDialog({ version, onUpdate, onRemindLater, onSkip }: UpdatePromptDialogProps) {
  return (
    <ModalDialog
      title="Update available"
      onCancel={onRemindLater}
      className="update-prompt"
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onSkip}>
            Skip This Version
          </button>
          <button type="button" className="btn-secondary" onClick={onRemindLater}>
            Remind Me Later
          </button>
          <button type="button" className="btn-primary" autoFocus onClick={onUpdate}>
            Update Now
          </button>
        </>
      }
    >
      <p>{`A new version of Quorvane PDF Editor is available. (${version})`}</p>
    </ModalDialog>
  );
}
