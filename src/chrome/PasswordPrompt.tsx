import { useState } from "react";
import type { PasswordPromptRequest } from "../controller/hooks";
import { ModalDialog } from "./ModalDialog";

export interface PasswordPromptProps {
  request: PasswordPromptRequest & { id: number };
  onAnswer(password: string): void;
  onCancel(): void;
}

// The field starts empty for every request; the text is only handed to onAnswer.
export function PasswordPrompt({ request, onAnswer, onCancel }: PasswordPromptProps) {
  const [password, setPassword] = useState("");
  const formId = `password-${request.id}`;
  const inputId = `password-input-${request.id}`;
  return (
    <ModalDialog
      key={request.id}
      title={request.title}
      onCancel={onCancel}
      className="password-prompt"
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" form={formId} className="btn-primary">
            OK
          </button>
        </>
      }
    >
      <p className="export-dialog-hint">{request.message}</p>
      <form
        id={formId}
        className="export-dialog-row"
        onSubmit={(e) => {
          e.preventDefault();
          onAnswer(password);
        }}
      >
        <label className="export-dialog-label" htmlFor={inputId}>
          Password
        </label>
        <input
          id={inputId}
          className="export-dialog-control"
          type="password"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </form>
      {request.error && (
        <div className="export-dialog-error" role="alert">
          {request.error}
        </div>
      )}
    </ModalDialog>
  );
}
