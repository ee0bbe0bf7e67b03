import { describe, expect, it } from "vitest";
import type { FormField } from "../bridge/types";
import {
  addDetectedFields,
  addRecipient,
  assignField,
  canMove,
  clampField,
  detectedChipText,
  draftHasInput,
  recipientFieldError,
  recipientLabel,
  detectedFields,
  detectedFieldType,
  isDrag,
  moveField,
  moveRecipient,
  newDraft,
  pageDisplayHeight,
  pageNearView,
  placeField,
  placingFor,
  recipientColorClass,
  recipientsComplete,
  removeRecipient,
  requestFromDraft,
  resizeField,
  sendSummary,
  updateRecipient,
  validationMessages,
  type Draft,
} from "./esignDraft";

function withRecipients(...people: [name: string, email: string, role?: "signer" | "cc"][]): Draft {
  let d = newDraft("Lease");
  for (const [name, email, role] of people) {
    d = addRecipient(d);
    d = updateRecipient(d, d.recipients.at(-1)!.localId, { name, email, role: role ?? "signer" });
  }
  return d;
}

describe("recipients", () => {
  it("numbers a new recipient one past the largest id in use", () => {
    let d = withRecipients(["A", "a@x.io"], ["B", "b@x.io"], ["C", "c@x.io"]);
    d = removeRecipient(d, "r-2");
    expect(addRecipient(d).recipients.map((r) => r.localId)).toEqual(["r-1", "r-3", "r-4"]);
  });

  it("gives seven recipients the colours 0–5 then 0, and refills a freed colour first", () => {
    let d = newDraft("x");
    for (let i = 0; i < 7; i++) d = addRecipient(d);
    expect(d.recipients.map((r) => r.colorIndex)).toEqual([0, 1, 2, 3, 4, 5, 0]);
    d = addRecipient(removeRecipient(d, "r-4"));
    expect(d.recipients.at(-1)!.colorIndex).toBe(3);
    expect(recipientColorClass(d.recipients[0])).toBe("esign-recipient-c0");
    expect(recipientColorClass(undefined)).toBe("esign-recipient-unassigned");
  });

  it("starts a new recipient as a blank signer and cuts names to 255 characters", () => {
    const d = updateRecipient(addRecipient(newDraft("T".repeat(600))), "r-1", { name: "n".repeat(300) });
    expect(d.recipients[0]).toMatchObject({ email: "", role: "signer" });
    expect(d.recipients[0].name).toHaveLength(255);
    expect(d.subject).toHaveLength(500);
  });

  it("moves recipients only in sequential order with two signers, within the list", () => {
    const d = withRecipients(["A", "a@x.io"], ["B", "b@x.io"], ["C", "c@x.io", "cc"]);
    expect(moveRecipient(d, "r-2", -1).recipients.map((r) => r.localId)).toEqual(["r-2", "r-1", "r-3"]);
    expect([canMove(d, "r-1", -1), canMove(d, "r-3", 1), canMove(d, "r-3", -1)]).toEqual([false, false, true]);
    expect(canMove({ ...d, routingOrder: "parallel" }, "r-2", -1)).toBe(false);
    const oneSigner = withRecipients(["A", "a@x.io"], ["C", "c@x.io", "cc"]);
    expect(moveRecipient(oneSigner, "r-2", -1)).toBe(oneSigner);
  });

  it("needs a signer and every recipient named with a valid address to go on", () => {
    expect(recipientsComplete(withRecipients(["A", "a@x.io"]))).toBe(true);
    expect(recipientsComplete(withRecipients(["A", "a@x.io", "cc"]))).toBe(false);
    expect(recipientsComplete(withRecipients(["A", "a@x.io"], [" ", "b@x.io"]))).toBe(false);
    expect(recipientsComplete(withRecipients(["A", "a@x"]))).toBe(false);
  });
});

describe("fields", () => {
  const signed = withRecipients(["A", "a@x.io"], ["B", "b@x.io"]);

  it("places a field centred on the click with its default size, numbered, for the recipient", () => {
    const d = placeField(placeField(signed, { pageIndex: 1, xPct: 50, yPct: 50 }, "signature", "r-2"), { pageIndex: 0, xPct: 10, yPct: 10 }, "date", null);
    expect(d.fields).toEqual([
      { id: "f-1", type: "signature", page: 2, xPct: 39, yPct: 47.5, widthPct: 22, heightPct: 5, recipientId: "r-2", required: true },
      { id: "f-2", type: "date", page: 1, xPct: 4, yPct: 8, widthPct: 12, heightPct: 4, recipientId: null, required: true },
    ]);
  });

  it.each([
    ["dropped at the right edge", { xPct: 95, yPct: 10, widthPct: 22, heightPct: 5 }, { xPct: 78, yPct: 10, widthPct: 22, heightPct: 5 }],
    ["dropped past the top left", { xPct: -5, yPct: -1, widthPct: 8, heightPct: 5 }, { xPct: 0, yPct: 0, widthPct: 8, heightPct: 5 }],
    ["shrunk below one percent", { xPct: 10, yPct: 10, widthPct: 0.2, heightPct: -3 }, { xPct: 10, yPct: 10, widthPct: 1, heightPct: 1 }],
    ["grown past the page", { xPct: 10, yPct: 10, widthPct: 130, heightPct: 100 }, { xPct: 0, yPct: 0, widthPct: 100, heightPct: 100 }],
  ])("clamps a field %s", (_label, f, expected) => {
    expect(clampField(f)).toEqual(expected);
  });

  it("keeps moves and resizes inside the page", () => {
    let d = placeField(signed, { pageIndex: 0, xPct: 50, yPct: 50 }, "text", "r-1");
    d = moveField(d, "f-1", 200, 0);
    expect(d.fields[0]).toMatchObject({ xPct: 80, yPct: 48 });
    d = resizeField(d, "f-1", -50, -50);
    expect(d.fields[0]).toMatchObject({ widthPct: 1, heightPct: 1 });
  });

  it("counts a movement of more than 0.2 percent as a drag", () => {
    expect([isDrag(0.1, 0.1), isDrag(0.1, -0.11), isDrag(0.2, 0)]).toEqual([false, true, false]);
  });

  it("places for the chosen recipient while it exists, else the first signer", () => {
    const d = withRecipients(["C", "c@x.io", "cc"], ["A", "a@x.io"]);
    expect([placingFor(d, "r-1"), placingFor(d, "r-9"), placingFor(d, null), placingFor(newDraft("x"), null)]).toEqual(["r-1", "r-2", "r-2", null]);
  });
});

describe("detected fields", () => {
  it.each<[string, FormField["kind"], string]>([
    ["Signature of tenant", "text", "signature"],
    ["Full Name", "text", "name"],
    ["Initials/Date", "text", "initial"],
    ["DateSigned", "text", "date"],
    ["tenantSignature", "text", "signature"],
    ["Sign here", "text", "signature"],
    ["Designer", "text", "text"],
    ["Update notes", "text", "text"],
    ["E-mail address", "text", "email"],
    ["email2", "text", "email"],
    ["Filename", "text", "text"],
    ["Agree", "checkbox", "checkbox"],
    ["Name", "checkbox", "name"],
  ])("%s (%s) becomes %s", (name, kind, type) => {
    expect(detectedFieldType(name, kind)).toBe(type);
  });

  const ff = (name: string, page: number, x: number): FormField => ({
    name,
    kind: "text",
    page,
    rect: { x_pts: x, y_pts: 79.2, w_pts: 122.4, h_pts: 39.6 },
    value: "",
    options: [],
  });

  it("turns fields on pages of known size into unassigned suggestions, then adds them renumbered", () => {
    const sizes = [{ width: 612, height: 792 }, { width: 0, height: 792 }];
    const found = detectedFields([ff("Signature", 0, 61.2), ff("Date", 1, 0), ff("Name", 5, 0), ff("Text1", 0, 550.8)], (i) => sizes[i]);
    expect(found).toEqual([
      { id: "detected-1", type: "signature", page: 1, xPct: 10, yPct: 10, widthPct: 20, heightPct: 5, recipientId: null, required: false },
      // Hanging off the right edge: pulled back inside.
      { id: "detected-2", type: "text", page: 1, xPct: 80, yPct: 10, widthPct: 20, heightPct: 5, recipientId: null, required: false },
    ]);
    const start = placeField(withRecipients(["A", "a@x.io"]), { pageIndex: 0, xPct: 50, yPct: 50 }, "text", "r-1");
    const d = addDetectedFields(start, found, "r-1");
    expect(d.fields.map((f) => [f.id, f.recipientId, f.required])).toEqual([
      ["f-1", "r-1", true],
      ["f-2", "r-1", false],
      ["f-3", "r-1", false],
    ]);
  });
});

describe("validation and the request sent", () => {
  it("after the only signer is removed, asks for a signer and for the signature field's signer", () => {
    let d = placeField(withRecipients(["A", "a@x.io"]), { pageIndex: 0, xPct: 50, yPct: 50 }, "signature", "r-1");
    d = removeRecipient(d, "r-1");
    expect(d.fields[0].recipientId).toBeNull();
    expect(validationMessages(d)).toEqual(["Add at least one signer.", "Every signature and initials field needs an assigned signer."]);
  });

  it("lists each kind of problem once", () => {
    let d = withRecipients(["A", "a@x.io"], ["B", "bad"], ["C", "c@x.io", "cc"]);
    for (const [type, who] of [["initial", "r-3"], ["signature", null], ["text", null], ["date", null], ["name", "r-9"]] as const) {
      d = placeField(d, { pageIndex: 0, xPct: 50, yPct: 50 }, type, who);
    }
    expect(validationMessages(d)).toEqual([
      '"bad" is not a valid email address.',
      "A field is assigned to a recipient that no longer exists.",
      "Every signature and initials field needs an assigned signer.",
      "Every placed field needs an assigned recipient.",
    ]);
    expect(validationMessages(assignField(withRecipients(["A", "a@x.io"]), "none", null))).toEqual([]);
  });

  it.each<[string, Draft["routingOrder"], number, string | undefined]>([
    ["two signers unchecked", "parallel", 2, "parallel"],
    ["two signers in order", "sequential", 2, undefined],
    ["one signer unchecked", "parallel", 1, undefined],
  ])("routing order with %s", (_label, order, n, sent) => {
    const people: [string, string][] = [["A", "a@x.io"], ["B", "b@x.io"]];
    const d = { ...withRecipients(...people.slice(0, n)), routingOrder: order };
    expect(requestFromDraft(d, new Uint8Array(), "T").routingOrder).toBe(sent);
  });

  it("sends signers first with only their four fields, and trimmed texts", () => {
    const d = { ...withRecipients(["C", "c@x.io", "cc"], ["A", "a@x.io"]), subject: "  ", message: " Please " };
    const req = requestFromDraft(d, new Uint8Array([1]), "Lease");
    expect(req.recipients).toEqual([
      { localId: "r-2", name: "A", email: "a@x.io", role: "signer" },
      { localId: "r-1", name: "C", email: "c@x.io", role: "cc" },
    ]);
    expect([req.subject, req.message]).toEqual([undefined, "Please"]);
  });

  it.each<[string, Draft, string[]]>([
    ["one signer, nothing placed", withRecipients(["A", "a@x.io"]), ["1 signer", "No placed fields — recipients choose where to sign.", "Subject: Lease"]],
    [
      "signers in order with a cc and a field",
      placeField(withRecipients(["Ann", "a@x.io"], ["", "b@x.io"], ["C", "c@x.io", "cc"]), { pageIndex: 0, xPct: 5, yPct: 5 }, "text", "r-1"),
      ["2 signers, 1 cc", "Signs in order: Ann, then b@x.io", "1 placed field", "Subject: Lease"],
    ],
    [
      "signers at once",
      { ...withRecipients(["A", "a@x.io"], ["B", "b@x.io"]), routingOrder: "parallel", subject: "" },
      ["2 signers", "All signers are invited at once.", "No placed fields — recipients choose where to sign."],
    ],
  ])("summary: %s", (_label, d, lines) => {
    expect(sendSummary(d)).toEqual(lines);
  });
});

describe("page images", () => {
  it("sizes pages 680 wide by their aspect, Letter when unknown, and renders near the view", () => {
    expect([pageDisplayHeight({ width: 612, height: 792 }), pageDisplayHeight({ width: 842, height: 595 }), pageDisplayHeight(undefined)]).toEqual([880, 481, 880]);
    expect([pageNearView(2000, 880, 0, 1000), pageNearView(1601, 880, 0, 1000), pageNearView(-1500, 880, 0, 1000)]).toEqual([false, false, false]);
    expect([pageNearView(1600, 880, 0, 1000), pageNearView(-1480, 880, 0, 1000)]).toEqual([true, true]);
  });
});

describe("builder texts", () => {
  it("words the detected-fields chip, the rail's names and the field errors", () => {
    expect([detectedChipText(1), detectedChipText(3)]).toEqual(["Place 1 detected field", "Place 3 detected fields"]);
    const [named, unnamed] = withRecipients(["Ann", "a@x.io"], [" ", "b@x.io"]).recipients;
    expect([recipientLabel(named), recipientLabel(unnamed)]).toEqual(["Ann", "b@x.io"]);
    expect([recipientFieldError("name", " "), recipientFieldError("name", "A"), recipientFieldError("email", "a@b"), recipientFieldError("email", "a@b.c")]).toEqual([
      "Enter a name.",
      null,
      "Enter a valid email address.",
      null,
    ]);
  });

  it.each<[string, (d: Draft) => Draft, boolean]>([
    ["a fresh draft", (d) => d, false],
    ["a recipient", (d) => addRecipient(d), true],
    ["a message", (d) => ({ ...d, message: "hi" }), true],
    ["a changed subject", (d) => ({ ...d, subject: "Other" }), true],
    ["a blank message", (d) => ({ ...d, message: "  " }), false],
  ])("closing with %s asks first: %s", (_label, change, asks) => {
    expect(draftHasInput(change(newDraft("Lease")), "Lease")).toBe(asks);
  });
});
