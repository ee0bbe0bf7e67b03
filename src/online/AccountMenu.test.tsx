import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AccountMenu, accountInitial, type AccountMenuProps } from "./AccountMenu";
import type { AccountSession } from "./account";

afterEach(cleanup);

function menu(session: AccountSession, over: Partial<AccountMenuProps> = {}) {
  const props: AccountMenuProps = {
    session,
    openRequest: 0,
    onSignIn: vi.fn(),
    onSubmitToken: vi.fn(),
    onManageAccount: vi.fn(),
    onSignOut: vi.fn(),
    ...over,
  };
  const view = render(<AccountMenu {...props} />);
  return { props, view };
}

describe("account menu", () => {
  it.each([
    [{ status: "connected", user: { name: "  ann", email: "z@b.c" } }, "A"],
    [{ status: "connected", user: { name: " ", email: " bob@b.c" } }, "B"],
    [{ status: "connected", user: {} }, "?"],
    [{ status: "unverified" }, "?"],
  ] as [AccountSession, string][])("the avatar of %j shows %s", (session, initial) => expect(accountInitial(session)).toBe(initial));

  it("starts a sign-in and submits a pasted token once it is not blank", () => {
    const { props } = menu({ status: "disconnected" });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(props.onSignIn).toHaveBeenCalledTimes(1);
    const connect = screen.getByRole("button", { name: "Connect" });
    const field = screen.getByPlaceholderText("Paste your access token");
    expect(field.getAttribute("type")).toBe("password");
    fireEvent.change(field, { target: { value: "   " } });
    expect((connect as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " qvk_abc " } });
    fireEvent.click(connect);
    expect(props.onSubmitToken).toHaveBeenCalledWith(" qvk_abc ");
    expect((field as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Open the sign-in page again" }));
    expect(props.onSignIn).toHaveBeenCalledTimes(2);
  });

  it("shows the refused-token text and the verifying state", () => {
    const { view, props } = menu({ status: "invalid-token" });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByText("That token didn’t work. Copy a fresh one from Quorvane and try again.")).toBeTruthy();
    view.rerender(<AccountMenu {...props} session={{ status: "validating" }} />);
    expect(screen.getByText("Verifying…")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Paste your access token"), { target: { value: "x" } });
    expect((screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement).disabled).toBe(true);
    view.rerender(<AccountMenu {...props} session={{ status: "connected", user: { email: "a@b.c" } }} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers the account's items when signed in and closes on Escape and outside presses", () => {
    const { props } = menu({ status: "connected", user: { email: "a@b.c" } });
    const avatar = screen.getByRole("button", { name: "Account — signed in as a@b.c" });
    fireEvent.click(avatar);
    expect(screen.getByText("a@b.c")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Manage account" }));
    expect(props.onManageAccount).toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(avatar);
    fireEvent.click(avatar);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(avatar);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(props.onSignOut).toHaveBeenCalled();
  });

  it("warns when the sign-in could not be verified, and opens on request", () => {
    const { view, props } = menu({ status: "unverified" });
    expect(screen.getByRole("button", { name: "Account — sign-in could not be verified" })).toBeTruthy();
    view.rerender(<AccountMenu {...props} openRequest={1} />);
    expect(screen.getByText("Couldn’t verify your account with Quorvane. We’ll check again next launch.")).toBeTruthy();
    expect(props.onSignIn).not.toHaveBeenCalled();
  });
});
