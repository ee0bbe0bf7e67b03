import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CropPagesDialog, ExtractPagesDialog, PageLabelsDialog, PagePropertiesDialog, ReplacePagesDialog } from "./PageDialogs";

afterEach(cleanup);

function button(name: string) {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

describe("page dialogs", () => {
  it("cancels on Escape, the close button, Cancel and a press on the backdrop itself", () => {
    let cancels = 0;
    const results: unknown[] = [];
    render(<ExtractPagesDialog request={{ pageCount: 2 }} onResolve={(r) => results.push(r)} onCancel={() => cancels++} />);
    expect(screen.getByRole("dialog", { name: "Extract Pages" }).getAttribute("aria-modal")).toBe("true");
    expect(screen.getByText("Extract 2 pages.")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(button("Close"));
    fireEvent.click(button("Cancel"));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.mouseDown(document.querySelector(".export-dialog-backdrop")!);
    expect(cancels).toBe(4);
    fireEvent.click(screen.getByLabelText("Delete pages after extracting"));
    fireEvent.click(button("Extract"));
    expect(results).toEqual([{ deleteAfter: true, separateFiles: false }]);
  });

  it("disables Replace with the first problem shown under the fields", () => {
    render(
      <ReplacePagesDialog
        request={{ targetPageCount: 5, defaultFirst: 3, defaultLast: 4, sourceName: "new.pdf", sourcePageCount: 2, sourceBytes: new Uint8Array() }}
        onResolve={() => {}}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText("Replace pages 3–4 with pages 1–2 of new.pdf.")).toBeTruthy();
    expect(button("Replace").disabled).toBe(false);
    fireEvent.change(screen.getByLabelText("Last page to replace"), { target: { value: "2" } });
    expect(screen.getByRole("alert").textContent).toBe("The first page to replace must come before the last.");
    expect(button("Replace").disabled).toBe(true);
  });

  it("types one margin into all sides while they are kept the same", () => {
    const results: unknown[] = [];
    const box = { widthPts: 612, heightPts: 792, rotationDeg: 0 as const };
    render(
      <CropPagesDialog request={{ docId: 1, pageCount: 3, selection: [1, 2], boxes: [box, box, box], previewUrl: null }} onResolve={(r) => results.push(r)} onCancel={() => {}} />,
    );
    fireEvent.change(screen.getByLabelText("Left (pt)"), { target: { value: "20" } });
    expect((screen.getByLabelText("Top (pt)") as HTMLInputElement).value).toBe("20");
    fireEvent.click(screen.getByLabelText("Same on all sides"));
    fireEvent.change(screen.getByLabelText("Bottom (pt)"), { target: { value: "-3" } });
    expect(screen.getByRole("alert").textContent).toBe("Margins can't be negative.");
    expect(button("Crop").disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Same on all sides"));
    expect((screen.getByLabelText("Bottom (pt)") as HTMLInputElement).value).toBe("20");
    expect(document.querySelector(".crop-preview-rect")?.getAttribute("width")).toBe("572");
    fireEvent.click(screen.getByLabelText("All pages"));
    fireEvent.click(button("Crop"));
    expect(results).toEqual([{ kind: "cropPages", indices: [0, 1, 2], marginsPts: { top: 20, right: 20, bottom: 20, left: 20 } }]);
  });

  it("previews labels and refuses a bad start", () => {
    render(<PageLabelsDialog request={{ pageCount: 8, selection: [], ranges: [] }} onResolve={() => {}} onCancel={() => {}} />);
    expect((screen.getByLabelText("Selection") as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Style"), { target: { value: "roman_upper" } });
    fireEvent.change(screen.getByLabelText("Prefix"), { target: { value: "P-" } });
    expect(screen.getByText("Pages will be labeled: P-I, P-II, P-III, P-IV, P-V, P-VI…")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Start at"), { target: { value: "0" } });
    expect(screen.getByRole("alert").textContent).toBe("Start at must be 1 or more.");
    expect(button("Apply").disabled).toBe(true);
  });

  it("saves the page's rotation and label as ops", () => {
    const results: unknown[] = [];
    render(
      <PagePropertiesDialog
        request={{ page: 0, pageCount: 2, size: { width_pts: 612, height_pts: 792 }, mediaBox: { width: 612, height: 792 }, cropBox: { width: 600.4, height: 780 }, rotation: 90, ranges: [], label: "1" }}
        onResolve={(r) => results.push(r)}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByRole("dialog", { name: "Page 1 Properties" })).toBeTruthy();
    expect(screen.getByText("600 × 780 pt")).toBeTruthy();
    expect(button("Save").disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Rotation"), { target: { value: "0" } });
    fireEvent.click(button("Save"));
    expect(results).toEqual([[{ kind: "rotatePage", index: 0, quarterTurns: 3 }]]);
  });
});
