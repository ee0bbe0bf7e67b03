import { ModalDialog } from "../chrome/ModalDialog";

export type ReaderRightsKind = "commenting" | "more_tools";

export const READER_RIGHTS_TEXT: Record<ReaderRightsKind, { title: string; sentence: string }> = {
  commenting: {
    title: "Enable Commenting & Measuring",
    sentence:
      "Adobe Reader's extended rights are signed by Adobe and can't be reproduced. Continuing applies the equivalent permissions so commenting and form fill-in work in every PDF reader.",
  },
  more_tools: {
    title: "Enable More Tools",
    sentence:
      "Adobe Reader's extended rights are signed by Adobe and can't be reproduced. Continuing applies the equivalent permissions so commenting, form fill-in, saving and page assembly work in every PDF reader.",
  },
};

export function ReaderRightsConfirm({ kind, onConfirm, onCancel }: { kind: ReaderRightsKind; onConfirm(): void; onCancel(): void }) {
  const text = READER_RIGHTS_TEXT[kind];
  return (
    <ModalDialog
      title={text.title}
      onCancel={onCancel}
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-primary" onClick={onConfirm}>
            Continue
          </button>
        </>
      }
    >
      <p className="export-dialog-hint">{text.sentence}</p>
    </ModalDialog>
  );
}
