// Form-field values replayed with the form API of the PDF library.

import {
  PDFCheckBox,
  PDFDropdown,
  PDFName,
  PDFOptionList,
  PDFRadioGroup,
  PDFTextField,
  defaultCheckBoxAppearanceProvider,
  defaultDropdownAppearanceProvider,
  defaultOptionListAppearanceProvider,
  defaultRadioGroupAppearanceProvider,
  defaultTextFieldAppearanceProvider,
  type PDFDocument,
} from "pdf-lib";
import { withDeclaredBorder } from "./fieldAppearance";
import type { OpOfKind } from "./ops";
import { displayedRectToUser, pageGeometry } from "./pageSpace";

// A value one field cannot take; the other fields' values can still be written.
export class FieldRefusedError extends Error {
  constructor(
    readonly field: string,
    message: string,
  ) {
    super(message);
    this.name = "FieldRefusedError";
  }
}

export function fieldTooLong(name: string, max: number): string {
  return `The field "${name}" holds at most ${max === 1 ? "1 character" : `${max} characters`}. Shorten it and try again.`;
}

export function fillField(doc: PDFDocument, op: OpOfKind<"fillField">): void {
  const form = doc.getForm();
  let field = form.getFieldMaybe(op.name);
  if (!field && op.createAt && op.value !== "") {
    const page = doc.getPage(op.createAt.page);
    const r = op.createAt.rect;
    const box = displayedRectToUser(pageGeometry(page), { x: r.x_pts, y: r.y_pts, width: r.w_pts, height: r.h_pts });
    const created = form.createTextField(op.name);
    // The keys must be present: left out, the library adds a border and a background.
    created.addToPage(page, { ...box, borderWidth: 0, borderColor: undefined, backgroundColor: undefined });
    field = created;
  }
  if (!field) return;
  const value = op.value;
  if (field instanceof PDFCheckBox) {
    if (value === true || (typeof value === "string" && value !== "")) field.check();
    else field.uncheck();
    // Drawn only when the box has no appearance for its states.
    if (field.needsAppearancesUpdate()) field.updateAppearances(withDeclaredBorder(defaultCheckBoxAppearanceProvider));
    form.markFieldAsClean(field.ref);
  } else if (field instanceof PDFTextField) {
    const text = String(value);
    const max = field.getMaxLength();
    if (max !== undefined && text.length > max) throw new FieldRefusedError(op.name, fieldTooLong(op.name, max));
    field.setText(text);
    field.updateAppearances(form.getDefaultFont(), withDeclaredBorder(defaultTextFieldAppearanceProvider));
    form.markFieldAsClean(field.ref);
  } else if (field instanceof PDFDropdown || field instanceof PDFOptionList) {
    // The choice is made by its label; the field's value is the option's
    // export value, and its appearance shows the label.
    const label = String(value);
    const option = field.acroField.getOptions().find((o) => (o.display ?? o.value).decodeText() === label);
    field.select(label);
    if (field instanceof PDFDropdown) field.updateAppearances(form.getDefaultFont(), withDeclaredBorder(defaultDropdownAppearanceProvider));
    else field.updateAppearances(form.getDefaultFont(), withDeclaredBorder(defaultOptionListAppearanceProvider));
    if (option?.display && option.value.decodeText() !== label) {
      // Set on the field itself: the library checks values against the labels.
      field.acroField.dict.set(PDFName.of("V"), option.value);
    }
    form.markFieldAsClean(field.ref);
  } else if (field instanceof PDFRadioGroup) {
    field.select(String(value));
    if (field.needsAppearancesUpdate()) field.updateAppearances(withDeclaredBorder(defaultRadioGroupAppearanceProvider, true));
    form.markFieldAsClean(field.ref);
  }
}
