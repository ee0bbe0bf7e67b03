// The logical structure of combined documents: every source's structure tree
// hung under one root (its kids in order, role and class maps merged with
// clashing names renamed, element IDs kept unique), the parent trees joined
// with each source's keys moved past the ones before, so that every page's
// marked content still finds its element. A source without a structure tree
// leaves its pages' stray keys behind, which would otherwise point into
// another source's tree.

import {
  PDFArray,
  PDFBool,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFDocument,
  type PDFObject,
  type PDFObjectCopier,
  type PDFPage,
} from "pdf-lib";
import { seed } from "./combineForms";
import { arrayOf, compareKeyBytes, hexOf, latin1, readTree, resolve, stringKey } from "./pdfObjects";

type Copier = ReturnType<typeof PDFObjectCopier.for>;

const N = (name: string) => PDFName.of(name);
const MAX_ELEMENTS = 500_000;
const MAX_XOBJECT_DEPTH = 32;

function dictOf(doc: PDFDocument, value: PDFObject | undefined): PDFDict | undefined {
  const found = resolve(doc, value);
  if (found instanceof PDFDict) return found;
  return found instanceof PDFStream ? found.dict : undefined;
}

function listOf(doc: PDFDocument, value: PDFObject | undefined): PDFObject[] {
  const array = arrayOf(doc, value);
  if (array) return array.asArray();
  return value === undefined ? [] : [value];
}

function isTrue(dict: PDFDict | undefined, key: string): boolean {
  return dict?.get(N(key)) === PDFBool.True;
}

// The first "{name}_{n}" (n from 2) that `taken` does not hold; a string
// key in UTF-16 (its bytes one a character) gets the suffix in UTF-16 too.
function freeKey(name: string, taken: (candidate: string) => boolean): string {
  const wide = name.startsWith("\xfe\xff");
  for (let n = 2; ; n++) {
    const suffix = `_${n}`;
    const candidate = name + (wide ? [...suffix].map((c) => `\0${c}`).join("") : suffix);
    if (!taken(candidate)) return candidate;
  }
}

interface KeyedObject {
  dict: PDFDict;
  key: "StructParents" | "StructParent";
  value: number;
}

// Where parent-tree keys live in a copied page: the page's /StructParents,
// its annotations' /StructParent, and both keys of the form XObjects its
// resources and annotation appearances draw, however deeply nested.
function keyedObjects(doc: PDFDocument, pages: readonly PDFPage[]): KeyedObject[] {
  const found: KeyedObject[] = [];
  const seen = new Set<PDFObject>();
  const take = (dict: PDFDict, key: KeyedObject["key"]) => {
    const v = dict.get(N(key));
    if (v instanceof PDFNumber) found.push({ dict, key, value: v.asNumber() });
    else if (v !== undefined) dict.delete(N(key));
  };
  const visitForm = (value: PDFObject | undefined, depth: number) => {
    if (depth > MAX_XOBJECT_DEPTH || value === undefined || seen.has(value)) return;
    seen.add(value);
    const stream = resolve(doc, value);
    if (!(stream instanceof PDFStream) || stream.dict.get(N("Subtype")) !== N("Form")) return;
    take(stream.dict, "StructParents");
    take(stream.dict, "StructParent");
    visitResources(stream.dict.get(N("Resources")), depth + 1);
  };
  const visitResources = (value: PDFObject | undefined, depth: number) => {
    const xobjects = dictOf(doc, dictOf(doc, value)?.get(N("XObject")));
    for (const [, x] of xobjects?.entries() ?? []) visitForm(x, depth);
  };
  const visitAppearance = (value: PDFObject | undefined, depth: number) => {
    const resolved = resolve(doc, value);
    if (resolved instanceof PDFStream) return visitForm(value, depth);
    if (resolved instanceof PDFDict) for (const [, state] of resolved.entries()) visitForm(state, depth);
  };
  for (const page of pages) {
    take(page.node, "StructParents");
    visitResources(page.node.get(N("Resources")), 0);
    for (const annot of arrayOf(doc, page.node.get(N("Annots")))?.asArray() ?? []) {
      if (seen.has(annot)) continue;
      seen.add(annot);
      const dict = dictOf(doc, annot);
      if (!dict) continue;
      take(dict, "StructParent");
      const ap = dictOf(doc, dict.get(N("AP")));
      for (const key of ["N", "R", "D"]) visitAppearance(ap?.get(N(key)), 0);
    }
  }
  return found;
}

// One source's structure tree in the result: its top-level elements (its
// document element among them, when it has one and nothing beside it) and
// its language when that is not the result's.
interface Tree {
  kids: PDFObject[];
  document: PDFDict | undefined;
  lang: string | undefined;
}

// One source's renames of names its structure shares with an earlier one.
interface Renames {
  roles: Map<string, string>;
  classes: Map<string, string>;
  ids: Map<string, string>;
}

export class StructureParts {
  private readonly rootRef: PDFRef;
  private readonly trees: Tree[] = [];
  private readonly parentTree: [number, PDFObject][] = [];
  private readonly roles = new Map<string, PDFObject>();
  private readonly classes = new Map<string, PDFObject>();
  private readonly ids = new Map<string, PDFObject>();
  private readonly namespaces: PDFObject[] = [];
  private nextKey = 0;
  private suspects = false;
  private userProperties = false;
  private sources = 0;
  private lang: string | undefined;

  constructor(private readonly out: PDFDocument) {
    this.rootRef = out.context.nextRef();
  }

  // Takes src's structure; its pages were copied through `copier` and are `pages` in the result.
  add(src: PDFDocument, copier: Copier, pages: readonly PDFPage[]): void {
    const srcLang = stringKey(resolve(src, src.catalog.get(N("Lang"))));
    if (this.sources++ === 0) this.lang = srcLang;
    const keyed = keyedObjects(this.out, pages);
    const rootValue = src.catalog.get(N("StructTreeRoot"));
    const root = dictOf(src, rootValue);
    if (!root) {
      for (const k of keyed) k.dict.delete(N(k.key));
      return;
    }
    const markInfo = dictOf(src, src.catalog.get(N("MarkInfo")));
    this.suspects ||= isTrue(markInfo, "Suspects");
    this.userProperties ||= isTrue(markInfo, "UserProperties");
    // Elements whose parent is the source's root hang from the result's.
    if (rootValue instanceof PDFRef) seed(copier, rootValue, this.rootRef);

    const renames: Renames = {
      roles: this.mergeMap(src, copier, root.get(N("RoleMap")), this.roles),
      classes: this.mergeMap(src, copier, root.get(N("ClassMap")), this.classes),
      ids: new Map(),
    };
    const own = new Set<string>();
    for (const [key, element] of readTree(src, root.get(N("IDTree")), "Names")) {
      const id = stringKey(key);
      if (id === undefined || own.has(id)) continue;
      own.add(id);
      let target = id;
      if (this.ids.has(id)) {
        target = freeKey(id, (c) => this.ids.has(c) || own.has(c));
        renames.ids.set(id, target);
      }
      this.ids.set(target, copier.copy(element));
    }

    const offset = this.nextKey;
    let span = 0;
    const declared = root.get(N("ParentTreeNextKey"));
    if (declared instanceof PDFNumber && Number.isInteger(declared.asNumber())) span = Math.max(span, declared.asNumber());
    for (const [key, value] of readTree(src, root.get(N("ParentTree")), "Nums")) {
      if (!(key instanceof PDFNumber) || !Number.isInteger(key.asNumber()) || key.asNumber() < 0) continue;
      this.parentTree.push([offset + key.asNumber(), copier.copy(value)]);
      span = Math.max(span, key.asNumber() + 1);
    }
    for (const k of keyed) {
      if (!Number.isInteger(k.value) || k.value < 0) {
        k.dict.delete(N(k.key));
        continue;
      }
      span = Math.max(span, k.value + 1);
      k.dict.set(N(k.key), PDFNumber.of(offset + k.value));
    }
    this.nextKey = offset + span;

    const kids = listOf(src, root.get(N("K"))).map((kid) => copier.copy(kid));
    for (const ns of arrayOf(src, root.get(N("Namespaces")))?.asArray() ?? []) this.namespaces.push(copier.copy(ns));
    if (renames.roles.size + renames.classes.size + renames.ids.size > 0) this.rename(kids, renames);
    // Its one document element, by its type or the type its role maps to.
    const only = kids.length === 1 ? dictOf(this.out, kids[0]) : undefined;
    const type = only?.get(N("S"));
    const mapped = type instanceof PDFName ? this.roles.get(renames.roles.get(type.decodeText()) ?? type.decodeText()) : undefined;
    const isDocument = type === N("Document") || mapped === N("Document");
    this.trees.push({ kids, document: isDocument ? only : undefined, lang: srcLang !== this.lang ? srcLang : undefined });
  }

  // Adds a role or class map's entries to `into`; a name an earlier source
  // maps otherwise is renamed for this source, and the renames answered.
  private mergeMap(src: PDFDocument, copier: Copier, value: PDFObject | undefined, into: Map<string, PDFObject>): Map<string, string> {
    const renames = new Map<string, string>();
    const map = dictOf(src, value);
    if (!map) return renames;
    const own = new Set(map.entries().map(([k]) => k.decodeText()));
    for (const [key, entry] of map.entries()) {
      const name = key.decodeText();
      const copied = copier.copy(entry);
      const before = into.get(name);
      if (before === undefined) {
        into.set(name, copied);
      } else if (!(before instanceof PDFName && copied instanceof PDFName && before === copied)) {
        const target = freeKey(name, (c) => into.has(c) || own.has(c));
        renames.set(name, target);
        into.set(target, copied);
      }
    }
    return renames;
  }

  // Applies a source's renames to its copied elements: their types, classes,
  // IDs and the IDs their table headers name.
  private rename(kids: readonly PDFObject[], renames: Renames): void {
    const seen = new Set<PDFObject>();
    const pending = [...kids];
    const renameName = (value: PDFObject | undefined, map: Map<string, string>) => {
      const to = value instanceof PDFName ? map.get(value.decodeText()) : undefined;
      return to === undefined ? undefined : N(to);
    };
    const renameId = (value: PDFObject | undefined) => {
      const key = stringKey(value);
      const to = key === undefined ? undefined : renames.ids.get(key);
      return to === undefined ? undefined : hexOf(to);
    };
    while (pending.length > 0 && seen.size < MAX_ELEMENTS) {
      const next = pending.pop()!;
      if (seen.has(next)) continue;
      seen.add(next);
      const element = dictOf(this.out, next);
      if (!element || !(element.get(N("S")) instanceof PDFName)) continue;
      const type = renameName(element.get(N("S")), renames.roles);
      if (type) element.set(N("S"), type);
      const classes = resolve(this.out, element.get(N("C")));
      if (classes instanceof PDFName) {
        const to = renameName(classes, renames.classes);
        if (to) element.set(N("C"), to);
      } else if (classes instanceof PDFArray) {
        classes.asArray().forEach((c, i) => {
          const to = renameName(c, renames.classes);
          if (to) classes.set(i, to);
        });
      }
      const id = renameId(element.get(N("ID")));
      if (id) element.set(N("ID"), id);
      for (const attribute of listOf(this.out, element.get(N("A")))) {
        const headers = arrayOf(this.out, dictOf(this.out, attribute)?.get(N("Headers")));
        headers?.asArray().forEach((h, i) => {
          const to = renameId(resolve(this.out, h));
          if (to) headers.set(i, to);
        });
      }
      pending.push(...listOf(this.out, element.get(N("K"))));
    }
  }

  // The root's kids: one tree's own, or one document element holding each
  // tree as a part (its own document element become the part).
  private topLevel(): PDFObject[] {
    const ctx = this.out.context;
    const hang = (kids: readonly PDFObject[], parent: PDFRef) => {
      for (const kid of kids) dictOf(this.out, kid)?.set(N("P"), parent);
    };
    if (this.trees.length === 1) {
      hang(this.trees[0].kids, this.rootRef);
      return this.trees[0].kids;
    }
    const documentRef = ctx.nextRef();
    const parts = this.trees.map((tree) => {
      let part = tree.document;
      let partRef: PDFObject;
      if (part) {
        part.set(N("S"), N("Part"));
        partRef = tree.kids[0];
      } else {
        partRef = ctx.nextRef();
        part = ctx.obj({ S: "Part", K: tree.kids });
        ctx.assign(partRef as PDFRef, part);
        hang(tree.kids, partRef as PDFRef);
      }
      part.set(N("P"), documentRef);
      // A source in another language than the result's says so on its part.
      if (tree.lang !== undefined && !part.has(N("Lang"))) part.set(N("Lang"), hexOf(tree.lang));
      return partRef;
    });
    ctx.assign(documentRef, ctx.obj({ S: "Document", P: this.rootRef, K: parts }));
    return [documentRef];
  }

  // Writes the one structure tree root and the mark of a tagged document.
  finish(): void {
    if (this.trees.length === 0) return;
    const ctx = this.out.context;
    const root = ctx.obj({ Type: "StructTreeRoot" });
    root.set(N("K"), ctx.obj(this.topLevel()));
    const nums = [...this.parentTree].sort((a, b) => a[0] - b[0]).flatMap(([k, v]) => [PDFNumber.of(k), v]);
    root.set(N("ParentTree"), ctx.register(ctx.obj({ Nums: nums })));
    root.set(N("ParentTreeNextKey"), PDFNumber.of(this.nextKey));
    const asDict = (map: Map<string, PDFObject>) => {
      const dict = ctx.obj({});
      for (const [k, v] of map) dict.set(N(k), v);
      return dict;
    };
    if (this.roles.size > 0) root.set(N("RoleMap"), asDict(this.roles));
    if (this.classes.size > 0) root.set(N("ClassMap"), asDict(this.classes));
    if (this.ids.size > 0) {
      const keys = [...this.ids.keys()].sort(compareKeyBytes);
      root.set(N("IDTree"), ctx.register(ctx.obj({ Names: keys.flatMap((k) => [hexOf(k), this.ids.get(k)!]) })));
    }
    if (this.namespaces.length > 0) root.set(N("Namespaces"), ctx.obj(this.namespaces));
    ctx.assign(this.rootRef, root);
    this.out.catalog.set(N("StructTreeRoot"), this.rootRef);
    const mark = ctx.obj({ Marked: true });
    if (this.suspects) mark.set(N("Suspects"), PDFBool.True);
    if (this.userProperties) mark.set(N("UserProperties"), PDFBool.True);
    this.out.catalog.set(N("MarkInfo"), mark);
  }
}
