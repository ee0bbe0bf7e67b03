// The export formats as the user sees them, their option schemas, and the
// rules that turn a chosen file name into a format and a path.

import { defaultExportOptions } from "../bridge/client";
import type { DialogFilter } from "../bridge/shell";
import type { ExportOptions, OptimizeOptions } from "../bridge/types";

export type OptionKey = Exclude<keyof ExportOptions, "optimize"> | `optimize.${keyof OptimizeOptions}`;

export interface Choice {
  value: number;
  label: string;
}

export type OptionField =
  | { kind: "select"; key: OptionKey; label: string; choices: readonly Choice[] }
  | { kind: "range"; key: OptionKey; label: string; min: number; max: number }
  | { kind: "toggle"; key: OptionKey; label: string }
  | { kind: "pages"; key: "pages"; label: string };

export interface OptionsSchema {
  fields: readonly OptionField[];
}

export interface ExportFormat {
  id: string;
  label: string;
  extensions: readonly string[];
  filterName: string;
  optionsSchema: OptionsSchema | null;
  defaults: Partial<ExportOptions>;
  hint?: string;
  perPageFiles: boolean;
  needsSessionBytes: boolean;
  retargetsTab: boolean;
}

const DPI_CHOICES: readonly Choice[] = [72, 150, 300, 600].map((value) => ({ value, label: `${value} DPI` }));

const select = (key: OptionKey, label: string): OptionField => ({ kind: "select", key, label, choices: DPI_CHOICES });
const range = (key: OptionKey, label: string, min: number, max: number): OptionField => ({ kind: "range", key, label, min, max });
const toggle = (key: OptionKey, label: string): OptionField => ({ kind: "toggle", key, label });

const F = {
  dpi: select("dpi", "Resolution"),
  jpegQuality: range("jpegQuality", "JPEG quality", 60, 100),
  grayscale: toggle("grayscale", "Grayscale"),
  pages: { kind: "pages", key: "pages", label: "Pages" } as OptionField,
  includeImages: toggle("includeImages", "Include images"),
  oneSheetPerPage: toggle("oneSheetPerPage", "One sheet per page"),
  rasterizeUnembeddable: toggle("rasterizeUnembeddable", "Rasterize pages whose fonts cannot be embedded"),
};

const schema = (...fields: OptionField[]): OptionsSchema => ({ fields });

const RASTER_WITH_QUALITY = schema(F.dpi, F.jpegQuality, F.grayscale, F.pages);
const RASTER = schema(F.dpi, F.grayscale, F.pages);
const TEXT_FLOW = schema(F.pages, F.includeImages);
const PAGES_ONLY = schema(F.pages);
const SHEETS = schema(F.pages, F.oneSheetPerPage);
const OPTIMISATION = schema(
  select("optimize.thresholdDpi", "Downsample images above"),
  select("optimize.targetDpi", "Target resolution"),
  range("optimize.jpegQuality", "Image quality", 40, 100),
  toggle("optimize.discardMetadata", "Discard document metadata"),
  toggle("optimize.removeThumbnails", "Remove embedded thumbnails"),
  toggle("optimize.flattenForms", "Flatten form fields"),
  toggle("optimize.removeBookmarks", "Remove bookmarks"),
  toggle("optimize.removeEmbeddedFiles", "Remove embedded files"),
);
const ARCHIVAL = schema(F.rasterizeUnembeddable);

type Row = [
  id: string,
  label: string,
  extensions: string[],
  filterName: string,
  optionsSchema: OptionsSchema | null,
  defaults: Partial<ExportOptions>,
  perPageFiles: boolean,
  needsSessionBytes: boolean,
  retargetsTab: boolean,
];

const ROWS: Row[] = [
  ["pdf", "PDF", ["pdf"], "Adobe PDF Files", null, {}, false, true, true],
  ["pdf_optimized", "Optimized PDF", ["pdf"], "Adobe PDF Files, Optimized", OPTIMISATION, {}, false, true, true],
  ["eps", "Encapsulated PostScript", ["eps"], "Encapsulated PostScript", RASTER_WITH_QUALITY, { dpi: 300 }, false, false, false],
  ["xlsx", "Excel Workbook", ["xlsx"], "Excel Workbook", SHEETS, {}, false, false, false],
  ["html", "HTML", ["html", "htm"], "HTML", TEXT_FLOW, {}, false, false, false],
  ["jpeg", "JPEG", ["jpg", "jpeg"], "JPEG", RASTER_WITH_QUALITY, {}, true, false, false],
  ["jp2", "JPEG 2000", ["jp2"], "JPEG2000", RASTER_WITH_QUALITY, {}, true, false, false],
  ["pdf_a", "PDF/A", ["pdf"], "PDF/A", ARCHIVAL, {}, false, true, true],
  ["pdf_e", "PDF/E", ["pdf"], "PDF/E", ARCHIVAL, {}, false, true, true],
  ["pdf_x", "PDF/X", ["pdf"], "PDF/X", ARCHIVAL, {}, false, true, true],
  ["png", "PNG", ["png"], "PNG", RASTER, {}, true, false, false],
  ["ps", "PostScript", ["ps"], "PostScript", RASTER_WITH_QUALITY, { dpi: 300 }, false, false, false],
  ["pptx", "PowerPoint Presentation", ["pptx"], "PowerPoint Presentation", RASTER, { dpi: 300 }, false, false, false],
  ["rtf", "Rich Text Format", ["rtf"], "Rich Text Format", TEXT_FLOW, {}, false, false, false],
  ["txt_accessible", "Text (Accessible)", ["txt"], "Text (Accessible)", PAGES_ONLY, {}, false, true, false],
  ["txt", "Text (Plain)", ["txt"], "Text (Plain)", PAGES_ONLY, {}, false, false, false],
  ["tiff", "TIFF", ["tif", "tiff"], "TIFF", RASTER, {}, true, false, false],
  ["doc", "Word 97-2003 Document", ["doc"], "Word 97-2003 Document", TEXT_FLOW, {}, false, false, false],
  ["docx", "Word Document", ["docx"], "Word Document", TEXT_FLOW, {}, false, false, false],
  ["xml10", "XML 1.0", ["xml"], "XML 1.0", PAGES_ONLY, {}, false, true, false],
  ["xml2003", "XML Spreadsheet 2003", ["xml"], "XML Spreadsheet 2003", SHEETS, {}, false, false, false],
];

const HINTS: Record<string, string> = {
  doc: "Saved as Rich Text inside a .doc file — Word opens it directly.",
};

// In the order of the format drop-down.
export const exportFormats: readonly ExportFormat[] = ROWS.map(
  ([id, label, extensions, filterName, optionsSchema, defaults, perPageFiles, needsSessionBytes, retargetsTab]) => ({
    id,
    label,
    extensions,
    filterName,
    optionsSchema,
    defaults,
    ...(HINTS[id] ? { hint: HINTS[id] } : {}),
    perPageFiles,
    needsSessionBytes,
    retargetsTab,
  }),
);

// Lower-case extension → candidate ids, the preferred one first.
export const formatsByExtension: Readonly<Record<string, readonly string[]>> = {
  pdf: ["pdf", "pdf_optimized", "pdf_a", "pdf_x", "pdf_e"],
  eps: ["eps"],
  xlsx: ["xlsx"],
  html: ["html"],
  htm: ["html"],
  jpg: ["jpeg"],
  jpeg: ["jpeg"],
  jp2: ["jp2"],
  png: ["png"],
  ps: ["ps"],
  pptx: ["pptx"],
  rtf: ["rtf"],
  txt: ["txt", "txt_accessible"],
  tif: ["tiff"],
  tiff: ["tiff"],
  doc: ["doc"],
  docx: ["docx"],
  xml: ["xml10", "xml2003"],
};

export const ARCHIVAL_FORMATS: readonly string[] = ["pdf_a", "pdf_x", "pdf_e"];

export function isExportFormat(id: string): boolean {
  return exportFormats.some((f) => f.id === id);
}

export function formatById(id: string): ExportFormat {
  const entry = exportFormats.find((f) => f.id === id);
  if (!entry) throw new Error(`Unknown export format: ${id}`);
  return entry;
}

// Only the PDF writers can encrypt what they write.
export function carriesProtection(id: string): boolean {
  return id === "pdf" || id === "pdf_optimized";
}

function splitPath(path: string): { dir: string; name: string } {
  const slash = path.lastIndexOf("/");
  return { dir: path.slice(0, slash + 1), name: path.slice(slash + 1) };
}

// The file name's extension dot, or -1 (none, or a leading dot only).
function extensionDot(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : -1;
}

function stem(name: string): string {
  const dot = extensionDot(name);
  return dot < 0 ? name : name.slice(0, dot);
}

export function fileExtension(path: string): string | null {
  const { name } = splitPath(path);
  const dot = extensionDot(name);
  return dot < 0 ? null : name.slice(dot + 1).toLowerCase();
}

// The format a typed name means: the chosen one unless the extension names another.
export function inferExportFormat(path: string, chosen: string | null): string {
  const ext = fileExtension(path);
  const candidates = ext === null ? undefined : formatsByExtension[ext];
  if (!candidates) return chosen ?? "pdf";
  return chosen !== null && candidates.includes(chosen) ? chosen : candidates[0];
}

export function withFormatExtension(path: string, id: string): string {
  const { dir, name } = splitPath(path);
  return `${dir}${stem(name)}.${formatById(id).extensions[0]}`;
}

export function defaultExportPath(tabPath: string | null, tabName: string, id: string): string {
  const dir = tabPath === null ? "" : splitPath(tabPath).dir;
  return `${dir}${stem(tabName)}.${formatById(id).extensions[0]}`;
}

export function exportDialogFilters(id?: string): DialogFilter[] {
  const entries = id === undefined ? exportFormats : [formatById(id)];
  return entries.map((f) => ({ name: f.filterName, extensions: [...f.extensions] }));
}

const PAGE_ITEM = /^(\d+)(?:-(\d+))?$/;

// Every page (null), or the sorted, distinct 0-based pages of a text like "1-3,7".
export function parsePageRanges(text: string, pageCount: number): number[] | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const refusal = () => new RangeError(`Enter pages like 1-3,7 (1–${pageCount})`);
  const pages = new Set<number>();
  for (const item of trimmed.split(",")) {
    const m = PAGE_ITEM.exec(item.trim());
    if (!m) throw refusal();
    const first = Number(m[1]);
    const last = m[2] === undefined ? first : Number(m[2]);
    if (first < 1 || last > pageCount || first > last) throw refusal();
    for (let p = first; p <= last; p++) pages.add(p - 1);
  }
  return [...pages].sort((a, b) => a - b);
}

export function pagesToText(pages: readonly number[] | null): string {
  return pages === null ? "" : pages.map((p) => p + 1).join(",");
}

export function optionsForFormat(id: string, overrides: Partial<ExportOptions> = {}): ExportOptions {
  return { ...defaultExportOptions, ...formatById(id).defaults, ...overrides };
}

export function optionValue(options: ExportOptions, key: OptionKey): unknown {
  if (key.startsWith("optimize.")) return options.optimize[key.slice("optimize.".length) as keyof OptimizeOptions];
  return options[key as keyof ExportOptions];
}

export function withOptionValue(options: ExportOptions, key: OptionKey, value: unknown): ExportOptions {
  if (key.startsWith("optimize.")) {
    return { ...options, optimize: { ...options.optimize, [key.slice("optimize.".length)]: value } };
  }
  return { ...options, [key]: value };
}

// The files an export to this path writes: one per selected page for the
// page-image formats (beside the target, numbered), else the path itself.
export function exportTargets(outPath: string, entry: ExportFormat, options: ExportOptions, pageCount: number): string[] {
  const count = options.pages === null ? pageCount : options.pages.filter((p) => p < pageCount).length;
  if (!entry.perPageFiles || count < 2) return [outPath];
  const { dir, name } = splitPath(outPath);
  const dot = extensionDot(name);
  const ext = dot < 0 ? "" : name.slice(dot);
  const width = String(count).length;
  return Array.from({ length: count }, (_, i) => `${dir}${stem(name)}-${String(i + 1).padStart(width, "0")}${ext}`);
}
