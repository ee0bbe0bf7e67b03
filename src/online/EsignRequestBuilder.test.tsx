import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { FormField } from "../bridge/types";
import { apiError } from "../testing/fakeStowbox";
import { EsignRequestBuilder, type EsignRequestBuilderProps } from "./EsignRequestBuilder";
import { DocumentLibrary, LibraryRegistry } from "./library";
import type { ServiceRequest } from "./servicePort";

afterEach(cleanup);

const LETTER = { width: 612, height: 792 };
const PDF = new Uint8Array([37, 80, 68, 70, 45]);

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function openBuilder(over: Partial<EsignRequestBuilderProps> = {}) {
  const registry = new LibraryRegistry(new DocumentLibrary(memoryStorage()));
  const props: EsignRequestBuilderProps = {
    title: "Lease",
    pages: [LETTER, { width: 792, height: 612 }, undefined],
    renderPage: vi.fn(async (i: number) => `blob:page-${i}`),
    releasePageImage: vi.fn(),
    getFormFields: vi.fn(async () => []),
    port: { docFetch: vi.fn(async () => ({ envelopeId: "env-9" })), docFetchBytes: vi.fn() },
    registry,
    sendTarget: vi.fn(async () => ({ documentId: 7, title: "Lease", bytes: PDF, path: "/docs/Lease.pdf" })),
    signedIn: true,
    onSignIn: vi.fn(),
    onSessionExpired: vi.fn(),
    onSeePlans: vi.fn(),
    onSent: vi.fn(),
    onClose: vi.fn(),
    log: vi.fn(),
    ...over,
  };
  const view = render(<EsignRequestBuilder {...props} />);
  return { props, registry, ...view };
}

const button = (name: string) => screen.getByRole("button", { name });

function addRecipient(name: string, email: string, role: "signer" | "cc" = "signer") {
  fireEvent.click(button("Add recipient"));
  const names = screen.getAllByRole("textbox", { name: "Recipient name" });
  const emails = screen.getAllByRole("textbox", { name: "Recipient email" });
  fireEvent.change(names[names.length - 1], { target: { value: name } });
  fireEvent.change(emails[emails.length - 1], { target: { value: email } });
  if (role === "cc") {
    const roles = screen.getAllByRole("combobox", { name: "Role" });
    fireEvent.change(roles[roles.length - 1], { target: { value: "cc" } });
  }
}

async function toPlaceFields() {
  fireEvent.click(button("Specify where to sign"));
  await act(async () => {});
}

function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

const page = (n: number) => screen.getByRole("group", { name: `Page ${n}` });
const field = (container: HTMLElement, id: string) => container.querySelector<HTMLElement>(`[data-field-id="${id}"]`);
const box = (el: HTMLElement | null) => el && [el.style.left, el.style.top, el.style.width, el.style.height];

describe("adding recipients", () => {
  it("goes on only with a signer and every recipient named with a valid address", () => {
    openBuilder();
    expect(screen.getByText("Sending: Lease")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Request e-signatures" })).toBeTruthy();
    const next = button("Specify where to sign") as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    addRecipient("Ann", "ann@example.com");
    expect(next.disabled).toBe(false);
    addRecipient("", "bob@example.com");
    expect(next.disabled).toBe(true);
    fireEvent.change(screen.getAllByRole("textbox", { name: "Recipient name" })[1], { target: { value: "Bob" } });
    fireEvent.change(screen.getAllByRole("combobox", { name: "Role" })[0], { target: { value: "cc" } });
    expect(next.disabled).toBe(false);
    fireEvent.change(screen.getAllByRole("combobox", { name: "Role" })[1], { target: { value: "cc" } });
    expect(next.disabled).toBe(true);
  });

  it.each([
    ["Recipient name", "  ", "Enter a name."],
    ["Recipient email", "ann@example", "Enter a valid email address."],
    ["Recipient email", "ann@@example.com", "Enter a valid email address."],
  ])("shows the %s error for %j once the field is left", (label, value, error) => {
    openBuilder();
    fireEvent.click(button("Add recipient"));
    const input = screen.getByRole("textbox", { name: label });
    fireEvent.change(input, { target: { value } });
    expect(screen.queryByText(error)).toBeNull();
    fireEvent.blur(input);
    expect(screen.getByText(error)).toBeTruthy();
  });

  it("offers the order check box and moves with two signers; focus follows the moved recipient", () => {
    openBuilder();
    addRecipient("Ann", "ann@example.com");
    expect(screen.queryByRole("checkbox", { name: /Complete in order/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Move up" })).toBeNull();
    addRecipient("Bob", "bob@example.com");
    const order = screen.getByRole("checkbox", { name: /Complete in order/ }) as HTMLInputElement;
    expect(order.checked).toBe(true);
    expect(document.body.textContent).toContain("Signers are invited one at a time, in the order listed. Unchecked, everyone is invited at once.");
    fireEvent.click(screen.getAllByRole("button", { name: "Move up" })[1]);
    expect(screen.getAllByRole<HTMLInputElement>("textbox", { name: "Recipient name" }).map((i) => i.value)).toEqual(["Bob", "Ann"]);
    // Bob is first now, so his Move up is disabled and the focus is on his Move down.
    expect(document.activeElement).toBe(screen.getAllByRole("button", { name: "Move down" })[0]);
    fireEvent.click(order);
    expect(screen.queryByRole("button", { name: "Move up" })).toBeNull();
  });

  it("removes a recipient", () => {
    openBuilder();
    addRecipient("Ann", "ann@example.com");
    addRecipient("Bob", "bob@example.com");
    fireEvent.click(screen.getAllByRole("button", { name: "Remove recipient" })[0]);
    expect(screen.getAllByRole<HTMLInputElement>("textbox", { name: "Recipient name" }).map((i) => i.value)).toEqual(["Bob"]);
  });
});

describe("closing", () => {
  it.each<[string, () => void]>([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the close button", () => fireEvent.click(button("Close"))],
    ["Cancel", () => fireEvent.click(button("Cancel"))],
  ])("%s closes at once with nothing entered, and asks first with something entered", (_label, closeIt) => {
    const { props } = openBuilder();
    closeIt();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByRole("textbox", { name: "Message (optional)" }), { target: { value: "Hi" } });
    closeIt();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Discard this request?")).toBeTruthy();
    fireEvent.click(button("Keep working"));
    expect(screen.queryByText("Discard this request?")).toBeNull();
    closeIt();
    fireEvent.click(button("Discard"));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it("starts with the title as subject, cut to 500 characters, and the message placeholder", () => {
    openBuilder({ title: "T".repeat(600) });
    expect((screen.getByRole("textbox", { name: "Request title" }) as HTMLInputElement).value).toBe("T".repeat(500));
    expect(screen.getByRole("textbox", { name: "Message (optional)" }).getAttribute("placeholder")).toBe("Please review and sign this document.");
  });
});

describe("page images", () => {
  it("sizes pages by aspect, renders those near the view once at 1360 pixels, and releases them on close", async () => {
    const { props, container, unmount } = openBuilder();
    addRecipient("Ann", "ann@example.com");
    await toPlaceFields();
    expect([1, 2, 3].map((n) => page(n).style.height)).toEqual(["880px", "525px", "880px"]);
    expect(page(1).style.width).toBe("680px");
    expect(vi.mocked(props.renderPage).mock.calls).toEqual([[0, 1360]]);
    const pages = container.querySelector(".esign-pages") as HTMLElement;
    Object.defineProperty(pages, "clientHeight", { configurable: true, value: 400 });
    fireEvent(window, new Event("resize"));
    expect(vi.mocked(props.renderPage).mock.calls).toEqual([[0, 1360], [1, 1360]]);
    pages.scrollTop = 900;
    fireEvent.scroll(pages);
    fireEvent.scroll(pages);
    await act(async () => {});
    expect(vi.mocked(props.renderPage).mock.calls).toEqual([[0, 1360], [1, 1360], [2, 1360]]);
    expect(page(1).querySelector("img")?.getAttribute("src")).toBe("blob:page-0");
    // Going back and forth keeps the images.
    fireEvent.click(button("Back"));
    await toPlaceFields();
    expect(props.renderPage).toHaveBeenCalledTimes(3);
    unmount();
    expect(vi.mocked(props.releasePageImage!).mock.calls.sort()).toEqual([["blob:page-0"], ["blob:page-1"], ["blob:page-2"]]);
  });

  it("releases an image that arrives after the builder closed, and logs a failed render", async () => {
    const late = deferred<string>();
    const { props, unmount } = openBuilder({
      pages: [LETTER, LETTER],
      renderPage: vi.fn((i: number) => (i === 0 ? late.promise : Promise.reject(new Error("gone")))),
    });
    addRecipient("Ann", "ann@example.com");
    await toPlaceFields();
    const pages = document.querySelector(".esign-pages") as HTMLElement;
    pages.scrollTop = 400;
    fireEvent.scroll(pages);
    await act(async () => {});
    expect(props.log).toHaveBeenCalledWith("esign builder page render failed", new Error("gone"));
    unmount();
    await act(async () => late.resolve("blob:late"));
    expect(props.releasePageImage).toHaveBeenCalledWith("blob:late");
  });
});

describe("placing fields", () => {
  async function placing(over: Partial<EsignRequestBuilderProps> = {}) {
    const view = openBuilder(over);
    addRecipient("Ann", "ann@example.com");
    addRecipient("Bob", "bob@example.com");
    await toPlaceFields();
    return view;
  }

  it.each<[string, number, number, string[]]>([
    ["Signature", 340, 440, ["39%", "47.5%", "22%", "5%"]],
    ["Initials", 0, 0, ["0%", "0%", "8%", "5%"]],
    ["Checkbox", 680, 880, ["97%", "97.7%", "3%", "2.3%"]],
    ["Date", 680, 440, ["88%", "48%", "12%", "4%"]],
  ])("a click places a %s field centred on it with its default size, inside the page", async (type, x, y, expected) => {
    const { container } = await placing();
    fireEvent.click(button(type));
    expect(document.body.textContent).toContain(
      `Click anywhere on a page to place a ${type === "Initials" ? "initial" : type.toLowerCase()} field. Drag to move; drag the corner to resize.`,
    );
    fireEvent.click(page(1), { clientX: x, clientY: y });
    expect(box(field(container, "f-1"))).toEqual(expected);
    expect(field(container, "f-1")?.textContent).toContain(type);
    expect(screen.getByText("1 field placed")).toBeTruthy();
  });

  it("places on the clicked page for the chosen recipient, else the first signer", async () => {
    const { container } = await placing();
    expect(screen.getByRole("button", { name: "Ann", pressed: true })).toBeTruthy();
    fireEvent.click(page(2), { clientX: 100, clientY: 100 });
    fireEvent.click(button("Bob"));
    fireEvent.click(page(3), { clientX: 100, clientY: 100 });
    expect(field(container, "f-1")?.className).toContain("esign-recipient-c0");
    expect(field(container, "f-2")?.className).toContain("esign-recipient-c1");
    expect(page(2).contains(field(container, "f-1"))).toBe(true);
    expect(page(3).contains(field(container, "f-2"))).toBe(true);
    expect(screen.getByText("2 fields placed")).toBeTruthy();
  });

  // A drag's closing click is sent to the page, the worst case; a press without a drag clicks the field.
  it.each<[string, string, number, number, string[]]>([
    ["a drag past the right edge stops at the edge", ".esign-field", 1000, 0, ["78%", "47.5%", "22%", "5%"]],
    ["a drag moves by the pointer's percent of the page", ".esign-field", -68, 88, ["29%", "57.5%", "22%", "5%"]],
    ["a corner drag resizes", ".esign-field-resize", 68, 44, ["39%", "47.5%", "32%", "10%"]],
    ["a corner drag stops at 1 percent", ".esign-field-resize", -1000, -1000, ["39%", "47.5%", "1%", "1%"]],
    ["a movement of 0.2 percent is not a drag", ".esign-field", 1, 0.3, ["39%", "47.5%", "22%", "5%"]],
  ])("%s, and places nothing", async (_label, handle, dx, dy, expected) => {
    const { container } = await placing();
    fireEvent.click(page(1), { clientX: 340, clientY: 440 });
    const grip = field(container, "f-1")!.matches(handle) ? field(container, "f-1")! : field(container, "f-1")!.querySelector<HTMLElement>(handle)!;
    fireEvent.mouseDown(grip, { clientX: 340, clientY: 440, button: 0 });
    fireEvent.mouseMove(window, { clientX: 340 + dx / 2, clientY: 440 + dy / 2 });
    fireEvent.mouseMove(window, { clientX: 340 + dx, clientY: 440 + dy });
    fireEvent.mouseUp(window, { clientX: 340 + dx, clientY: 440 + dy });
    fireEvent.click(dx === 1 ? grip : page(1), { clientX: 340 + dx, clientY: 440 + dy });
    expect(box(field(container, "f-1"))).toEqual(expected);
    expect(screen.getByText("1 field placed")).toBeTruthy();
    // The next plain click places again.
    fireEvent.click(page(1), { clientX: 100, clientY: 100 });
    expect(screen.getByText("2 fields placed")).toBeTruthy();
  });

  it("shows a selected field's toolbar to reassign or delete it", async () => {
    const { container } = await placing();
    fireEvent.click(page(1), { clientX: 340, clientY: 440 });
    fireEvent.mouseDown(field(container, "f-1")!, { clientX: 340, clientY: 440, button: 0 });
    fireEvent.mouseUp(window);
    const toolbar = screen.getByRole("toolbar", { name: "Selected field" });
    const who = within(toolbar).getByRole("combobox", { name: "Assigned recipient" }) as HTMLSelectElement;
    expect(within(toolbar).getByText("Signature")).toBeTruthy();
    expect([...who.options].map((o) => o.text)).toEqual(["Unassigned", "Ann", "Bob"]);
    expect(who.value).toBe("r-1");
    fireEvent.change(who, { target: { value: "" } });
    expect(field(container, "f-1")?.className).toContain("esign-recipient-unassigned");
    fireEvent.click(within(toolbar).getByRole("button", { name: "Delete field" }));
    expect(field(container, "f-1")).toBeNull();
    expect(screen.getByText("0 fields placed")).toBeTruthy();
  });

  const formFields: FormField[] = [
    { name: "Signature of tenant", kind: "text", page: 0, rect: { x_pts: 61.2, y_pts: 79.2, w_pts: 122.4, h_pts: 39.6 }, value: "", options: [] },
    { name: "Full Name", kind: "text", page: 2, rect: { x_pts: 0, y_pts: 0, w_pts: 61.2, h_pts: 39.6 }, value: "", options: [] },
  ] as FormField[];

  it("offers the document's form fields once, placed for the current recipient and renumbered", async () => {
    const { props, container } = await placing({ pages: [LETTER, LETTER, LETTER], getFormFields: vi.fn(async () => formFields) });
    fireEvent.click(page(1), { clientX: 340, clientY: 440 });
    fireEvent.click(button("Bob"));
    fireEvent.click(button("Place 2 detected fields"));
    expect(screen.queryByRole("button", { name: /detected field/ })).toBeNull();
    expect(box(field(container, "f-2"))).toEqual(["10%", "10%", "20%", "5%"]);
    expect(field(container, "f-2")?.textContent).toContain("Signature");
    expect(field(container, "f-3")?.textContent).toContain("Name");
    expect(page(3).contains(field(container, "f-3"))).toBe(true);
    expect(field(container, "f-3")?.className).toContain("esign-recipient-c1");
    fireEvent.click(button("Back"));
    await toPlaceFields();
    expect(props.getFormFields).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("button", { name: /detected field/ })).toBeNull();
  });

  it("offers no suggestions when the form fields cannot be read", async () => {
    await placing({ getFormFields: vi.fn(async () => Promise.reject(new Error("no"))) });
    expect(screen.queryByRole("button", { name: /detected field/ })).toBeNull();
  });
});

describe("the send step", () => {
  async function toSend(setup: () => void, over: Partial<EsignRequestBuilderProps> = {}) {
    const view = openBuilder(over);
    setup();
    await toPlaceFields();
    fireEvent.click(page(1), { clientX: 340, clientY: 440 });
    fireEvent.click(button("Review & send"));
    return view;
  }
  const summary = () => [...document.querySelectorAll(".esign-summary li")].map((li) => li.textContent);
  const problems = () => [...document.querySelectorAll(".esign-problems li")].map((li) => li.textContent);

  it.each<[string, () => void, string[]]>([
    ["a signer and a cc", () => (addRecipient("Ann", "ann@example.com"), addRecipient("Cy", "cy@example.com", "cc")), ["Lease", "1 signer, 1 cc", "1 placed field", "Subject: Lease"]],
    [
      "two signers in order",
      () => (addRecipient("Ann", "ann@example.com"), addRecipient("", "bob@example.com"), fireEvent.change(screen.getAllByRole("textbox", { name: "Recipient name" })[1], { target: { value: "Bob" } })),
      ["Lease", "2 signers", "Signs in order: Ann, then Bob", "1 placed field", "Subject: Lease"],
    ],
    [
      "two signers at once, no subject",
      () => (
        addRecipient("Ann", "ann@example.com"),
        addRecipient("Bob", "bob@example.com"),
        fireEvent.click(screen.getByRole("checkbox", { name: /Complete in order/ })),
        fireEvent.change(screen.getByRole("textbox", { name: "Request title" }), { target: { value: " " } })
      ),
      ["Lease", "2 signers", "All signers are invited at once.", "1 placed field"],
    ],
  ])("sums up %s", async (_label, setup, lines) => {
    await toSend(setup);
    expect(screen.getByText("Ready to send")).toBeTruthy();
    expect(summary()).toEqual(lines);
    expect(problems()).toEqual([]);
  });

  it.each<[string, string | null, string]>([
    ["a signature field left unassigned", "", "Every signature and initials field needs an assigned signer."],
    ["a signature field given to a cc", "r-2", "Every signature and initials field needs an assigned signer."],
  ])("blocks sending for %s", async (_label, assign, message) => {
    const { container } = await toSend(() => (addRecipient("Ann", "ann@example.com"), addRecipient("Cy", "cy@example.com", "cc")));
    fireEvent.click(button("Back"));
    fireEvent.mouseDown(field(container, "f-1")!, { clientX: 340, clientY: 440, button: 0 });
    fireEvent.mouseUp(window);
    fireEvent.change(screen.getByRole("combobox", { name: "Assigned recipient" }), { target: { value: assign } });
    fireEvent.click(button("Review & send"));
    expect(problems()).toEqual([message]);
    expect((button("Send") as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks for an unassigned text field's recipient once", async () => {
    const { container } = await toSend(() => addRecipient("Ann", "ann@example.com"));
    fireEvent.click(button("Back"));
    fireEvent.click(button("Text"));
    for (const id of ["f-2", "f-3"]) {
      fireEvent.click(page(1), { clientX: 100, clientY: id === "f-2" ? 100 : 300 });
      fireEvent.mouseDown(field(container, id)!, { button: 0 });
      fireEvent.mouseUp(window);
      fireEvent.change(screen.getByRole("combobox", { name: "Assigned recipient" }), { target: { value: "" } });
    }
    fireEvent.click(button("Review & send"));
    expect(problems()).toEqual(["Every placed field needs an assigned recipient."]);
  });

  it("asks a signed-out user to sign in", async () => {
    const { props } = await toSend(() => addRecipient("Ann", "ann@example.com"), { signedIn: false });
    expect(document.body.textContent).toContain(
      "Your request is ready. Sign in (or create a free account) to send it — everything you prepared stays right here.",
    );
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    fireEvent.click(button("Sign in to send"));
    expect(props.onSignIn).toHaveBeenCalled();
  });

  it("sends the request, records it in the library, and hands back the notice", async () => {
    const answer = deferred<unknown>();
    const docFetch = vi.fn((_path: string, _options?: ServiceRequest) => answer.promise);
    const { props, registry } = await toSend(
      () => (
        addRecipient("Cy", "cy@example.com", "cc"),
        addRecipient("Ann", "ann@example.com"),
        addRecipient("Bob", "bob@example.com"),
        fireEvent.click(screen.getByRole("checkbox", { name: /Complete in order/ })),
        fireEvent.change(screen.getByRole("textbox", { name: "Message (optional)" }), { target: { value: "  Please sign  " } })
      ),
      { port: { docFetch, docFetchBytes: vi.fn() } },
    );
    fireEvent.click(button("Send"));
    await act(async () => {});
    expect((button("Sending…") as HTMLButtonElement).disabled).toBe(true);
    const [path, options] = docFetch.mock.calls[0];
    expect([path, options?.method, options?.expectAuth]).toEqual(["/v1/esign/envelopes", "POST", true]);
    const form = options?.body as FormData;
    const file = form.get("file") as File;
    expect([file.name, file.type, [...(await blobBytes(file))]]).toEqual(["Lease.pdf", "application/pdf", [...PDF]]);
    const payload = JSON.parse(form.get("payload") as string);
    expect(payload.recipients.map((r: { localId: string; role: string }) => `${r.localId}:${r.role}`)).toEqual(["r-2:signer", "r-3:signer", "r-1:cc"]);
    expect(payload).toMatchObject({ message: "Please sign", subject: "Lease", routingOrder: "parallel" });
    expect(payload.fields).toEqual([
      { id: "f-1", type: "signature", page: 1, xPct: 39, yPct: 47.5, widthPct: 22, heightPct: 5, recipientId: "r-2", required: true },
    ]);
    await act(async () => answer.resolve({ envelopeId: "env-9" }));
    expect(props.onSent).toHaveBeenCalledWith("Lease was sent for signature.");
    expect(registry.library.read()).toMatchObject([{ title: "Lease", source: "esign", path: "/docs/Lease.pdf", envelopeId: "env-9" }]);
  });

  it("sends one signer's request without a routing order", async () => {
    const docFetch = vi.fn(async (_path: string, _options?: ServiceRequest): Promise<unknown> => ({ envelopeId: "e" }));
    await toSend(() => addRecipient("Ann", "ann@example.com"), { port: { docFetch, docFetchBytes: vi.fn() } });
    await act(async () => fireEvent.click(button("Send")));
    const payload = JSON.parse((docFetch.mock.calls[0][1]?.body as FormData).get("payload") as string);
    expect(Object.keys(payload).sort()).toEqual(["fields", "recipients", "subject"]);
  });

  it.each<[string, unknown, string, boolean]>([
    ["an expired sign-in", apiError("unauthorized", 401), "Your sign-in expired. Sign in again, then hit Send — everything you prepared is still here.", true],
    ["an unreachable service", apiError("unavailable", 503), "Quorvane's e-sign service isn't reachable right now. Your request is still prepared — try again in a moment.", false],
    ["an unknown failure", new Error("socket hang up"), "Couldn't send the signature request. Please try again.", false],
  ])("keeps the draft after %s", async (_label, error, message, revalidates) => {
    const { props } = await toSend(() => addRecipient("Ann", "ann@example.com"), {
      port: { docFetch: vi.fn(async () => Promise.reject(error)), docFetchBytes: vi.fn() },
    });
    await act(async () => fireEvent.click(button("Send")));
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(props.onSessionExpired).toHaveBeenCalledTimes(revalidates ? 1 : 0);
    expect(props.onSent).not.toHaveBeenCalled();
    expect(summary()).toContain("1 placed field");
    expect((button("Send") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the plan card on 403 and sends again after the upgrade", async () => {
    const docFetch = vi.fn().mockRejectedValueOnce(apiError("http", 403)).mockResolvedValueOnce({ envelopeId: "env-2" });
    const { props } = await toSend(() => addRecipient("Ann", "ann@example.com"), { port: { docFetch, docFetchBytes: vi.fn() } });
    await act(async () => fireEvent.click(button("Send")));
    expect(screen.getByRole("alert").textContent).toContain(
      "Sending e-signature requests is part of the Quorvane plan. Upgrade to send this request — it stays prepared while you do.",
    );
    fireEvent.click(button("See plans"));
    expect(props.onSeePlans).toHaveBeenCalled();
    await act(async () => fireEvent.click(button("I've upgraded — send now")));
    expect(docFetch).toHaveBeenCalledTimes(2);
    expect(props.onSent).toHaveBeenCalledWith("Lease was sent for signature.");
  });

  it("drops an answer that arrives after the builder closed, still recording the envelope sent", async () => {
    const answer = deferred<unknown>();
    const { props, registry, unmount } = await toSend(() => addRecipient("Ann", "ann@example.com"), {
      port: { docFetch: vi.fn(() => answer.promise), docFetchBytes: vi.fn() },
    });
    fireEvent.click(button("Send"));
    await act(async () => {});
    unmount();
    await act(async () => answer.resolve({ envelopeId: "late" }));
    expect(props.onSent).not.toHaveBeenCalled();
    expect(registry.library.read()).toMatchObject([{ envelopeId: "late" }]);
  });
});
