import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { IdentityInfo } from "../bridge/types";
import type { DocumentTab } from "../controller/tabs";
import { checkNotProtected } from "../protection/model";
import { CertifyDialog, SELF_SIGNED_HINT } from "./CertifyDialog";
import { CertifyFlow, type CertifyDeps, type CertifyState } from "./flow";
import { certifiedCopyPath, defaultOptions, identitySummary, signerName, validationMessage, type CertifyOptions } from "./model";

afterEach(cleanup);

const app: IdentityInfo = {
  subject: "CN=Quorvane PDF Editor (this Mac)",
  issuer: "CN=Quorvane PDF Editor (this Mac)",
  notAfter: "2031-12-13T19:46:05Z",
  selfSigned: true,
  source: "app",
  subjectCommonName: "Quorvane PDF Editor (this Mac)",
  issuerCommonName: "Quorvane PDF Editor (this Mac)",
};
const imported: IdentityInfo = {
  subject: "O=Acme,CN=Ada Lovelace",
  issuer: "CN=Acme CA,O=Acme",
  notAfter: "2027-01-02T00:00:00Z",
  selfSigned: false,
  source: "file",
  subjectCommonName: "Ada Lovelace",
  issuerCommonName: "Acme CA",
};

describe("certify model", () => {
  it("reads common names and summarises identities", () => {
    // The common names come from the certificate, escapes and all.
    const escaped = { ...imported, subject: "O=Acme,CN=Leaf Person\\, Jr.", subjectCommonName: "Leaf Person, Jr." };
    expect(signerName(escaped)).toBe("Leaf Person, Jr.");
    expect(signerName({ ...imported, subject: "CN=A\\+B", subjectCommonName: "A+B" })).toBe("A+B");
    expect(signerName({ ...imported, subject: "O=Acme", subjectCommonName: "" })).toBe("O=Acme");
    expect(identitySummary(escaped)).toBe("Leaf Person, Jr. — issued by Acme CA, valid to 2027-01-02");
    expect(identitySummary(app)).toBe("Quorvane PDF Editor (this Mac) — self-signed, valid to 2031-12-13");
    expect(identitySummary(imported)).toBe("Ada Lovelace — issued by Acme CA, valid to 2027-01-02");
  });

  it.each([
    ["/Users/a/Report.final.pdf", "/Users/a/Report.final-certified.pdf"],
    ["/Users/a/contract.pdf", "/Users/a/contract-certified.pdf"],
    ["C:\\docs\\x.pdf", "C:\\docs\\x-certified.pdf"],
    ["Untitled", "Untitled-certified.pdf"],
    [".hidden", ".hidden-certified.pdf"],
  ])("proposes %s as %s", (from, to) => expect(certifiedCopyPath(from)).toBe(to));

  it.each([
    [{ name: "  " }, 3, "Enter the name to show on the signature."],
    [{ name: "A", page: -1 }, 3, "Choose a page between 1 and 3."],
    [{ name: "A", page: 3 }, 3, "Choose a page between 1 and 3."],
    [{ name: "A", page: 2 }, 3, null],
    [{ name: "A", page: 0.5 }, 3, null],
  ])("validates %o against %i pages", (patch, pages, message) => {
    expect(validationMessage({ ...defaultOptions(), ...patch } as CertifyOptions, pages)).toBe(message);
  });
});

function setup(over: Partial<CertifyDeps> = {}, tab: Partial<DocumentTab> = {}) {
  let state: CertifyState = { identity: null, identityError: null };
  const options: CertifyOptions = { ...defaultOptions(), name: "Quorvane PDF Editor (this Mac)" };
  const deps: CertifyDeps = {
    activeTab: () => ({ docId: 1, path: "/docs/contract.pdf", name: "contract", docInfo: { doc_id: 1, page_count: 3, page_sizes: [] }, ...tab }) as DocumentTab,
    refuseIfBusy: () => false,
    checkNotProtected: (t) => checkNotProtected(t),
    settlePending: vi.fn(async () => true),
    signIdentityInfo: vi.fn(async () => app),
    importP12Identity: vi.fn(async () => imported),
    certifyDocument: vi.fn(async () => null),
    requestOptions: vi.fn(async () => options),
    pickSavePath: vi.fn(async (p: string) => p),
    pickIdFile: vi.fn(async () => "/ids/ada.p12"),
    currentBytes: vi.fn(async () => new Uint8Array([1, 2])),
    readDocumentBytes: vi.fn(async () => new Uint8Array([9])),
    promptPassword: vi.fn(async () => "pw"),
    showError: vi.fn(),
    showDone: vi.fn(),
    ...over,
  };
  const flow = new CertifyFlow(deps, { get: () => state, set: (p) => (state = { ...state, ...p }) });
  return { flow, deps, state: () => state, options };
}

describe("certify flow", () => {
  it("certifies the current bytes into the chosen copy and reports it", async () => {
    const { flow, deps, state, options } = setup();
    await flow.certify();
    expect(deps.requestOptions).toHaveBeenCalledWith(3);
    expect(deps.pickSavePath).toHaveBeenCalledWith("/docs/contract-certified.pdf");
    expect(deps.certifyDocument).toHaveBeenCalledWith(new Uint8Array([1, 2]), options, "/docs/contract-certified.pdf");
    expect(deps.showDone).toHaveBeenCalledWith("Saved contract-certified.pdf as a certified copy.", "/docs/contract-certified.pdf");
    expect(state().identity).toEqual(app);
  });

  it.each([
    ["opened with a password", { password: "x" }],
    ["with protection pending", { encryption: { userPassword: "a", ownerPassword: "", permissions: {} as never, method: "aes256" as const } }],
  ])("refuses a tab %s without calling the back end", async (_what, tab) => {
    const { flow, deps } = setup({}, tab as Partial<DocumentTab>);
    await flow.certify();
    expect(deps.showError).toHaveBeenCalledWith("Remove the password before certifying this document.");
    expect(deps.signIdentityInfo).not.toHaveBeenCalled();
    expect(deps.certifyDocument).not.toHaveBeenCalled();
  });

  it("ends silently when the dialog or the save dialog is cancelled", async () => {
    for (const over of [{ requestOptions: vi.fn(async () => null) }, { pickSavePath: vi.fn(async () => null) }]) {
      const { flow, deps } = setup(over);
      await flow.certify();
      expect(deps.certifyDocument).not.toHaveBeenCalled();
      expect(deps.showError).not.toHaveBeenCalled();
    }
  });

  it("says why the identity or the signing failed", async () => {
    const failed = setup({ signIdentityInfo: vi.fn(async () => Promise.reject(new Error("Keychain unavailable: x"))) });
    await failed.flow.certify();
    expect(failed.deps.showError).toHaveBeenCalledWith("Couldn't certify this PDF. Keychain unavailable: x.");
    expect(failed.deps.requestOptions).not.toHaveBeenCalled();
    const refusals: [string, string][] = [
      ["This document has no page 4.", "Couldn't certify this PDF. This document has no page 4."],
      ["Could not write the signed document: the file's cross-reference data is damaged",
        "Couldn't certify this PDF. Could not write the signed document: the file's cross-reference data is damaged."],
      // Failures describeError knows keep its sentence; no text keeps the fallback.
      ["No space left on device (os error 28)", "There isn't enough disk space. Free up some space and try again."],
      ["", "Couldn't certify this PDF. Check your digital ID and try again."],
    ];
    for (const [backEnd, shown] of refusals) {
      const refused = setup({ certifyDocument: vi.fn(async () => Promise.reject(new Error(backEnd))) });
      await refused.flow.certify();
      expect(refused.deps.showError).toHaveBeenCalledWith(shown);
      expect(refused.deps.showDone).not.toHaveBeenCalled();
    }
  });

  it("imports a digital ID with its password", async () => {
    const { flow, deps, state } = setup();
    await flow.chooseP12();
    expect(deps.promptPassword).toHaveBeenCalledWith({ title: "Digital ID Password", message: 'Enter the password for "ada.p12".' });
    expect(deps.importP12Identity).toHaveBeenCalledWith(new Uint8Array([9]), "pw");
    expect(state()).toEqual({ identity: imported, identityError: null });
  });

  it("asks twice at most and then explains the file could not be read", async () => {
    const { flow, deps, state } = setup({ importP12Identity: vi.fn(async () => Promise.reject(new Error("NEEDS_PASSWORD"))) });
    await flow.chooseP12();
    expect(deps.promptPassword).toHaveBeenCalledTimes(2);
    expect(vi.mocked(deps.promptPassword).mock.calls[1][0].error).toBe("The password is incorrect. Try again.");
    expect(state().identityError).toBe("That file could not be read as a digital ID. Check that it's a .p12 or .pfx file and try again.");
  });

  it.each([
    ["That file has no private key.", "This digital ID doesn't include its private key. Export a .p12 or .pfx that includes the private key, then choose that file."],
    ["That file is not a digital ID, or it is damaged.", "That file is not a digital ID, or it is damaged."],
    ["This digital ID has a key of type EC; only digital IDs with an RSA key can sign here.",
      "This digital ID has a key of type EC; only digital IDs with an RSA key can sign here."],
    ["", "Couldn't read this digital ID. Check that it is a .p12 or .pfx file and try again."],
  ])("shows %s in the dialog as a sentence", async (backEnd, shown) => {
    const { flow, deps, state } = setup({ importP12Identity: vi.fn(async () => Promise.reject(new Error(backEnd))) });
    await flow.chooseP12();
    expect(deps.promptPassword).toHaveBeenCalledTimes(1);
    expect(state().identityError).toBe(shown);
  });

  it("changes nothing when the password prompt or the file pick is cancelled", async () => {
    for (const over of [{ promptPassword: vi.fn(async () => null) }, { pickIdFile: vi.fn(async () => null) }]) {
      const { flow, deps, state } = setup(over);
      await flow.chooseP12();
      expect(deps.importP12Identity).not.toHaveBeenCalled();
      expect(state()).toEqual({ identity: null, identityError: null });
    }
  });
});

describe("Certified PDF dialog", () => {
  const renderDialog = (identity: IdentityInfo | null, onConfirm = vi.fn(), pageCount = 3) =>
    render(<CertifyDialog identity={identity} pageCount={pageCount} onChooseP12={vi.fn()} onConfirm={onConfirm} onCancel={vi.fn()} />);

  it("shows the program's identity, its hint and its name", () => {
    renderDialog(app);
    expect(screen.getByRole("dialog", { name: "Certified PDF" })).toBeTruthy();
    expect(screen.getByText("Quorvane PDF Editor (this Mac) — self-signed, valid to 2031-12-13")).toBeTruthy();
    expect(screen.getByText(SELF_SIGNED_HINT)).toBeTruthy();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Quorvane PDF Editor (this Mac)");
  });

  it("validates the name and the page and sends the chosen options", () => {
    const onConfirm = vi.fn();
    renderDialog(app, onConfirm);
    const confirm = screen.getByRole("button", { name: "Certify and Save…" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "   " } });
    expect(screen.getByRole("alert").textContent).toBe("Enter the name to show on the signature.");
    expect(confirm.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByLabelText("Show the signature on the page"));
    fireEvent.change(screen.getByLabelText("Page"), { target: { value: "" } });
    expect(screen.getByRole("alert").textContent).toBe("Choose a page between 1 and 3.");
    fireEvent.change(screen.getByLabelText("Page"), { target: { value: "2" } });
    fireEvent.change(screen.getByLabelText("Placement"), { target: { value: "top_left" } });
    fireEvent.change(screen.getByLabelText("Reason"), { target: { value: "Approved" } });
    fireEvent.change(screen.getByLabelText("Mode"), { target: { value: "certify_form_fill" } });
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenLastCalledWith({ mode: "certify_form_fill", reason: "Approved", location: null, contact: null, name: "Ada", placement: "top_left", page: 1 });
    fireEvent.click(screen.getByLabelText("Show the signature on the page"));
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenLastCalledWith(expect.objectContaining({ placement: "invisible", page: 1 }));
  });

  it("replaces the typed name with an imported identity's and needs an identity to confirm", () => {
    const view = renderDialog(null);
    expect(screen.getByText("No signing identity available.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Certify and Save…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Typed" } });
    view.rerender(<CertifyDialog identity={imported} pageCount={3} onChooseP12={vi.fn()} onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Ada Lovelace");
    expect(screen.queryByText(SELF_SIGNED_HINT)).toBeNull();
  });
});
