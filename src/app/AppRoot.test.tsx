import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AppController } from "../controller/controller";
import { AppRoot } from "./AppRoot";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { makePdf } from "../testing/pdfs";

let bridge: AppBridge;
let controller: AppController;

beforeEach(async () => {
  bridge = installAppBridge();
  bridge.files.set("/docs/Quarterly report 2024.pdf", await makePdf({ pages: 3 }));
  controller = new AppController({}, { log: () => {} });
});
afterEach(() => {
  cleanup();
  controller.dispose();
  bridge.uninstall();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

const shell = () => document.querySelector(".shell")!;

describe("the shell", () => {
  it("starts at home, shows an opened document with its dock and status bar, and closes it again", async () => {
    render(<AppRoot controller={controller} />);
    await act(() => settle());
    expect(shell().className).toBe("shell studio-shell shell-home shell-panel-hidden shell-tools-hidden");
    expect(document.querySelector(".workspace-dock")).toBeNull();
    expect(document.querySelector(".workspace-status")).toBeNull();

    bridge.openAnswers.push("/docs/Quarterly report 2024.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await act(() => settle());
    expect(shell().classList.contains("shell-home")).toBe(false);
    const tab = screen.getByTitle("Quarterly report 2024");
    expect(tab.getAttribute("role")).toBe("tab");
    expect(tab.getAttribute("aria-selected")).toBe("true");
    expect(tab.querySelector(".split-name-tail")!.textContent).toBe("t 2024");
    expect(screen.getByText("Page 1 of 3")).toBeTruthy();
    expect(screen.getByRole("complementary", { name: "Document tools" })).toBeTruthy();
    expect(screen.getByText("Editing tools →")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Close Quarterly report 2024" }));
    await act(() => settle());
    expect(shell().classList.contains("shell-home")).toBe(true);
    expect(bridge.messages).toEqual([]);
  });

  it("flips the theme on the root, stores it and tells the menu", async () => {
    render(<AppRoot controller={controller} />);
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Toggle theme" }));
    await act(() => settle());
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("qvpdf.theme")).toBe("light");
    expect(bridge.callsOf("set_theme_checked").map((a) => a.theme)).toEqual(["dark", "light"]);
  });

  it("shows the error banner with a Dismiss button", async () => {
    render(<AppRoot controller={controller} />);
    await act(() => settle());
    act(() => controller.setError("Couldn't open this PDF. Try another copy of the file."));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Couldn't open this PDF.");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("saves an attachment where the user chooses and only then shows it in its folder", async () => {
    const notes = new Uint8Array([1, 2, 3]);
    Object.assign(bridge.handlers, {
      list_attachments: () => [{ index: 0, name: "notes.txt", sizeBytes: 3 }],
      read_attachment: () => notes,
      "plugin:opener|reveal_item_in_dir": () => null,
    });
    render(<AppRoot controller={controller} />);
    await act(() => controller.onOpenPath("/docs/Quarterly report 2024.pdf"));
    fireEvent.click(screen.getByRole("button", { name: "Attachments" }));
    await act(() => settle());
    const reveal = screen.getByRole("button", { name: "Show in Folder" }) as HTMLButtonElement;
    expect(reveal.disabled).toBe(true);
    bridge.saveAnswers.push("/out/notes.txt");
    fireEvent.click(screen.getByRole("button", { name: "Save…" }));
    await act(() => settle());
    expect(bridge.files.get("/out/notes.txt")).toEqual(notes);
    expect(reveal.disabled).toBe(false);
    fireEvent.click(reveal);
    expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([{ path: "/out/notes.txt" }]);

    bridge.handlers.read_attachment = () => {
      throw "read_attachment: no such attachment";
    };
    bridge.saveAnswers.push("/out/again.txt");
    fireEvent.click(screen.getByRole("button", { name: "Save…" }));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toContain("Couldn't save this attachment. Choose another folder and try again.");
  });

  it("asks for a password in the prompt slot and answers it", async () => {
    render(<AppRoot controller={controller} />);
    let answer: Promise<string | null> | undefined;
    act(() => {
      answer = controller.passwordPrompt.request({ title: "Password Required", message: "Enter it." });
    });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(await answer).toBe("secret");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
