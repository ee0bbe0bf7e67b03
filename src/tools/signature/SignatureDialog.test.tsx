import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { TINY_JPEG, TINY_PNG } from "../../testing/pdfs";
import { SignatureDialog } from "./SignatureDialog";
import { dataUrlBytes, SignatureStore } from "./store";
import { UPLOAD_FALLBACK } from "./upload";

afterEach(() => cleanup());

const REDRAWN = new Uint8Array([...TINY_PNG.subarray(0, 8), 1, 2, 3]);
const CORRUPT_JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0, 0]);

type Pick = { name: string; bytes: Uint8Array } | null;

function dialog(picks: Array<Pick | Error>) {
  const data = new Map<string, string>();
  const store = new SignatureStore({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) });
  const onPlace = vi.fn();
  const pickImage = vi.fn(async () => {
    const next = picks.shift() ?? null;
    if (next instanceof Error) throw next;
    return next;
  });
  // Stands in for the web view's decoder: a truncated JPEG does not decode.
  const toPng = vi.fn(async (jpeg: Uint8Array) => {
    if (jpeg === CORRUPT_JPEG) throw new Error("Could not read this image file.");
    return REDRAWN;
  });
  render(createElement(SignatureDialog, { store, onPlace, onClose: vi.fn(), pickImage, toPng }));
  fireEvent.click(screen.getByRole("tab", { name: "Upload" }));
  return { store, onPlace, toPng };
}

const useButton = () => screen.getByRole("button", { name: "Use this signature" }) as HTMLButtonElement;
const errorText = () => document.querySelector(".signature-dialog-error")?.textContent ?? null;

describe("the signature dialog's Upload tab", () => {
  it.each([
    ["a PNG, kept as read", { name: "sig.png", bytes: TINY_PNG }, TINY_PNG, false],
    ["a PNG named .jpg, told by its bytes", { name: "sig.jpg", bytes: TINY_PNG }, TINY_PNG, false],
    ["a JPEG, redrawn as PNG", { name: "sig.jpeg", bytes: TINY_JPEG }, REDRAWN, true],
  ])("takes %s", async (_what, file, placed, redrawn) => {
    const { store, onPlace, toPng } = dialog([file]);
    expect(useButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    await screen.findByRole("button", { name: "Change file…" });
    expect(document.querySelector(".signature-dialog-upload-slot .tool-options-filename")?.textContent).toBe(file.name);
    expect(document.querySelector(".signature-dialog-upload-preview")?.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(toPng).toHaveBeenCalledTimes(redrawn ? 1 : 0);
    expect(errorText()).toBeNull();
    fireEvent.click(useButton());
    await waitFor(() => expect(onPlace).toHaveBeenCalledWith(placed));
    const saved = store.list();
    expect(saved.map((e) => e.kind)).toEqual(["signature"]);
    expect(dataUrlBytes(saved[0].dataUrl)).toEqual(placed);
  });

  it.each([
    ["a GIF", { name: "sig.png", bytes: new TextEncoder().encode("GIF89a\x01\x00") }, "That file isn't a supported PNG or JPEG image."],
    ["an empty file", { name: "sig.png", bytes: new Uint8Array() }, "That file isn't a supported PNG or JPEG image."],
    ["a corrupt JPEG", { name: "sig.jpg", bytes: CORRUPT_JPEG }, "Could not read this image file."],
    ["a file that cannot be read", new Error("read_file failed"), UPLOAD_FALLBACK],
  ])("refuses %s with a clear error and keeps the chosen signature", async (_what, bad, message) => {
    const { onPlace } = dialog([{ name: "first.png", bytes: TINY_PNG }, bad]);
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    fireEvent.click(await screen.findByRole("button", { name: "Change file…" }));
    await waitFor(() => expect(errorText()).toBe(message));
    expect(document.querySelector(".tool-options-filename")?.textContent).toBe("first.png");
    expect(useButton().disabled).toBe(false);
    expect(onPlace).not.toHaveBeenCalled();
  });

  it("leaves everything as it was when the file dialog is cancelled", async () => {
    dialog([null]);
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Choose file…" })).toBeTruthy());
    expect(useButton().disabled).toBe(true);
    expect(errorText()).toBeNull();
  });

  it("saves uploaded initials first and places only the signature", async () => {
    const { store, onPlace } = dialog([{ name: "ab.jpg", bytes: TINY_JPEG }, { name: "sig.png", bytes: TINY_PNG }]);
    fireEvent.click(screen.getByRole("button", { name: "Initials (optional)…" }));
    await screen.findByRole("button", { name: "Change initials…" });
    expect(useButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    await screen.findByRole("button", { name: "Change file…" });
    fireEvent.click(useButton());
    await waitFor(() => expect(onPlace).toHaveBeenCalledTimes(1));
    expect(onPlace).toHaveBeenCalledWith(TINY_PNG);
    const saved = store.list();
    expect(saved.map((e) => e.kind)).toEqual(["signature", "initials"]);
    expect(dataUrlBytes(saved[1].dataUrl)).toEqual(REDRAWN);
  });
});
