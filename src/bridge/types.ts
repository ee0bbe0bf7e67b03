// Records that cross the bridge. Engine, export and text-edit records keep the
// back end's snake_case fields; security, search-option, attachment and file
// records are camelCase, as the back end writes them.

export interface PageSize {
  width_pts: number;
  height_pts: number;
}

export interface DocInfo {
  doc_id: number;
  page_count: number;
  page_sizes: PageSize[];
}

// Points, top-left origin of the page as displayed.
export interface MatchRect {
  x_pts: number;
  y_pts: number;
  w_pts: number;
  h_pts: number;
}

export interface SearchOptions {
  matchCase: boolean;
  wholeWord: boolean;
}

export interface PageMatch {
  rects: MatchRect[];
  snippet: string;
  snippet_match_start: number;
  snippet_match_len: number;
}

export type FormFieldKind = "text" | "checkbox" | "radio" | "dropdown" | "other";

export interface FormField {
  name: string;
  kind: FormFieldKind;
  page: number;
  rect: MatchRect;
  value: string;
  options: string[];
  // Text fields: at most this many characters (0 or absent: no limit); a
  // comb field shows them one per cell.
  max_len?: number;
  comb?: boolean;
}

export interface AttachmentInfo {
  index: number;
  name: string;
  sizeBytes: number;
}

export type Rgba = [number, number, number, number];

// The font, size, colour and style flags of a run of text.
export interface TextStyleFields {
  font_name: string;
  size: number;
  color: Rgba;
  serif: boolean;
  fixed: boolean;
  bold: boolean;
  italic: boolean;
}

export interface Run extends TextStyleFields {
  text: string;
  object_indices: number[];
  char_range: [number, number];
  x_pts: number;
  w_pts: number;
  // With x_pts and w_pts the run's box on the displayed page; absent: the
  // line's top and height.
  y_pts?: number;
  h_pts?: number;
}

export interface Line {
  rect: MatchRect;
  baseline_y: number;
  text: string;
  runs: Run[];
}

export interface Paragraph {
  id: number;
  rect: MatchRect;
  confidence: number;
  lines: Line[];
}

export interface TextLayout {
  paragraphs: Paragraph[];
  // Counterclockwise quarter turns of the page's text as displayed (a page
  // turned by /Rotate); absent: upright.
  quarter_turns?: number;
}

export interface EditRegion {
  rect: MatchRect;
  object_indices: number[];
}

export type Align = "left" | "center" | "right";

export interface EditStyle extends TextStyleFields {
  align?: Align;
  line_spacing?: number;
}

export interface TextEditResult {
  overflow: boolean;
  written_height_pts: number;
  written_width_pts: number;
  doc_info: DocInfo;
  bytes: Uint8Array;
}

// bbox: x, y, width, height normalised to the image, origin bottom-left.
export interface OcrWord {
  text: string;
  bbox: [number, number, number, number];
}

// words: where each word was found (absent in lines recorded before words
// were kept; the layer then places the line by its own box).
export interface OcrLine {
  text: string;
  bbox: [number, number, number, number];
  confidence: number;
  words?: OcrWord[];
}

export interface OcrApplyResult {
  applied_count: number;
  doc_info: DocInfo;
  bytes: Uint8Array;
}

export interface FileMetadata {
  sizeBytes: number;
  createdMs: number | null;
  modifiedMs: number | null;
}

export type EncryptionMethod = "aes256" | "aes128" | "rc4_128";

export interface PermissionSet {
  printing: string;
  changes: string;
  copyContent: boolean;
  accessibility: boolean;
  // The P entry of the file the set was read from (a signed 32-bit value).
  // Protection writes it back as it is, so bits the four fields cannot tell
  // apart survive; it must decode to the four fields.
  pEntry?: number;
}

export interface EncryptionParams {
  userPassword: string;
  ownerPassword: string;
  permissions: PermissionSet;
  method: EncryptionMethod;
}

export interface SecurityInfo {
  method: EncryptionMethod | "none" | string;
  keyBits: number;
  hasUserPassword: boolean;
  permissions: PermissionSet;
  // Only embedded files are encrypted: the pages open without a password.
  attachmentsOnly?: boolean;
}

export interface MetadataPatch {
  title?: string | null;
  author?: string | null;
  subject?: string | null;
  keywords?: string | null;
  creator?: string | null;
}

// Passed on to the properties dialog as the back end answers it.
export type DocumentProperties = Record<string, unknown>;

export interface IdentityInfo {
  subject: string;
  issuer: string;
  notAfter: string;
  selfSigned: boolean;
  source: "app" | "file";
  // The names' common names as their certificate holds them (empty: none).
  subjectCommonName: string;
  issuerCommonName: string;
}

export interface SignOptions {
  mode: string;
  reason?: string | null;
  location?: string | null;
  contact?: string | null;
  name: string;
  placement: unknown;
  page: number;
}

export interface PageSetup {
  paper: "letter" | "a4";
  marginPts: number;
}

export type CaptureKind = "screen" | "window" | "selection";

export interface ShareRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PortfolioItem {
  name: string;
  bytes: Uint8Array;
}

export interface PortfolioProgress {
  done: number;
  total: number;
}

export interface OptimizeOptions {
  thresholdDpi: number;
  targetDpi: number;
  jpegQuality: number;
  discardMetadata: boolean;
  removeThumbnails: boolean;
  flattenForms: boolean;
  removeBookmarks: boolean;
  removeEmbeddedFiles: boolean;
}

export interface ExportOptions {
  dpi: number;
  jpegQuality: number;
  grayscale: boolean;
  pages: number[] | null;
  includeImages: boolean;
  oneSheetPerPage: boolean;
  rasterizeUnembeddable: boolean;
  optimize: OptimizeOptions;
}

// One export job as the front end builds it; the client sends it as the
// back end's ExportRequest.
export interface ExportJob {
  docId: number;
  sessionBytes?: Uint8Array | null;
  format: string;
  options?: ExportOptions;
  outPath: string;
  encryption?: EncryptionParams | null;
}

export interface ExportResult {
  path: string;
  extraFiles: string[];
  bytesWritten: number;
  beforeBytes: number | null;
  // What the export removed that the user should hear of.
  notes?: string[];
}

export interface ExportProgress {
  done: number;
  total: number;
  label: string;
}

export interface Preflight {
  nonEmbeddedFontPages: number[];
  hasEncryption: boolean;
  hasJavascript: boolean;
  hasLaunchActions: boolean;
  deviceCmykPages: number[];
  // The error texts an export of the document would be refused with.
  refusals?: string[];
}
