import { useState } from "react";
import type { PasswordPromptRequest } from "../controller/hooks";
import { ModalDialog } from "./ModalDialog";

export interface PasswordPromptProps {
  request: PasswordPromptRequest & { id: number };
  onAnswer(password: string): void;
  onCancel(): void;
}

export function PasswordPrompt({ request, onAnswer, onCancel }: PasswordPromptProps) {
  const [password, setPassword] = useState("");
  return (
    <ModalDialog
      key={request.id}
      title={request.title}
      onCancel={onCancel}
      actions={
        <>
          <button type="button" className="btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" form={`password-${request.id}`} className="btn-primary" disabled={password === ""}>
            OK
          </button>
        </>
      }
    >
      <form
        id={`password-${request.id}`}
        className="export-dialog-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (password !== "") onAnswer(password);
        }}
      >
        <label htmlFor={`password-input-${request.id}`}>{request.message}</label>
        <input
          id={`password-input-${request.id}`}
          className="export-dialog-control"
          type="password"
          autoFocus
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </form>
      {request.error && <div className="export-dialog-error">{request.error}</div>}
    </ModalDialog>
  );
}
