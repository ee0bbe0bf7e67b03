import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { makePdf, makeSignedPdf } from "../testing/pdfs";
import { CombineDialog, moveRow } from "./CombineDialog";
import type { ConvertDeps } from "./convert";
import type { WebPageChoice } from "./flows";
import { WEB_ADDRESS_HINT, WebPageDialog } from "./WebPageDialog";

afterEach(cleanup);

describe("the Web Page dialog", () => {
  it("enables Create PDF only for a usable address and answers it normalised", () => {
    const answers: (WebPageChoice | null)[] = [];
    render(<WebPageDialog initial={{ url: "", paper: "letter" }} onDone={(c) => answers.push(c)} />);
    const field = screen.getByLabelText("Web Address");
    const create = screen.getByRole("button", { name: "Create PDF" });
    expect(document.activeElement).toBe(field);
    expect(screen.getByRole("alert").textContent).toBe(WEB_ADDRESS_HINT);
    expect(create).toHaveProperty("disabled", true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(answers).toEqual([]);

    fireEvent.change(field, { target: { value: "localhost:3000/x" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByLabelText("A4"));
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(answers).toEqual([{ url: "https://localhost:3000/x", paper: "a4" }, null]);
  });
});

describe("the Combine dialog", () => {
  const deps = (readBytes: ConvertDeps["readBytes"]): ConvertDeps => ({
    readBytes,
    imageToPdf: async () => makePdf(),
    textFileToPdf: async () => makePdf(),
    rtfFileToPdf: async () => makePdf(),
  });

  it("moves a dragged row to where it is dropped", () => {
    expect(moveRow(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(moveRow(["a", "b", "c", "d"], 3, 0)).toEqual(["d", "a", "b", "c"]);
  });

  it("numbers the files, removes one, and greys Combine when none are left", () => {
    render(<CombineDialog initialPaths={["/f/a.pdf", "/f/b.pdf"]} deps={deps(async () => new Uint8Array())} pickFiles={async () => null} onCombined={() => {}} onClose={() => {}} />);
    const rows = () => [...document.querySelectorAll(".combine-row")].map((r) => [r.textContent, r.getAttribute("title")]);
    expect(rows()).toEqual([
      ["1a.pdf", "/f/a.pdf"],
      ["2b.pdf", "/f/b.pdf"],
    ]);
    fireEvent.click(screen.getByLabelText("Remove a.pdf"));
    expect(rows()).toEqual([["1b.pdf", "/f/b.pdf"]]);
    fireEvent.click(screen.getByLabelText("Remove b.pdf"));
    expect(screen.getByText("No files selected.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Combine" })).toHaveProperty("disabled", true);
  });

  it("shows the first failure and stays open, and drops a run's result once closed", async () => {
    const combined: Uint8Array[] = [];
    let release: (b: Uint8Array) => void = () => {};
    const slow = new Promise<Uint8Array>((r) => (release = r));
    const pdf = await makePdf();
    const view = render(
      <CombineDialog
        initialPaths={["/f/x.doc"]}
        deps={deps(() => slow)}
        pickFiles={async () => ["/f/a.pdf"]}
        onCombined={(b) => combined.push(b)}
        onClose={() => {}}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Combine" })));
    expect(screen.getByRole("alert").textContent).toBe('"x.doc" isn\'t a file type we can turn into a PDF.');

    fireEvent.click(screen.getByLabelText("Remove x.doc"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add more…" })));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Combine" })));
    expect(screen.getByRole("button", { name: "Combining…" })).toHaveProperty("disabled", true);
    view.unmount();
    await act(async () => release(pdf));
    expect(combined).toEqual([]);
  });

  it("asks before combining a signed file and stays open, the list kept, when told not to", async () => {
    const files: Record<string, Uint8Array> = { "/f/a.pdf": await makePdf(), "/f/signed.pdf": await makeSignedPdf() };
    const asked: string[][] = [];
    const combined: Uint8Array[] = [];
    let answer = false;
    const withQuestion: ConvertDeps = {
      ...deps(async (path) => files[path]),
      confirmSignatureLoss: async (names) => (asked.push(names), answer),
    };
    render(<CombineDialog initialPaths={["/f/a.pdf", "/f/signed.pdf"]} deps={withQuestion} pickFiles={async () => null} onCombined={(b) => combined.push(b)} onClose={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Combine" })));
    expect([asked, combined.length, screen.queryByRole("alert")]).toEqual([[["signed.pdf"]], 0, null]);
    expect(document.querySelectorAll(".combine-row")).toHaveLength(2);
    answer = true;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Combine" })));
    expect([asked.length, combined.length]).toEqual([2, 1]);
  });
});
