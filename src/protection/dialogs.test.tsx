import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PasswordPrompt } from "../chrome/PasswordPrompt";
import { ProtectDialog } from "./ProtectDialog";
import { defaultProtectForm } from "./model";

afterEach(cleanup);

describe("ProtectDialog", () => {
  it("shows the live error, enables Apply once valid and confirms with the params", () => {
    const onConfirm = vi.fn();
    render(<ProtectDialog initial={defaultProtectForm()} existing={null} onConfirm={onConfirm} onCancel={() => {}} />);
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    expect(screen.getByRole("alert").textContent).toBe("Enter a password to open the document.");
    expect(apply.disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByLabelText("Require a password to open the document"));
    fireEvent.change(screen.getByLabelText("Document Open Password"), { target: { value: "Abcdef1!x" } });
    expect(screen.getByText("Strong").className).toContain("protect-strength-strong");
    expect(screen.getByRole("alert").textContent).toBe("The open passwords don't match.");
    fireEvent.change(screen.getByLabelText("Confirm Document Open Password"), { target: { value: "Abcdef1!x" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByLabelText("Restrict editing and printing"));
    expect(screen.getByRole("alert").textContent).toBe("Enter a permissions password.");
    fireEvent.change(screen.getByLabelText("Permissions Password"), { target: { value: "owner" } });
    fireEvent.change(screen.getByLabelText("Confirm Permissions Password"), { target: { value: "owner" } });
    fireEvent.change(screen.getByLabelText("Changes"), { target: { value: "page_assembly" } });
    fireEvent.change(screen.getByLabelText("Encryption"), { target: { value: "aes128" } });
    fireEvent.click(apply);
    expect(onConfirm).toHaveBeenCalledWith({
      userPassword: "Abcdef1!x",
      ownerPassword: "owner",
      permissions: { printing: "high_resolution", changes: "page_assembly", copyContent: false, accessibility: true },
      method: "aes128",
    });
  });

  it("warns about replacing existing protection and cancels on Escape", () => {
    const onCancel = vi.fn();
    const existing = { method: "aes256", keyBits: 256, hasUserPassword: false, permissions: defaultProtectForm().permissions };
    render(<ProtectDialog initial={defaultProtectForm()} existing={existing} onConfirm={() => {}} onCancel={onCancel} />);
    expect(screen.getByText(/already password protected/)).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe("PasswordPrompt", () => {
  it("submits the typed text (even empty) and shows the error as an alert", () => {
    const onAnswer = vi.fn();
    const { rerender } = render(<PasswordPrompt request={{ id: 1, title: "Password Required", message: "Enter it." }} onAnswer={onAnswer} onCancel={() => {}} />);
    expect(screen.queryByRole("alert")).toBeNull();
    const field = screen.getByLabelText("Password") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(document.activeElement).toBe(field);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(onAnswer).toHaveBeenLastCalledWith("");
    fireEvent.change(field, { target: { value: "secret" } });
    fireEvent.submit(field.form!);
    expect(onAnswer).toHaveBeenLastCalledWith("secret");
    rerender(<PasswordPrompt key={2} request={{ id: 2, title: "Password Required", message: "Enter it.", error: "The password is incorrect. Try again." }} onAnswer={onAnswer} onCancel={() => {}} />);
    expect(screen.getByRole("alert").textContent).toBe("The password is incorrect. Try again.");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });
});
