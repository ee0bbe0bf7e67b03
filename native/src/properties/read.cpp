// Reading a document's properties from its bytes.
#include "engine/password.h"
#include "properties/pdf_view.h"
#include "engine/page_tree.h"
#include "properties/properties.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace qv::properties {

// Opens a PDF held in memory and gathers its properties into one DocumentProperties.
// read_properties loads the bytes through load_for_properties, which turns away password-protected
// documents, and read_document then asks the helpers for page sizes and labels, fonts, Info
// entries, version and flags, through one PdfView. Entries of the wrong type leave a default or
// nothing, while a MuPDF error ends the read and comes back as an error Result. The linearization
// check, and part of the XMP check, search the raw bytes instead of the parsed objects.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char d = s[i + k];
      ok = (d & 0xc0) == 0x80;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (ok) {
      // Smallest code point for each length, indexed by len, which rejects overlong forms: C0 80
      // decodes to 0 in two bytes, below 0x80. Surrogates and values above 0x10FFFF fail too.
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Just the one bad byte is skipped, so a good character right after it is kept: 41 C3 42
      // gives A, U+FFFD, B.
      ++i;
    }
  }
  return out;
}

// Replacing a bad byte changes the text, so equality means nothing was bad; a U+FFFD already in s
// still counts as valid.
bool valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

Result<LoadedPdf> load_for_properties(const Bytes& bytes) {
  LoadedPdf loaded{mu::Context::clone_for_thread(), {}};
  if (!loaded.context) return err("Could not read the PDF: no MuPDF context");
  fz_context* ctx = loaded.context.get();
  try {
    static const unsigned char kEmpty = 0;
    // data() may be null for an empty container, so an empty input is passed as a real address
    // with length 0.
    loaded.doc = mu::open_pdf_memory(ctx, bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    if (security::password::needs_password(ctx, loaded.doc.get()))
      throw mu::Error(FZ_ERROR_GENERIC, "the document is protected by a password; open it with its password first");
  } catch (const mu::Error& e) {
    return err(std::string("Could not read the PDF: ") + e.what());
  }
  return loaded;
}

namespace {

using LabelRange = std::pair<std::int64_t, pdf_obj*>;

// The value of key on the page or its nearest ancestor.
pdf_obj* inherited_value(const PdfView& v, pdf_obj* page, const char* key) {
  pdf_obj* node = page;
  // The cap ends the climb when Parent links form a loop: at most 64 nodes are looked at, the page
  // included.
  for (int visited = 0; visited < 64; ++visited) {
    pdf_obj* d = v.dict(node);
    if (!d) return nullptr;
    if (pdf_obj* value = v.get(d, key)) return value;
    pdf_obj* parent = v.get(d, "Parent");
    if (!parent || !v.indirect(parent)) return nullptr;
    node = parent;
  }
  return nullptr;
}

// Adds the tree's entries to out in the order they are met, which need not be by key; page_labels
// sorts them. The depth limit ends the recursion when a Kids entry leads back to an ancestor.
void collect_number_tree(const PdfView& v, pdf_obj* node, std::vector<LabelRange>& out, int depth) {
  if (depth > 16) return;
  pdf_obj* nums = v.get(node, "Nums");
  if (nums && !v.indirect(nums) && v.is_array(nums)) {
    int n = v.length(nums);
    for (int i = 0; i + 1 < n; i += 2) {
      pdf_obj* key = v.at(nums, i);
      pdf_obj* value = v.dict(v.at(nums, i + 1));
      if (key && !v.indirect(key) && v.is_int(key) && value) out.emplace_back(v.integer(key), value);
    }
  }
  pdf_obj* kids = v.get(node, "Kids");
  if (kids && !v.indirect(kids) && v.is_array(kids)) {
    int n = v.length(kids);
    for (int i = 0; i < n; ++i)
      if (pdf_obj* kid = v.dict(v.at(kids, i))) collect_number_tree(v, kid, out, depth + 1);
  }
}

// The result has one entry per page, so read_document can index it by page; a page before the
// first range keeps nullopt.
std::vector<std::optional<std::string>> page_labels(const PdfView& v, pdf_obj* catalog, std::size_t pages) {
  std::vector<std::optional<std::string>> labels(pages);
  pdf_obj* root = catalog ? v.dict(v.get(catalog, "PageLabels")) : nullptr;
  if (!root) return labels;
  std::vector<LabelRange> ranges;
  collect_number_tree(v, root, ranges, 0);
  // Stable, so ranges with the same first page keep tree order, and the backward search below
  // picks the last of them.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const LabelRange& a, const LabelRange& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < pages; ++i) {
    auto it = std::find_if(ranges.rbegin(), ranges.rend(),
                           [&](const LabelRange& r) { return r.first <= std::int64_t(i); });
    if (it == ranges.rend()) continue;
    pdf_obj* d = it->second;
    pdf_obj* p = v.get(d, "P");
    std::string prefix = p && v.is_string(p) ? v.text(p) : "";
    pdf_obj* s = v.get(d, "S");
    std::optional<std::string> style;
    if (s && v.is_name(s)) style = std::string(v.name(s));
    pdf_obj* st = v.get(d, "St");
    std::int64_t start = st && v.is_int(st) ? v.integer(st) : 1;
    // Numbering restarts with each range: with St 5 on a range that begins at page index 4, index
    // 6 gets 5 + (6 - 4) = 7.
    std::int64_t number;
    if (__builtin_add_overflow(start, std::int64_t(i) - it->first, &number)) number = start;
    labels[i] = page_label_text(prefix, style, number);
  }
  return labels;
}

// The default PageDim comes back when the box is missing, is not four numbers, or has no width or
// height.
PageDim page_dim(const PdfView& v, pdf_obj* page) {
  PageDim dim;
  pdf_obj* box = v.resolve(inherited_value(v, page, "MediaBox"));
  if (!box || !v.is_array(box) || v.length(box) != 4) return dim;
  float c[4];
  for (int i = 0; i < 4; ++i) {
    pdf_obj* e = v.resolve(v.at(box, i));
    if (!e || !v.is_number(e)) return dim;
    c[i] = v.real(e);
  }
  float dx = c[2] - c[0], dy = c[3] - c[1];
  // The corners may come in either order: [612 792 0 0] gives 612 by 792. dx == dx is false for
  // NaN, which rejects it.
  if (dx != 0 && dy != 0 && dx == dx && dy == dy) {
    dim.width_pts = std::abs(dx);
    dim.height_pts = std::abs(dy);
  }
  return dim;
}

std::optional<std::string> name_text(const PdfView& v, pdf_obj* o) {
  if (!o || !v.is_name(o)) return std::nullopt;
  return lossy_utf8(v.name(o));
}

FontInfo build_font_info(const PdfView& v, pdf_obj* font) {
  FontInfo f;
  f.subtype = name_text(v, v.get(font, "Subtype")).value_or("");
  f.name = name_text(v, v.get(font, "BaseFont")).value_or("Unknown");
  f.encoding = name_text(v, v.get(font, "Encoding"));
  pdf_obj* owner = font;
  if (f.subtype == "Type0") {
    pdf_obj* kids = v.get(font, "DescendantFonts");
    // A Type0 font carries its FontDescriptor on its descendant, so the first one is examined in
    // its place; without one, embedded stays false.
    owner = kids && !v.indirect(kids) && v.is_array(kids) && v.length(kids) > 0 ? v.dict(v.at(kids, 0)) : nullptr;
  }
  pdf_obj* desc = owner ? v.dict(v.get(owner, "FontDescriptor")) : nullptr;
  f.embedded = desc && (v.get(desc, "FontFile") || v.get(desc, "FontFile2") || v.get(desc, "FontFile3"));
  const std::string& n = f.name;
  // A subset tag is six capital letters and a plus sign, as in ABCDEF+Name; the size test comes
  // first because it guards n[6] and begin() + 6.
  f.subset = n.size() >= 7 && n[6] == '+' &&
             std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
  return f;
}

// seen is shared by all pages, so a font referenced from many pages is listed once. A font written
// directly in the resources has no object number to compare and is listed each time it is met.
void collect_fonts(const PdfView& v, pdf_obj* page, std::set<std::pair<int, int>>& seen,
                   std::vector<FontInfo>& out) {
  pdf_obj* resources = v.dict(inherited_value(v, page, "Resources"));
  pdf_obj* fonts = resources ? v.dict(v.get(resources, "Font")) : nullptr;
  if (!fonts) return;
  int n = v.dict_length(fonts);
  for (int i = 0; i < n; ++i) {
    pdf_obj* entry = v.value_at(fonts, i);
    if (!entry) continue;
    if (!v.indirect(entry)) {
      if (v.is_dict(entry)) out.push_back(build_font_info(v, entry));
      continue;
    }
    if (!seen.insert({v.num(entry), v.gen(entry)}).second) continue;
    if (pdf_obj* font = v.dict(entry)) out.push_back(build_font_info(v, font));
  }
}

// read_info pairs these by index with its fields array, so both lists need the same order and
// length; they also decide which entries count as custom.
const char* const kDescriptionKeys[] = {"Title",    "Author",   "Subject",      "Keywords",
                                        "Creator",  "Producer", "CreationDate", "ModDate"};

void read_info(const PdfView& v, DocumentProperties& p) {
  pdf_obj* info = v.dict(v.get(v.trailer(), "Info"));
  if (!info) return;
  std::optional<std::string>* fields[] = {&p.description.title,    &p.description.author,
                                          &p.description.subject,  &p.description.keywords,
                                          &p.description.creator,  &p.description.producer,
                                          &p.description.creation_date, &p.description.mod_date};
  for (int i = 0; i < 8; ++i) {
    pdf_obj* value = v.get(info, kDescriptionKeys[i]);
    if (!v.direct_string(value)) continue;
    std::string text = v.text(value);
    if (!text.empty()) *fields[i] = std::move(text);
  }
  int n = v.dict_length(info);
  for (int i = 0; i < n; ++i) {
    std::string key = lossy_utf8(v.name(v.key_at(info, i)));
    if (std::any_of(std::begin(kDescriptionKeys), std::end(kDescriptionKeys),
                    [&](const char* k) { return key == k; }))
      continue;
    pdf_obj* value = v.value_at(info, i);
    if (v.direct_string(value)) p.custom.emplace_back(key, v.text(value));
  }
}

bool contains(const Bytes& bytes, std::size_t limit, std::string_view needle) {
  std::string_view hay(reinterpret_cast<const char*>(bytes.data()), std::min(limit, bytes.size()));
  return hay.find(needle) != std::string_view::npos;
}

bool delimiter(char c) { return std::strchr(" \t\r\n\f\0()<>[]{}/%", c) != nullptr; }

// True when a linearization dictionary starts within the first 2048 bytes
// and its /L is the length of the file: one that was changed after it was
// linearized (an appended update) no longer loads page by page.
bool linearized(const Bytes& bytes) {
  std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t mark = all.substr(0, 2048).find("/Linearized");
  if (mark == std::string_view::npos) return false;
  std::size_t open = all.rfind("<<", mark), close = all.find(">>", mark);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  std::string_view dict = all.substr(open, close - open);
  for (std::size_t at = dict.find("/L"); at != std::string_view::npos; at = dict.find("/L", at + 2)) {
    std::size_t i = at + 2;
    // /Linearized itself begins with /L; the i that follows is no delimiter, so the search moves
    // on to the real /L key.
    if (i >= dict.size() || !delimiter(dict[i])) continue;
    while (i < dict.size() && std::strchr(" \t\r\n\f", dict[i])) ++i;
    std::uint64_t length = 0;
    std::size_t digits = 0;
    // Nineteen decimal digits fit in 64 bits unsigned, so the sum cannot overflow.
    for (; i < dict.size() && dict[i] >= '0' && dict[i] <= '9' && digits < 19; ++i, ++digits)
      length = length * 10 + std::uint64_t(dict[i] - '0');
    return digits > 0 && length == bytes.size();
  }
  return false;
}

// The version as "M.m", from the header's version number.
std::string version_text(int version) { return std::to_string(version / 10) + "." + std::to_string(version % 10); }

// The later of the header's version and the catalog's /Version.
std::string shown_version(const PdfView& v, pdf_obj* catalog, int header) {
  pdf_obj* named = catalog ? v.get(catalog, "Version") : nullptr;
  if (!named || !v.is_name(named)) return version_text(header);
  std::string_view text = v.name(named);
  std::size_t dot = text.find('.');
  // Just one digit, a dot and one digit are accepted, from 1.0 to 9.9; other names leave the
  // header's version.
  if (dot != 1 || text.size() != 3 || text[0] < '1' || text[0] > '9' || text[2] < '0' || text[2] > '9')
    return version_text(header);
  int catalog_version = (text[0] - '0') * 10 + (text[2] - '0');
  // Both are tens plus units, so they compare as integers: header 14 with catalog 1.7 gives
  // max(14, 17) = 17, shown as 1.7.
  return version_text(std::max(header, catalog_version));
}

DocumentProperties read_document(const PdfView& v, const Bytes& bytes) {
  DocumentProperties p;
  fz_context* ctx = v.ctx();
  pdf_document* doc = v.doc();
  std::vector<pdf_obj*> pages = engine::page_list(ctx, doc);
  p.page_count = pages.size();
  pdf_obj* catalog = v.catalog();
  auto labels = page_labels(v, catalog, pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    p.page_sizes.push_back(page_dim(v, pages[i]));
    p.page_sizes.back().label = labels[i];
  }
  std::set<std::pair<int, int>> seen;
  for (pdf_obj* page : pages) collect_fonts(v, page, seen, p.fonts);
  read_info(v, p);
  int version = mu::call(ctx, [&] { return doc->version; });
  p.pdf_version = shown_version(v, catalog, version);
  pdf_obj* mark = catalog ? v.dict(v.get(catalog, "MarkInfo")) : nullptr;
  pdf_obj* marked = mark ? v.get(mark, "Marked") : nullptr;
  p.tagged = marked && v.is_bool(marked) && v.boolean(marked);
  p.fast_web_view = linearized(bytes);
  // A packet's opening tag in the raw bytes is enough even when the catalog has no Metadata entry.
  p.has_xmp = (catalog && v.get(catalog, "Metadata")) || contains(bytes, bytes.size(), "<x:xmpmeta");
  return p;
}

}  // namespace

Result<DocumentProperties> read_properties(const Bytes& bytes) {
  auto loaded = load_for_properties(bytes);
  if (!loaded) return err(loaded.error());
  try {
    // The view works on raw pointers from loaded, which therefore has to live until read_document
    // returns.
    return read_document(PdfView(loaded->context.get(), loaded->doc.get()), bytes);
  } catch (const mu::Error& e) {
    return err(std::string("Could not read the PDF: ") + e.what());
  }
}

}  // namespace qv::properties
