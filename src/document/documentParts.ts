// The document-level parts of each source that a combined PDF keeps: optional
// content with its default configuration, named destinations (renamed where
// two sources use the same name, with the links and bookmarks that use them),
// the outline (one entry per source when there are several), page labels
// moved to the pages' new positions, the structure trees, and the first
// source's document information, language, viewer preferences and output
// intents. Every walk over source structures is bounded, since the files
// come from outside.

import {
  PDFArray,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFRef,
  PDFString,
  type PDFDocument,
  type PDFObject,
  type PDFObjectCopier,
} from "pdf-lib";
import { arrayOf, compareKeyBytes, dictOf, hexOf, latin1, readTree, resolve, stringKey } from "./pdfObjects";
import { StructureParts } from "./structure";

type Copier = ReturnType<typeof PDFObjectCopier.for>;

const MAX_TREE_DEPTH = 32;
const MAX_OUTLINE_ITEMS = 100_000;

const N = (name: string) => PDFName.of(name);

// The first name of the form "name (n)" that is in neither set.
function freeName(name: string, taken: Set<string>, own: Set<string>): string {
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!taken.has(candidate) && !own.has(candidate)) return candidate;
  }
}

interface OutlineEntry {
  title: string;
  firstPage: PDFRef | undefined;
  items: PDFRef[]; // top-level items already built in the result
  open: number; // visible descendants of the items when open
}

interface LabelEntry {
  index: number;
  dict: PDFObject;
}

export class DocumentParts {
  private readonly stringDests = new Map<string, PDFObject>();
  private readonly nameDests = new Map<string, PDFObject>();
  private readonly outlines: OutlineEntry[] = [];
  private anyOutline = false;
  private readonly labels: LabelEntry[] = [];
  private anyLabels = false;
  private readonly ocgs: PDFObject[] = [];
  private readonly ocConfigs: { config: PDFDict; ocgs: PDFObject[] }[] = [];
  private readonly extraConfigs: PDFObject[] = [];
  private pageMode: PDFName | undefined;
  private sources = 0;
  private readonly structure: StructureParts;

  constructor(private readonly out: PDFDocument) {
    this.structure = new StructureParts(out);
  }

  // Takes what src holds; its pages were copied through `copier` and sit in
  // the result from index `first` on.
  add(src: PDFDocument, copier: Copier, title: string, first: number): void {
    const srcPages = src.getPages();
    const srcPageRefs = new Set<PDFObject>(srcPages.map((p) => p.ref));
    const outPages = this.out.getPages().slice(first, first + srcPages.length);
    const renames = this.takeDests(src, copier, srcPageRefs);
    const rewritten = new Set<PDFDict>();
    for (const page of outPages) {
      const annots = arrayOf(this.out, page.node.get(N("Annots")));
      for (const annot of annots?.asArray() ?? []) {
        const dict = dictOf(this.out, annot);
        if (dict) this.renameTargets(dict, renames, rewritten);
      }
    }
    this.takeOutline(src, copier, srcPageRefs, renames, rewritten, title, outPages[0]?.ref);
    this.takeLabels(src, first, srcPages.length);
    this.takeOptionalContent(src, copier);
    this.structure.add(src, copier, outPages);
    if (this.sources === 0) {
      const mode = src.catalog.lookup(N("PageMode"));
      if (mode instanceof PDFName && (mode === N("UseOutlines") || mode === N("UseOC"))) this.pageMode = mode;
      this.takeIdentity(src, copier);
    }
    this.sources++;
  }

  // What the document says of itself: its information dictionary, language,
  // viewer preferences and output intents.
  private takeIdentity(src: PDFDocument, copier: Copier): void {
    const info = src.context.trailerInfo.Info;
    const infoDict = dictOf(src, info);
    if (infoDict) this.out.context.trailerInfo.Info = this.out.context.register(copier.copy(infoDict));
    const lang = resolve(src, src.catalog.get(N("Lang")));
    if (lang instanceof PDFString || lang instanceof PDFHexString) this.out.catalog.set(N("Lang"), lang);
    const preferences = dictOf(src, src.catalog.get(N("ViewerPreferences")));
    if (preferences) this.out.catalog.set(N("ViewerPreferences"), copier.copy(preferences));
    const intents = arrayOf(src, src.catalog.get(N("OutputIntents")));
    if (intents) this.out.catalog.set(N("OutputIntents"), copier.copy(intents));
  }

  // A destination that only points at src's own pages (or at no page object).
  private destValue(src: PDFDocument, copier: Copier, value: PDFObject, srcPageRefs: Set<PDFObject>): PDFObject | undefined {
    const resolved = resolve(src, value);
    const array = resolved instanceof PDFDict ? arrayOf(src, resolved.get(N("D"))) : resolved instanceof PDFArray ? resolved : undefined;
    if (!array || array.size() === 0) return undefined;
    const target = array.get(0);
    if (target instanceof PDFRef && !srcPageRefs.has(target)) return undefined;
    if (!(target instanceof PDFRef) && !(target instanceof PDFNumber)) return undefined;
    return copier.copy(array);
  }

  // Copies src's named destinations; answers its renames, "s:" keys for
  // string names and "n:" keys for name objects.
  private takeDests(src: PDFDocument, copier: Copier, srcPageRefs: Set<PDFObject>): Map<string, string> {
    const renames = new Map<string, string>();
    const names = dictOf(src, src.catalog.get(N("Names")));
    const strings: [string, PDFObject][] = [];
    for (const [key, value] of readTree(src, names?.get(N("Dests")), "Names")) {
      const k = stringKey(key);
      if (k !== undefined) strings.push([k, value]);
    }
    const named: [string, PDFObject][] = [];
    const oldDests = dictOf(src, src.catalog.get(N("Dests")));
    for (const [key, value] of oldDests?.entries() ?? []) named.push([key.decodeText(), value]);

    const place = (entries: [string, PDFObject][], into: Map<string, PDFObject>, prefix: string) => {
      const own = new Set(entries.map(([k]) => k));
      const taken = new Set(into.keys());
      for (const [key, value] of entries) {
        const copied = this.destValue(src, copier, value, srcPageRefs);
        if (!copied) continue;
        let target = key;
        if (into.has(key)) {
          target = freeName(key, taken, own);
          renames.set(prefix + key, target);
        }
        taken.add(target);
        into.set(target, copied);
      }
    };
    place(strings, this.stringDests, "s:");
    place(named, this.nameDests, "n:");
    return renames;
  }

  private renamedDest(dest: PDFObject | undefined, renames: Map<string, string>): PDFObject | undefined {
    const s = stringKey(dest);
    if (s !== undefined) {
      const to = renames.get("s:" + s);
      return to === undefined ? undefined : hexOf(to);
    }
    if (dest instanceof PDFName) {
      const to = renames.get("n:" + dest.decodeText());
      return to === undefined ? undefined : N(to);
    }
    return undefined;
  }

  // Points an annotation's or outline item's destination, and its go-to
  // actions (following /Next), at renamed destinations. Each dictionary is
  // rewritten once, even when shared.
  private renameTargets(dict: PDFDict, renames: Map<string, string>, rewritten: Set<PDFDict>): void {
    if (renames.size === 0 || rewritten.has(dict)) return;
    rewritten.add(dict);
    const dest = this.renamedDest(dict.get(N("Dest")), renames);
    if (dest) dict.set(N("Dest"), dest);
    const pending: PDFObject[] = [dict.get(N("A")) ?? PDFNull];
    let steps = 0;
    while (pending.length > 0 && steps++ < 1000) {
      const action = dictOf(this.out, pending.pop());
      if (!action || rewritten.has(action)) continue;
      rewritten.add(action);
      const s = action.get(N("S"));
      if (s === N("GoTo")) {
        const d = this.renamedDest(action.get(N("D")), renames);
        if (d) action.set(N("D"), d);
      }
      const next = resolve(this.out, action.get(N("Next")));
      if (next instanceof PDFArray) pending.push(...next.asArray());
      else if (next) pending.push(next);
    }
  }

  // Rebuilds src's outline in the result, item by item (title, destination
  // or action, colour, style, open state).
  private takeOutline(
    src: PDFDocument,
    copier: Copier,
    srcPageRefs: Set<PDFObject>,
    renames: Map<string, string>,
    rewritten: Set<PDFDict>,
    title: string,
    firstPage: PDFRef | undefined,
  ): void {
    const root = dictOf(src, src.catalog.get(N("Outlines")));
    const seen = new Set<PDFDict>();
    let budget = MAX_OUTLINE_ITEMS;
    const ctx = this.out.context;
    // Builds the chain of siblings starting at `start`; answers their refs and
    // how many items show when their parent is open.
    const build = (start: PDFObject | undefined, depth: number): { refs: PDFRef[]; open: number } => {
      const refs: PDFRef[] = [];
      let open = 0;
      let node = dictOf(src, start);
      while (node && !seen.has(node) && budget > 0 && depth <= MAX_TREE_DEPTH) {
        seen.add(node);
        budget--;
        const item = ctx.obj({});
        const t = resolve(src, node.get(N("Title")));
        item.set(N("Title"), t instanceof PDFString || t instanceof PDFHexString ? t : PDFHexString.fromText(""));
        const dest = node.get(N("Dest"));
        if (dest) {
          const named = resolve(src, dest);
          if (named instanceof PDFString || named instanceof PDFHexString || named instanceof PDFName) item.set(N("Dest"), named);
          else {
            const copied = this.destValue(src, copier, dest, srcPageRefs);
            if (copied) item.set(N("Dest"), copied);
          }
        }
        const action = node.get(N("A"));
        if (action) item.set(N("A"), copier.copy(action));
        for (const key of ["C", "F"]) {
          const v = node.get(N(key));
          if (v) item.set(N(key), copier.copy(v));
        }
        this.renameTargets(item, renames, rewritten);
        const ref = ctx.register(item);
        const kids = build(node.get(N("First")), depth + 1);
        if (kids.refs.length > 0) {
          this.link(ref, kids.refs);
          const count = node.get(N("Count"));
          const isOpen = !(count instanceof PDFNumber && count.asNumber() < 0);
          item.set(N("Count"), PDFNumber.of(isOpen ? kids.open : -kids.open));
          open += isOpen ? kids.open : 0;
        }
        refs.push(ref);
        open++;
        node = dictOf(src, node.get(N("Next")));
      }
      return { refs, open };
    };
    const top = root ? build(root.get(N("First")), 0) : { refs: [], open: 0 };
    if (top.refs.length > 0) this.anyOutline = true;
    this.outlines.push({ title, firstPage, items: top.refs, open: top.open });
  }

  private takeLabels(src: PDFDocument, first: number, count: number): void {
    const entries = readTree(src, src.catalog.get(N("PageLabels")), "Nums")
      .filter(([index]) => index instanceof PDFNumber && Number.isInteger(index.asNumber()) && index.asNumber() >= 0 && index.asNumber() < count)
      .map(([index, dict]) => ({ index: (index as PDFNumber).asNumber(), dict }))
      .sort((a, b) => a.index - b.index);
    if (entries.length > 0) this.anyLabels = true;
    // Pages before the first labelled range show their own page numbers.
    if (count > 0 && (entries.length === 0 || entries[0].index !== 0)) this.labels.push({ index: first, dict: this.out.context.obj({ S: "D" }) });
    for (const e of entries) {
      const dict = dictOf(src, e.dict);
      if (dict) this.labels.push({ index: first + e.index, dict: this.copyLabel(dict) });
    }
  }

  private copyLabel(dict: PDFDict): PDFDict {
    const label = this.out.context.obj({});
    for (const key of ["S", "P", "St"]) {
      const v = dict.get(N(key));
      if (v instanceof PDFName || v instanceof PDFNumber || v instanceof PDFString || v instanceof PDFHexString) label.set(N(key), v);
    }
    return label;
  }

  private takeOptionalContent(src: PDFDocument, copier: Copier): void {
    const props = dictOf(src, src.catalog.get(N("OCProperties")));
    const groups = props && arrayOf(src, props.get(N("OCGs")));
    if (!props || !groups) return;
    const copiedGroups = groups.asArray().filter((g) => g instanceof PDFRef).map((g) => copier.copy(g));
    this.ocgs.push(...copiedGroups);
    const config = dictOf(src, props.get(N("D")));
    const copied = config ? dictOf(this.out, copier.copy(config)) : undefined;
    if (copied) this.ocConfigs.push({ config: copied, ocgs: copiedGroups });
    const configs = arrayOf(src, props.get(N("Configs")));
    for (const c of configs?.asArray() ?? []) this.extraConfigs.push(copier.copy(c));
  }

  // Writes the collected parts into the result's catalog.
  finish(): void {
    const ctx = this.out.context;
    const catalog = this.out.catalog;
    if (this.stringDests.size > 0) {
      const keys = [...this.stringDests.keys()].sort(compareKeyBytes);
      const leaf = ctx.obj({ Names: keys.flatMap((k) => [hexOf(k), this.stringDests.get(k)!]) });
      let names = dictOf(this.out, catalog.get(N("Names")));
      if (!names) {
        names = ctx.obj({});
        catalog.set(N("Names"), names);
      }
      names.set(N("Dests"), ctx.register(leaf));
    }
    if (this.nameDests.size > 0) {
      const dests = ctx.obj({});
      for (const [k, v] of this.nameDests) dests.set(N(k), v);
      catalog.set(N("Dests"), ctx.register(dests));
    }
    if (this.anyOutline) this.writeOutline();
    if (this.anyLabels) {
      const nums = this.labels.sort((a, b) => a.index - b.index).flatMap((l) => [PDFNumber.of(l.index), l.dict]);
      catalog.set(N("PageLabels"), ctx.register(ctx.obj({ Nums: nums })));
    }
    if (this.ocgs.length > 0) this.writeOptionalContent();
    if (this.pageMode && this.sources === 1) catalog.set(N("PageMode"), this.pageMode);
    this.structure.finish();
  }

  private writeOutline(): void {
    const ctx = this.out.context;
    const rootRef = ctx.nextRef();
    let tops: PDFRef[];
    let open = 0;
    if (this.outlines.length === 1) {
      tops = this.outlines[0].items;
      open = this.outlines[0].open;
    } else {
      tops = this.outlines.map((o) => {
        const entry = ctx.obj({ Title: PDFHexString.fromText(o.title) });
        if (o.firstPage) entry.set(N("Dest"), ctx.obj([o.firstPage, N("Fit")]));
        const ref = ctx.register(entry);
        if (o.items.length > 0) {
          this.link(ref, o.items);
          entry.set(N("Count"), PDFNumber.of(o.open));
          open += o.open;
        }
        open++;
        return ref;
      });
    }
    const root = ctx.obj({ Type: "Outlines" });
    ctx.assign(rootRef, root);
    this.link(rootRef, tops);
    root.set(N("Count"), PDFNumber.of(open));
    this.out.catalog.set(N("Outlines"), rootRef);
  }

  private writeOptionalContent(): void {
    const ctx = this.out.context;
    const first = this.ocConfigs[0]?.config;
    const d = ctx.obj({});
    if (this.ocConfigs.length === 1 && first) {
      for (const [k, v] of first.entries()) d.set(k, v);
    } else {
      const join = (key: string) => {
        const all: PDFObject[] = [];
        for (const { config } of this.ocConfigs) all.push(...(arrayOf(this.out, config.get(N(key)))?.asArray() ?? []));
        if (all.length > 0) d.set(N(key), ctx.obj(all));
      };
      const on: PDFObject[] = [];
      const off: PDFObject[] = [];
      const order: PDFObject[] = [];
      const anyOrder = this.ocConfigs.some(({ config }) => config.has(N("Order")));
      for (const { config, ocgs } of this.ocConfigs) {
        const listed = (key: string) => arrayOf(this.out, config.get(N(key)))?.asArray() ?? [];
        if (config.get(N("BaseState")) === N("OFF")) {
          const shown = new Set(listed("ON"));
          for (const g of ocgs) (shown.has(g) ? on : off).push(g);
        } else {
          on.push(...listed("ON"));
          off.push(...listed("OFF"));
        }
        if (config.has(N("Order"))) order.push(...listed("Order"));
        else if (anyOrder) order.push(...ocgs);
      }
      if (first?.get(N("Name"))) d.set(N("Name"), first.get(N("Name"))!);
      if (on.length > 0) d.set(N("ON"), ctx.obj(on));
      if (off.length > 0) d.set(N("OFF"), ctx.obj(off));
      if (order.length > 0) d.set(N("Order"), ctx.obj(order));
      join("RBGroups");
      join("Locked");
      join("AS");
    }
    const props = ctx.obj({ OCGs: this.ocgs, D: d });
    if (this.extraConfigs.length > 0) props.set(N("Configs"), ctx.obj(this.extraConfigs));
    this.out.catalog.set(N("OCProperties"), ctx.register(props));
  }

  // Hangs `kids` under `parent` as a chain of siblings.
  private link(parent: PDFRef, kids: PDFRef[]): void {
    const ctx = this.out.context;
    const parentDict = ctx.lookup(parent, PDFDict);
    parentDict.set(N("First"), kids[0]);
    parentDict.set(N("Last"), kids[kids.length - 1]);
    kids.forEach((kid, i) => {
      const item = ctx.lookup(kid, PDFDict);
      item.set(N("Parent"), parent);
      if (i > 0) item.set(N("Prev"), kids[i - 1]);
      if (i + 1 < kids.length) item.set(N("Next"), kids[i + 1]);
    });
  }
}
