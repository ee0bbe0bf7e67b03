// Form-field values replayed with the form API of the PDF library.

import { PDFCheckBox, PDFDropdown, PDFName, PDFOptionList, PDFRadioGroup, PDFTextField, type PDFDocument } from "pdf-lib";
import type { OpOfKind } from "./ops";
import { displayedRectToUser, pageGeometry } from "./pageSpace";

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
  } else if (field instanceof PDFTextField) {
    field.setText(String(value));
  } else if (field instanceof PDFDropdown || field instanceof PDFOptionList) {
    // The choice is made by its label; the field's value is the option's
    // export value, and its appearance shows the label.
    const label = String(value);
    const option = field.acroField.getOptions().find((o) => (o.display ?? o.value).decodeText() === label);
    field.select(label);
    if (option?.display && option.value.decodeText() !== label) {
      field.updateAppearances(form.getDefaultFont());
      // Set on the field itself: the library checks values against the labels.
      field.acroField.dict.set(PDFName.of("V"), option.value);
      form.markFieldAsClean(field.ref);
    }
  } else if (field instanceof PDFRadioGroup) {
    field.select(String(value));
  }
}
