import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { EncryptionParams } from "../bridge/types";
import { PasswordPrompt } from "../chrome/PasswordPrompt";
import { ProtectDialog } from "./ProtectDialog";
import { defaultProtectForm, permissionsFromEntry, protectFormFor, tabProtection } from "./model";

afterEach(cleanup);

const passes = async () => null;

describe("ProtectDialog", () => {
  it("shows the live error, enables Apply once valid and confirms with the params", async () => {
    const onConfirm = vi.fn();
    render(<ProtectDialog initial={defaultProtectForm()} existing={null} onConfirm={onConfirm} onCancel={() => {}} checkPasswords={passes} />);
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    expect(screen.getByRole("alert").textContent).toBe("Enter a password to open the document.");
    expect(apply.disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByLabelText("Require a password to open the document"));
    fireEvent.change(screen.getByLabelText("Document Open Password"), { target: { value: "Abcdef1!x" } });
    expect(screen.getByText("Strong").className).toContain("protect-strength-strong");
    expect(screen.getByRole("alert").textContent).toBe("The open passwords don't match.");
    fireEvent.change(screen.getByLabelText("Confirm Document Open Password"), { target: { value: "Abcdef1!x" } });
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(apply.disabled).toBe(false));
    fireEvent.click(screen.getByLabelText("Restrict editing and printing"));
    expect(screen.getByRole("alert").textContent).toBe("Enter a permissions password.");
    fireEvent.change(screen.getByLabelText("Permissions Password"), { target: { value: "owner" } });
    fireEvent.change(screen.getByLabelText("Confirm Permissions Password"), { target: { value: "owner" } });
    fireEvent.change(screen.getByLabelText("Changes"), { target: { value: "page_assembly" } });
    fireEvent.change(screen.getByLabelText("Encryption"), { target: { value: "aes128" } });
    await waitFor(() => expect(apply.disabled).toBe(false));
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
    render(<ProtectDialog initial={defaultProtectForm()} existing={existing} onConfirm={() => {}} onCancel={onCancel} checkPasswords={passes} />);
    expect(screen.getByText(/already password protected/)).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe("ProtectDialog on a document's restrictions", () => {
  const rc4 = (p: number) => ({ method: "rc4_128", keyBits: 128, hasUserPassword: false, permissions: permissionsFromEntry(p) });
  // Start P, the one change made in the dialog, and the P that follows: only
  // the bits of the changed control differ.
  const table: [number, string, string | boolean, number][] = [
    [-1028, "Printing", "low_resolution", -1028 & ~0x800],
    [-1028, "Printing", "none", -1028 & ~0x804],
    [-1028, "Changes", "comment_form_fill", -1028 & ~0x8],
    [-1028, "Changes", "none", -1028 & ~0x128],
    [-1028, "Enable copying of text, images and other content", false, -1028 & ~0x10],
    [-1028, "Enable text access for screen reader devices for the visually impaired", false, -1028 & ~0x200],
    [-3904, "Printing", "high_resolution", -3904 | 0x804],
    [-3904, "Changes", "page_assembly", -3904 | 0x400],
    [-3904 | 0x400, "Changes", "form_fill", -3904 | 0x100],
    [-3904, "Enable copying of text, images and other content", true, -3904 | 0x10],
  ];
  it.each(table)("P %i, %s set to %s, gives P %i", async (start, control, value, expected) => {
    const onConfirm = vi.fn();
    const security = rc4(start);
    const initial = protectFormFor(tabProtection({ security }));
    render(<ProtectDialog initial={initial} existing={security} onConfirm={onConfirm} onCancel={() => {}} checkPasswords={passes} />);
    expect(screen.getByText(/already password protected/)).toBeTruthy();
    expect((screen.getByLabelText("Require a password to open the document") as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText("Encryption") as HTMLSelectElement).value).toBe("rc4_128");
    const field = screen.getByLabelText(control) as HTMLInputElement;
    if (typeof value === "boolean") {
      expect(field.checked).toBe(!value);
      fireEvent.click(field);
    } else {
      fireEvent.change(field, { target: { value } });
    }
    fireEvent.change(screen.getByLabelText("Permissions Password"), { target: { value: "owner" } });
    fireEvent.change(screen.getByLabelText("Confirm Permissions Password"), { target: { value: "owner" } });
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    await waitFor(() => expect(apply.disabled).toBe(false));
    fireEvent.click(apply);
    const params = onConfirm.mock.calls[0][0] as EncryptionParams;
    expect(params).toMatchObject({ userPassword: "", ownerPassword: "owner", method: "rc4_128" });
    expect(params.permissions).toEqual(permissionsFromEntry(expected));
  });

  it("opens on the defaults when nothing is restricted, and on the open password the tab holds", () => {
    const full = { method: "aes128", keyBits: 128, hasUserPassword: true, permissions: permissionsFromEntry(-4) };
    expect(protectFormFor(tabProtection({ security: full, password: "pw" }))).toEqual(defaultProtectForm());
    const form = protectFormFor(tabProtection({ security: { ...full, permissions: permissionsFromEntry(-3904) }, password: "pw" }));
    expect(form).toMatchObject({ requireOpenPassword: true, openPassword: "pw", openPasswordConfirm: "pw", restrict: true, method: "aes128" });
  });
});

describe("ProtectDialog password check", () => {
  // Stands in for the back end's rule: AES-256 refuses a control character,
  // the older methods anything outside Latin-1.
  const backEnd = vi.fn(async (p: EncryptionParams): Promise<string | null> => {
    if (p.method === "aes256") return /\u0007/.test(p.userPassword) ? "The open password has characters that SASLprep does not allow in a password." : null;
    return /[^\u0000-\u00ff]/.test(p.userPassword)
      ? `The open password has characters outside PDFDocEncoding, which ${p.method === "aes128" ? "AES-128" : "RC4-128"} cannot store; choose AES-256 for such a password.`
      : null;
  });

  it.each<[string, string, string | null]>([
    ["a Cyrillic password for AES-256", "aes256", null],
    ["a Cyrillic password for RC4-128", "rc4_128", "The open password has characters outside PDFDocEncoding, which RC4-128 cannot store; choose AES-256 for such a password."],
    ["a Cyrillic password for AES-128", "aes128", "The open password has characters outside PDFDocEncoding, which AES-128 cannot store; choose AES-256 for such a password."],
    ["a bell character for AES-256", "aes256:bell", "The open password has characters that SASLprep does not allow in a password."],
  ])("%s", async (_name, choice, reason) => {
    const [method, bell] = choice.split(":");
    const password = bell ? "pass\u0007word" : "пароль";
    render(<ProtectDialog initial={defaultProtectForm()} existing={null} onConfirm={() => {}} onCancel={() => {}} checkPasswords={backEnd} />);
    fireEvent.change(screen.getByLabelText("Encryption"), { target: { value: method } });
    fireEvent.change(screen.getByLabelText("Document Open Password"), { target: { value: password } });
    fireEvent.change(screen.getByLabelText("Confirm Document Open Password"), { target: { value: password } });
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true); // until the back end has answered
    if (reason) {
      await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(reason));
      expect(apply.disabled).toBe(true);
    } else {
      await waitFor(() => expect(apply.disabled).toBe(false));
      expect(screen.queryByRole("alert")).toBeNull();
    }
    expect(backEnd).toHaveBeenLastCalledWith(expect.objectContaining({ method, userPassword: password }));
  });

  it("asks again when the method changes, and lets a refused choice be mended", async () => {
    render(<ProtectDialog initial={defaultProtectForm()} existing={null} onConfirm={() => {}} onCancel={() => {}} checkPasswords={backEnd} />);
    fireEvent.change(screen.getByLabelText("Encryption"), { target: { value: "rc4_128" } });
    fireEvent.change(screen.getByLabelText("Document Open Password"), { target: { value: "пароль" } });
    fireEvent.change(screen.getByLabelText("Confirm Document Open Password"), { target: { value: "пароль" } });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toMatch(/choose AES-256/));
    fireEvent.change(screen.getByLabelText("Encryption"), { target: { value: "aes256" } });
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    await waitFor(() => expect(apply.disabled).toBe(false));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("does not block on a check that cannot run", async () => {
    render(<ProtectDialog initial={defaultProtectForm()} existing={null} onConfirm={() => {}} onCancel={() => {}} checkPasswords={() => Promise.reject(new Error("engine thread is gone"))} />);
    fireEvent.change(screen.getByLabelText("Document Open Password"), { target: { value: "x" } });
    fireEvent.change(screen.getByLabelText("Confirm Document Open Password"), { target: { value: "x" } });
    const apply = screen.getByRole("button", { name: "Apply Protection" }) as HTMLButtonElement;
    await waitFor(() => expect(apply.disabled).toBe(false));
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
