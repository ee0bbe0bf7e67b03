import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ExportOptionsDialog } from "./ExportOptionsDialog";
import { optionsForFormat } from "./formats";

afterEach(cleanup);

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const rowLabels = () => [...document.querySelectorAll(".export-dialog-row label")].map((l) => l.textContent);

describe("the export options dialog", () => {
  it("in picker mode lists every format, and a new format brings its own fields and defaults", () => {
    const onConfirm = vi.fn();
    render(<ExportOptionsDialog format="pdf" pageCount={3} initial={optionsForFormat("pdf")} formatPicker onConfirm={onConfirm} onCancel={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Save As" })).toBeTruthy();
    const select = screen.getByLabelText("Format") as HTMLSelectElement;
    expect(document.activeElement).toBe(select);
    expect(select.options).toHaveLength(21);
    expect(select.options[1].textContent).toBe("Adobe PDF Files, Optimized");
    expect(rowLabels()).toEqual(["Format"]);

    fireEvent.change(select, { target: { value: "eps" } });
    expect(rowLabels()).toEqual(["Format", "Resolution", "JPEG quality", "Grayscale", "Pages"]);
    expect((screen.getByLabelText("Resolution") as HTMLSelectElement).value).toBe("300");
    fireEvent.change(screen.getByLabelText("JPEG quality"), { target: { value: "70" } });
    expect(document.querySelector(".export-dialog-range-value")!.textContent).toBe("70");
    fireEvent.click(screen.getByLabelText("Grayscale"));
    fireEvent.click(button("Save…"));
    expect(onConfirm).toHaveBeenCalledWith({ ...optionsForFormat("eps"), jpegQuality: 70, grayscale: true }, "eps");
  });

  it("shows the hint and the per-format note joined to the note", () => {
    render(
      <ExportOptionsDialog
        format="pdf"
        pageCount={1}
        initial={optionsForFormat("pdf")}
        formatPicker
        note="First."
        noteForFormat={(id) => (id === "doc" ? "Loses its password." : undefined)}
        onConfirm={() => {}}
        onCancel={() => {}}
      />,
    );
    expect(document.querySelector(".export-dialog-note")!.textContent).toBe("First.");
    fireEvent.change(screen.getByLabelText("Format"), { target: { value: "doc" } });
    expect(document.querySelector(".export-dialog-hint")!.textContent).toBe("Saved as Rich Text inside a .doc file — Word opens it directly.");
    expect(document.querySelector(".export-dialog-note")!.textContent).toBe("First. Loses its password.");
  });

  it("refuses a bad page range until it is corrected; an empty one means every page", () => {
    const onConfirm = vi.fn();
    render(<ExportOptionsDialog format="docx" pageCount={5} initial={optionsForFormat("docx")} onConfirm={onConfirm} onCancel={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Export as Word Document" })).toBeTruthy();
    const pages = screen.getByLabelText("Pages") as HTMLInputElement;
    expect(document.activeElement).toBe(pages);
    expect(pages.placeholder).toBe("All pages");
    fireEvent.change(pages, { target: { value: "2-1" } });
    expect(screen.getByRole("alert").textContent).toBe("Enter pages like 1-3,7 (1–5)");
    expect(button("Save").disabled).toBe(true);
    fireEvent.change(pages, { target: { value: "4, 2" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(button("Save"));
    fireEvent.change(pages, { target: { value: "" } });
    fireEvent.click(button("Save"));
    expect(onConfirm.mock.calls.map((c) => c[0].pages)).toEqual([[1, 3], null]);
  });

  it("a blocking note disables the confirm button; the toggles put their box first", () => {
    render(
      <ExportOptionsDialog
        format="pdf_a"
        pageCount={2}
        initial={optionsForFormat("pdf_a")}
        note="Remove the password first."
        noteBlocksConfirm
        onConfirm={() => {}}
        onCancel={() => {}}
      />,
    );
    expect(document.querySelector(".export-dialog-note-blocking")!.textContent).toBe("Remove the password first.");
    expect(button("Save").disabled).toBe(true);
    const row = document.querySelector(".export-dialog-row-toggle")!;
    expect([...row.children].map((c) => c.tagName)).toEqual(["INPUT", "LABEL"]);
    expect((screen.getByLabelText("Rasterize pages whose fonts cannot be embedded") as HTMLInputElement).checked).toBe(true);
  });

  it("cancels on Escape, Close, Cancel and a press on the backdrop itself", () => {
    const onCancel = vi.fn();
    render(<ExportOptionsDialog format="png" pageCount={2} initial={optionsForFormat("png")} confirmLabel="Export" onConfirm={() => {}} onCancel={onCancel} />);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(button("Close"));
    fireEvent.click(button("Cancel"));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.mouseDown(document.querySelector(".export-dialog-backdrop")!);
    expect(onCancel).toHaveBeenCalledTimes(4);
    expect(button("Export")).toBeTruthy();
  });
});
