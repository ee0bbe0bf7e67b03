// Copying whole documents into a combined one: every page through one
// copier that already knows where each source page lands (so widgets' /P and
// link destinations point at the copied pages, not at stray copies), and the
// source's form fields with their values, appearances and default resources.

import { PDFArray, PDFBool, PDFDict, PDFDocument, PDFName, PDFNumber, PDFObjectCopier, PDFPage, PDFRef, PDFString, PDFHexString, type PDFObject } from "pdf-lib";

type Copier = ReturnType<typeof PDFObjectCopier.for>;

// pdf-lib 1.17's copier keeps its map of copied objects private; seeding it
// is what makes references to a source page land on that page's copy.
export function seed(copier: Copier, from: PDFRef, to: PDFRef): void {
  (copier as unknown as { traversedObjects: Map<PDFObject, PDFObject> }).traversedObjects.set(from, to);
}

// Appends every page of src to out, in order; answers the copier, which
// maps anything else copied from src onto the same objects.
export function appendAllPages(out: PDFDocument, src: PDFDocument): Copier {
  const copier = PDFObjectCopier.for(src.context, out.context);
  const pages = src.getPages();
  const targets = pages.map((page) => {
    const target = out.context.nextRef();
    seed(copier, page.ref, target);
    return target;
  });
  pages.forEach((page, i) => {
    const copied = copier.copy(page.node);
    out.context.assign(targets[i], copied);
    out.addPage(PDFPage.of(copied, targets[i], out));
  });
  return copier;
}

function textOf(value: PDFObject | undefined): string | undefined {
  return value instanceof PDFString || value instanceof PDFHexString ? value.decodeText() : undefined;
}

function lookupDict(doc: PDFDocument, value: PDFObject | undefined): PDFDict | undefined {
  const found = value instanceof PDFRef ? doc.context.lookup(value) : value;
  return found instanceof PDFDict ? found : undefined;
}

function lookupArray(doc: PDFDocument, value: PDFObject | undefined): PDFArray | undefined {
  const found = value instanceof PDFRef ? doc.context.lookup(value) : value;
  return found instanceof PDFArray ? found : undefined;
}

// The combined document's form, made on first use.
function formOf(out: PDFDocument): PDFDict {
  const existing = lookupDict(out, out.catalog.get(PDFName.of("AcroForm")));
  if (existing) return existing;
  const form = out.context.obj({ Fields: [] });
  out.catalog.set(PDFName.of("AcroForm"), out.context.register(form));
  return form;
}

function arrayIn(out: PDFDocument, dict: PDFDict, key: string): PDFArray {
  const found = lookupArray(out, dict.get(PDFName.of(key)));
  if (found) return found;
  const made = out.context.obj([]);
  dict.set(PDFName.of(key), made);
  return made;
}

// "name (2)", "name (3)", … — the first not yet a top-level field name.
function freeName(name: string, taken: Set<string>): string {
  if (!taken.has(name)) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} (${n})`)) return `${name} (${n})`;
}

// Adds src's form fields (already copied with its pages through `copier`)
// to out's form. A top-level field whose name another source already uses
// is renamed "{name} (2)" and so on, so that the two stay apart.
export function mergeForm(out: PDFDocument, src: PDFDocument, copier: Copier): void {
  const source = lookupDict(src, src.catalog.get(PDFName.of("AcroForm")));
  const fields = source && lookupArray(src, source.get(PDFName.of("Fields")));
  if (!source || !fields || fields.size() === 0) return;
  const form = formOf(out);
  const outFields = arrayIn(out, form, "Fields");
  const taken = new Set<string>();
  for (const ref of outFields.asArray()) {
    const name = textOf(lookupDict(out, ref)?.get(PDFName.of("T")));
    if (name !== undefined) taken.add(name);
  }
  for (const ref of fields.asArray()) {
    const copied = copier.copy(ref);
    const field = lookupDict(out, copied);
    if (!field) continue;
    const name = textOf(field.get(PDFName.of("T")));
    if (name !== undefined) {
      const unique = freeName(name, taken);
      if (unique !== name) field.set(PDFName.of("T"), PDFHexString.fromText(unique));
      taken.add(unique);
    }
    outFields.push(copied);
  }
  // Calculation order, in the order of the sources.
  const order = lookupArray(src, source.get(PDFName.of("CO")));
  if (order) for (const ref of order.asArray()) arrayIn(out, form, "CO").push(copier.copy(ref));
  // Default resources: what out does not have yet, by name.
  const resources = lookupDict(src, source.get(PDFName.of("DR")));
  if (resources) {
    let outResources = lookupDict(out, form.get(PDFName.of("DR")));
    if (!outResources) {
      outResources = out.context.obj({});
      form.set(PDFName.of("DR"), outResources);
    }
    for (const [kind, entries] of resources.entries()) {
      const group = lookupDict(src, entries);
      if (!group) {
        if (!outResources.has(kind)) outResources.set(kind, copier.copy(entries));
        continue;
      }
      let outGroup = lookupDict(out, outResources.get(kind));
      if (!outGroup) {
        outGroup = out.context.obj({});
        outResources.set(kind, outGroup);
      }
      for (const [key, value] of group.entries()) if (!outGroup.has(key)) outGroup.set(key, copier.copy(value));
    }
  }
  const da = source.get(PDFName.of("DA"));
  if (da && !form.has(PDFName.of("DA"))) form.set(PDFName.of("DA"), copier.copy(da));
  if (source.get(PDFName.of("NeedAppearances")) === PDFBool.True) form.set(PDFName.of("NeedAppearances"), PDFBool.True);
  // No signature outlives combining (unsignFields), so /SigFlags, which
  // says that some exist, is not carried over.
}

const MAX_FIELDS = 100_000;

// The terminal fields of the form whose type, their own or inherited, is
// /Sig and which hold a signature value.
function signedFields(doc: PDFDocument): PDFDict[] {
  const form = lookupDict(doc, doc.catalog.get(PDFName.of("AcroForm")));
  const signed: PDFDict[] = [];
  const seen = new Set<PDFDict>();
  const pending: [PDFObject, PDFObject | undefined][] = (lookupArray(doc, form?.get(PDFName.of("Fields")))?.asArray() ?? []).map((f) => [f, undefined]);
  while (pending.length > 0 && seen.size < MAX_FIELDS) {
    const [ref, inherited] = pending.pop()!;
    const field = lookupDict(doc, ref);
    if (!field || seen.has(field)) continue;
    seen.add(field);
    const type = field.get(PDFName.of("FT")) ?? inherited;
    const kids = lookupArray(doc, field.get(PDFName.of("Kids")));
    const fieldKids = kids?.asArray().filter((k) => lookupDict(doc, k)?.has(PDFName.of("T")) ?? false) ?? [];
    if (fieldKids.length > 0) {
      for (const kid of fieldKids) pending.push([kid, type]);
      continue;
    }
    if (type === PDFName.of("Sig") && lookupDict(doc, field.get(PDFName.of("V")))) signed.push(field);
  }
  return signed;
}

export function holdsSignatures(doc: PDFDocument): boolean {
  return signedFields(doc).length > 0;
}

// Leaves every signed field of doc unsigned, before its pages are copied: a
// signature covers the bytes of the file it was made in, which a combined
// file does not keep, so its value and the appearance that shows it as
// signed go, and the field stays to be signed again.
export function unsignFields(doc: PDFDocument): void {
  for (const field of signedFields(doc)) {
    field.delete(PDFName.of("V"));
    const widgets = field.has(PDFName.of("Subtype")) ? [field] : (lookupArray(doc, field.get(PDFName.of("Kids")))?.asArray() ?? []).map((k) => lookupDict(doc, k));
    for (const widget of widgets) {
      widget?.delete(PDFName.of("AP"));
      widget?.delete(PDFName.of("AS"));
    }
  }
}
