// What identifies an archival file: output intent with its ICC profile,
// default colour spaces, Info dictionary, XMP metadata and trailer ID.
#include "export/archival.h"
#include "engine/page_tree.h"

#include "properties/exempi.h"
#include "properties/properties.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <lcms2.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qv::exporter::archival {

namespace {

constexpr const char* kCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* kNsPdfaId = "http://www.aiim.org/pdfa/ns/id/";
constexpr const char* kNsPdfxId = "http://www.npes.org/pdfx/ns/id/";
constexpr const char* kNsPdfeId = "http://www.aiim.org/pdfe/ns/id/";

// Reads the profile's own English description with Little CMS. A profile that cannot be opened
// gives an empty string, and so does a failed lookup, because the buffer starts zeroed; read_cmyk
// relies on that to pick its fallback text.
std::string profile_description(const Bytes& icc) {
  cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  if (!h) return {};
  char text[256] = {0};
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
  cmsCloseProfile(h);
  return text;
}

IccProfile make_srgb() {
  IccProfile p;
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  if (!h) throw std::runtime_error("the sRGB profile could not be made");
  // Little CMS builds this profile as version 4, so the version has to be lowered before saving.
  cmsSetProfileVersion(h, 2.1);
  cmsUInt32Number size = 0;
  // The first save, with a null buffer, only reports the size needed; the second one fills the
  // bytes. The outcome is kept in `ok` so that the handle is closed before either failure throws.
  bool ok = cmsSaveProfileToMem(h, nullptr, &size) && size > 0;
  if (ok) {
    p.bytes.resize(size);
    ok = cmsSaveProfileToMem(h, p.bytes.data(), &size);
  }
  cmsCloseProfile(h);
  if (!ok) throw std::runtime_error("the sRGB profile could not be written");
  p.components = 3;
  p.condition_identifier = "sRGB IEC61966-2.1";
  p.info = "sRGB IEC61966-2.1";
  return p;
}

IccProfile read_cmyk() {
  std::ifstream in(kCmykProfilePath, std::ios::binary);
  IccProfile p;
  if (in) p.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the bytes empty and so ends here too. An ICC header alone
  // takes 128 bytes, so anything shorter cannot be a profile. Nothing else about the content is
  // checked here.
  if (p.bytes.size() < 128) throw std::runtime_error(std::string("no CMYK output profile at ") + kCmykProfilePath);
  p.components = 4;
  // Not a registered printing condition: the profile itself characterises it.
  p.condition_identifier = "Custom";
  p.info = profile_description(p.bytes);
  if (p.info.empty()) p.info = "CMYK output profile";
  return p;
}

// The object's dictionary (through one reference), or null. MuPDF calls only.
pdf_obj* as_dict(fz_context* ctx, pdf_obj* o) {
  o = pdf_resolve_indirect(ctx, o);
  return pdf_is_dict(ctx, o) ? o : nullptr;
}

// A deep copy of the dictionary `o` names (direct, or through one
// reference), or a new one: the copy shares no direct object with the
// original.
pdf_obj* dict_copy_or_new(fz_context* ctx, pdf_document* doc, pdf_obj* o) {
  // Both branches return a reference that the caller owns. The deep copy stops at indirect
  // references, which go on naming the same objects, so large resources such as fonts and images
  // are not duplicated.
  pdf_obj* d = as_dict(ctx, o);
  return d ? pdf_deep_copy_obj(ctx, d) : pdf_new_dict(ctx, doc, 1);
}

// Sets the default colour space `key` in a copy of `resources`; answers the
// copy. MuPDF calls only.
pdf_obj* with_default_space(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* key, pdf_obj* space) {
  pdf_obj* res = dict_copy_or_new(ctx, doc, resources);
  pdf_obj* cs = nullptr;
  // `cs` is assigned inside fz_try and read in fz_always, so without fz_var its value could be
  // lost when an error jumps out. `res` is set before the try and needs no such care.
  fz_var(cs);
  fz_try(ctx) {
    cs = dict_copy_or_new(ctx, doc, pdf_dict_get(ctx, res, PDF_NAME(ColorSpace)));
    pdf_dict_put(ctx, cs, key, space);
    pdf_dict_put(ctx, res, PDF_NAME(ColorSpace), cs);
  }
  fz_always(ctx) pdf_drop_obj(ctx, cs);
  fz_catch(ctx) {
    // Only a failure drops `res`; on success its reference passes to the caller, who puts it into
    // a page or form.
    pdf_drop_obj(ctx, res);
    fz_rethrow(ctx);
  }
  return res;
}

bool is_unicode_space(char32_t c) {
  // The zero-width space U+200B lies just past the 0x2000 to 0x200A range, so text made only of it
  // does not count as blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 leniently and never fails. The bytes C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9. A
// byte that can start no sequence stands for itself, and a sequence cut off by the end of the
// string yields what was read so far. Results may exceed 0x10FFFF, which pdf_text_bytes has to
// handle.
std::u32string utf32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + std::size_t(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

// An empty string is blank as well, since the loop finds nothing to object to.
bool blank(const std::string& s) {
  for (char32_t c : utf32(s))
    if (!is_unicode_space(c)) return false;
  return true;
}

// Reads one Info entry as UTF-8. A missing dictionary, a value that is not a string, a MuPDF error
// and blank text all come back as "absent", so a damaged entry costs that one field and not the
// export.
std::optional<std::string> info_text(fz_context* ctx, pdf_obj* info, const char* key) {
  if (!info) return std::nullopt;
  std::string text;
  try {
    const char* t = mu::call(ctx, [&] {
      pdf_obj* v = pdf_dict_gets(ctx, info, key);
      return pdf_is_string(ctx, v) ? pdf_to_text_string(ctx, v) : static_cast<const char*>(nullptr);
    });
    if (!t) return std::nullopt;
    // MuPDF owns the characters behind `t`, so they are copied while `info` is still held.
    text = t;
  } catch (const mu::Error&) {
    return std::nullopt;
  }
  if (blank(text)) return std::nullopt;
  return text;
}

// Literal bytes when all are ASCII, else UTF-16BE with a byte-order mark.
Bytes pdf_text_bytes(const std::string& s) {
  bool ascii = true;
  for (char c : s) ascii &= static_cast<unsigned char>(c) < 128;
  if (ascii) return Bytes(s.begin(), s.end());
  Bytes out = {0xFE, 0xFF};
  auto put = [&](unsigned u) {
    out.push_back(std::uint8_t(u >> 8));
    out.push_back(std::uint8_t(u & 0xFF));
  };
  for (char32_t c : utf32(s)) {
    // Four-byte input can decode to values past the Unicode range, which no surrogate pair can
    // express; they become the replacement character.
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      // For U+1F600 the remainder is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
      // ten, 0x200, give DE00.
      c -= 0x10000;
      put(0xD800 + unsigned(c >> 10));
      put(0xDC00 + unsigned(c & 0x3FF));
    } else {
      put(unsigned(c));
    }
  }
  return out;
}

void put_text(fz_context* ctx, pdf_obj* dict, const char* key, const std::string& value) {
  // The bytes are built outside the lambda because a MuPDF error leaves it by longjmp, which would
  // skip the destructor of a vector made inside. The dictionary takes its own reference to the
  // string, so the local one is dropped on both paths.
  Bytes b = pdf_text_bytes(value);
  mu::call(ctx, [&] {
    pdf_obj* s = pdf_new_string(ctx, reinterpret_cast<const char*>(b.data()), b.size());
    fz_try(ctx) pdf_dict_puts(ctx, dict, key, s);
    fz_always(ctx) pdf_drop_obj(ctx, s);
    fz_catch(ctx) fz_rethrow(ctx);
  });
}

Bytes digest16(const void* data, std::size_t len) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char*>(data), len, md);
  // Keeps the first 16 of the 32 digest bytes, as one half of the trailer's ID pair.
  return Bytes(md, md + 16);
}

using properties::XmpDeleter;
using properties::XmpStringDeleter;

// The shared Exempi lock, with the archival identification namespaces
// registered once (under it).
std::mutex& exempi_lock() {
  std::mutex& m = properties::exempi_lock();
  // The static initialiser runs once, even with several threads, and takes the mutex itself,
  // releasing it before the function returns. A caller must therefore not already hold the mutex,
  // or the first call would deadlock; it locks the returned mutex afterwards, as xmp_packet does.
  static bool ready = [&] {
    std::lock_guard<std::mutex> lock(m);
    std::unique_ptr<_XmpString, XmpStringDeleter> prefix(xmp_string_new());
    xmp_register_namespace(kNsPdfaId, "pdfaid", prefix.get());
    xmp_register_namespace(kNsPdfxId, "pdfxid", prefix.get());
    xmp_register_namespace(kNsPdfeId, "pdfe", prefix.get());
    return true;
  }();
  (void)ready;
  return m;
}

}  // namespace

const IccProfile& srgb_profile() {
  static const IccProfile p = make_srgb();
  return p;
}

const IccProfile& cmyk_profile() {
  // If read_cmyk throws, the static stays uninitialised and the next call tries the file again.
  // After one success the bytes are shared for the life of the process.
  static const IccProfile p = read_cmyk();
  return p;
}

int add_compressed_stream(fz_context* ctx, pdf_document* doc, const unsigned char* data, std::size_t len,
                          pdf_obj* dict) {
  // compressBound gives the worst case, so the output buffer cannot be too small; compress2 then
  // overwrites `bound` with the size really used.
  uLongf bound = compressBound(uLong(len));
  Bytes packed(bound);
  const bool packed_ok = compress2(packed.data(), &bound, data, uLong(len), Z_BEST_COMPRESSION) == Z_OK;
  packed.resize(packed_ok ? bound : 0);
  // Compression has to save more than 19 bytes to be used. For 1000 bytes of input, 980 packed
  // bytes pass (999 < 1000) and 981 do not. A failed compression falls back to the plain data.
  const bool flate = packed_ok && packed.size() + 19 < len;
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return flate ? fz_new_buffer_from_copied_data(ctx, packed.data(), packed.size())
                 : fz_new_buffer_from_copied_data(ctx, data, len);
  }));
  fz_buffer* b = buf.get();
  return mu::call(ctx, [&] {
    int num = 0;
    pdf_obj* ref = nullptr;
    fz_var(num);
    fz_var(ref);
    fz_try(ctx) {
      // The caller's dictionary is changed here: it gains the Filter entry only when the stored
      // data is packed. The final 1 passed to pdf_add_stream tells MuPDF to take the buffer as it
      // stands and leave the filter entries alone.
      if (flate) pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      ref = pdf_add_stream(ctx, doc, b, dict, 1);
      num = pdf_to_num(ctx, ref);
    }
    fz_always(ctx) pdf_drop_obj(ctx, ref);
    fz_catch(ctx) fz_rethrow(ctx);
    return num;
  });
}

int add_icc_stream(fz_context* ctx, pdf_document* doc, const IccProfile& profile) {
  mu::Object dict(ctx, mu::call(ctx, [&] {
    pdf_obj* d = pdf_new_dict(ctx, doc, 2);
    // N must equal the profile's channel count, 3 for sRGB and 4 for CMYK, or a reader cannot
    // interpret the stream.
    fz_try(ctx) pdf_dict_put_int(ctx, d, PDF_NAME(N), profile.components);
    fz_catch(ctx) {
      pdf_drop_obj(ctx, d);
      fz_rethrow(ctx);
    }
    return d;
  }));
  return add_compressed_stream(ctx, doc, profile.bytes.data(), profile.bytes.size(), dict.get());
}

// Looks `key` up on the page and then on its ancestors, nearest first. The result holds its own
// reference and is not resolved, so it may itself be an indirect reference; it is null when
// nothing is found.
mu::Object inherited(fz_context* ctx, pdf_obj* page, pdf_obj* key) {
  pdf_obj* found = mu::call(ctx, [&] {
    pdf_obj* node = pdf_resolve_indirect(ctx, page);
    // The bound ends the climb when damaged Parent links form a loop.
    for (int step = 0; step < 64; ++step) {
      if (!pdf_is_dict(ctx, node)) return static_cast<pdf_obj*>(nullptr);
      if (pdf_obj* v = pdf_dict_get(ctx, node, key)) return pdf_keep_obj(ctx, v);
      pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
      if (!pdf_is_indirect(ctx, parent)) return static_cast<pdf_obj*>(nullptr);
      node = pdf_resolve_indirect(ctx, parent);
    }
    return static_cast<pdf_obj*>(nullptr);
  });
  return mu::Object(ctx, found);
}

namespace {

// One ICC-based colour space object, set as the default `key` in the own
// resources of the pages and forms given (a page's inherited or shared
// resources become a copy of its own).
void add_default_space(fz_context* ctx, pdf_document* doc, const IccProfile& profile, pdf_obj* key,
                       const std::vector<std::uint16_t>& pages, const std::vector<int>& forms) {
  const int icc = add_icc_stream(ctx, doc, profile);
  // One object that every page and form refers to.
  mu::Object space(ctx, mu::call(ctx, [&] {
    pdf_obj* a = pdf_new_array(ctx, doc, 2);
    pdf_obj* ref = nullptr;
    fz_try(ctx) {
      // Builds [ /ICCBased icc ] as an indirect object. The array is dropped in both cases because
      // the document holds its own reference once it is added.
      pdf_array_push(ctx, a, PDF_NAME(ICCBased));
      pdf_array_push_drop(ctx, a, pdf_new_indirect(ctx, doc, icc, 0));
      ref = pdf_add_object(ctx, doc, a);
    }
    fz_always(ctx) pdf_drop_obj(ctx, a);
    fz_catch(ctx) fz_rethrow(ctx);
    return ref;
  }));
  const int count = engine::page_count(ctx, doc);
  for (std::uint16_t i : pages) {
    // Page indices come from the caller's colour survey; one past the last page is skipped.
    if (i >= count) continue;
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    mu::Object res = inherited(ctx, page, PDF_NAME(Resources));
    mu::call(ctx, [&] {
      // The page now has its own Resources entry, which overrides what it inherited. Since the
      // value is a copy, other pages that share the original dictionary keep it unchanged.
      pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), with_default_space(ctx, doc, res.get(), key, space.get()));
    });
  }
  for (int num : forms) {
    mu::call(ctx, [&] {
      pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
      fz_try(ctx) {
        pdf_obj* form = pdf_resolve_indirect(ctx, ref);
        if (pdf_is_dict(ctx, form))
          pdf_dict_put_drop(ctx, form, PDF_NAME(Resources),
                            with_default_space(ctx, doc, pdf_dict_get(ctx, form, PDF_NAME(Resources)), key, space.get()));
      }
      fz_always(ctx) pdf_drop_obj(ctx, ref);
      fz_catch(ctx) fz_rethrow(ctx);
    });
  }
}

}  // namespace

// Adds the ICC stream, the intent that points to it and the catalog entry, then default colour
// spaces for device colours the intent does not cover. Run it once the set of pages is final,
// since `use` names pages by index.
Status add_output_intent(fz_context* ctx, pdf_document* doc, Flavour flavour, const DeviceColour& use) {
  const bool x = flavour == Flavour::PdfX;
  // PDF/X output is characterised as CMYK, the other flavours as sRGB. The CMYK profile is read
  // only when needed, so a PDF/A file without CMYK content works where none is installed. A
  // missing profile leaves as an exception, not as a Status.
  const IccProfile& profile = x ? cmyk_profile() : srgb_profile();
  const int icc = add_icc_stream(ctx, doc, profile);
  pdf_obj* catalog = nullptr;
  mu::call(ctx, [&] {
    pdf_obj* intent = pdf_new_dict(ctx, doc, 6);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(ctx) {
      pdf_dict_put(ctx, intent, PDF_NAME(Type), PDF_NAME(OutputIntent));
      pdf_dict_put_name(ctx, intent, PDF_NAME(S), x ? "GTS_PDFX" : "GTS_PDFA1");
      pdf_dict_put_string(ctx, intent, PDF_NAME(OutputConditionIdentifier), profile.condition_identifier.c_str(),
                          profile.condition_identifier.size());
      pdf_dict_puts_drop(ctx, intent, "RegistryName", pdf_new_string(ctx, "http://www.color.org", 20));
      pdf_dict_put_string(ctx, intent, PDF_NAME(Info), profile.info.c_str(), profile.info.size());
      pdf_dict_put_drop(ctx, intent, PDF_NAME(DestOutputProfile), pdf_new_indirect(ctx, doc, icc, 0));
      ref = pdf_add_object(ctx, doc, intent);
      catalog = as_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)));
      if (catalog) {
        // pdf_dict_put_array sets a new array, so earlier output intents are replaced and exactly
        // one remains.
        pdf_obj* list = pdf_dict_put_array(ctx, catalog, PDF_NAME(OutputIntents), 1);
        pdf_array_push(ctx, list, ref);
      }
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, ref);
      pdf_drop_obj(ctx, intent);
    }
    fz_catch(ctx) fz_rethrow(ctx);
  });
  // By now the profile and intent objects are already in the document, so an error does not mean
  // it is unchanged.
  if (!catalog) return Error{"archival: catalog: the document has no catalog dictionary"};

  const int pages = engine::page_count(ctx, doc);
  if (x) {
    for (int i = 0; i < pages; ++i) {
      pdf_obj* page = engine::settled_page(ctx, doc, i);
      mu::Object media = inherited(ctx, page, PDF_NAME(MediaBox));
      mu::call(ctx, [&] {
        pdf_obj* m = media.get();
        if (!m || pdf_is_indirect(ctx, m) || !pdf_is_array(ctx, m) || pdf_dict_get(ctx, page, PDF_NAME(TrimBox))) return;
        // The TrimBox gets its own copy of the array; sharing it would let a later change to one
        // box move the other.
        pdf_dict_put_drop(ctx, page, PDF_NAME(TrimBox), pdf_copy_array(ctx, m));
      });
    }
  }
  // The intent describes RGB here, so device CMYK needs a profile of its own through DefaultCMYK.
  // PDF/X below is the mirror case.
  if (flavour == Flavour::PdfA && (!use.cmyk_pages.empty() || !use.cmyk_forms.empty()))
    add_default_space(ctx, doc, cmyk_profile(), PDF_NAME(DefaultCMYK), use.cmyk_pages, use.cmyk_forms);
  if (x && (!use.rgb_pages.empty() || !use.rgb_forms.empty()))
    add_default_space(ctx, doc, srgb_profile(), PDF_NAME(DefaultRGB), use.rgb_pages, use.rgb_forms);
  return ok_status();
}

std::optional<UtcTime> parse_iso_utc(const std::string& t) {
  // The length test comes first, which makes the fixed positions used below valid. Only the shape
  // and the digits are checked, not the ranges of month, day or time.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  // Collects decimal digits, so "0427" runs 0, 4, 42, 427. `out` is written only when every
  // character is a digit.
  auto field = [&](std::size_t at, std::size_t len, unsigned& out) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + unsigned(t[i] - '0');
    }
    out = v;
    return true;
  };
  UtcTime u;
  if (!field(0, 4, u.year) || !field(5, 2, u.month) || !field(8, 2, u.day) || !field(11, 2, u.hour) ||
      !field(14, 2, u.minute) || !field(17, 2, u.second))
    return std::nullopt;
  return u;
}

std::string xmp_packet(Flavour flavour, const XmpFields& f) {
  // The lock is declared first and so released last, after the Exempi objects below it are
  // destroyed.
  std::lock_guard<std::mutex> lock(exempi_lock());
  std::unique_ptr<_Xmp, XmpDeleter> x(xmp_new_empty());
  std::unique_ptr<_XmpString, XmpStringDeleter> out(xmp_string_new());
  if (!x || !out) throw std::runtime_error("the XMP writer could not start");
  // Failures accumulate in `ok` without stopping the rest; writable_packet receives the result at
  // the end.
  bool ok = true;
  auto text = [&](const char* ns, const char* name, const std::string& v) { ok &= xmp_set_property(x.get(), ns, name, v.c_str(), 0); };
  if (f.title) ok &= xmp_set_localized_text(x.get(), NS_DC, "title", "", "x-default", f.title->c_str(), 0);
  // XMP defines dc:creator as an ordered array and the title as a language alternative, so neither
  // can be set as a plain property.
  if (f.author)
    ok &= xmp_append_array_item(x.get(), NS_DC, "creator", XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED,
                                f.author->c_str(), 0);
  if (f.subject) ok &= xmp_set_localized_text(x.get(), NS_DC, "description", "", "x-default", f.subject->c_str(), 0);
  if (f.keywords) text(NS_PDF, "Keywords", *f.keywords);
  if (f.creator) text(NS_XAP, "CreatorTool", *f.creator);
  text(NS_PDF, "Producer", f.producer);
  // A date that does not parse leaves out all three date properties. The parser allows four digits
  // for the year and two for the others, so the 20 characters always fit in the buffer.
  if (auto t = parse_iso_utc(f.date)) {
    char d[32];
    std::snprintf(d, sizeof d, "%04u-%02u-%02uT%02u:%02u:%02uZ", t->year, t->month, t->day, t->hour, t->minute,
                  t->second);
    text(NS_XAP, "CreateDate", d);
    text(NS_XAP, "ModifyDate", d);
    text(NS_XAP, "MetadataDate", d);
  }
  switch (flavour) {
    case Flavour::PdfA:
      text(kNsPdfaId, "part", "2");
      text(kNsPdfaId, "conformance", "B");
      break;
    case Flavour::PdfX: text(kNsPdfxId, "GTS_PDFXVersion", "PDF/X-4"); break;
    case Flavour::PdfE: text(kNsPdfeId, "ISO_PDFEVersion", "PDF/E-1"); break;
  }
  return properties::writable_packet(x.get(), out.get(), ok);
}

void write_metadata(fz_context* ctx, pdf_document* doc, Flavour flavour, const Bytes& input, std::int64_t now) {
  // Times before 1970 are clamped to the epoch. The Info dates and the XMP dates both come from
  // this one value, so they name the same moment.
  const properties::CalendarTime t = properties::calendar_from_unix(now < 0 ? 0 : now);
  const std::string pdf_date = properties::pdf_date(t);

  pdf_obj* trailer = mu::call(ctx, [&] { return pdf_trailer(ctx, doc); });
  mu::Object old_info(ctx, mu::call(ctx, [&] {
    pdf_obj* ref = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
    // Only an Info reached by reference is used. The copy keeps its entries available after the
    // trailer is pointed at the new dictionary.
    pdf_obj* d = pdf_is_indirect(ctx, ref) ? as_dict(ctx, ref) : nullptr;
    return d ? pdf_copy_dict(ctx, d) : static_cast<pdf_obj*>(nullptr);
  }));
  XmpFields fields;
  fields.title = info_text(ctx, old_info.get(), "Title");
  fields.author = info_text(ctx, old_info.get(), "Author");
  fields.subject = info_text(ctx, old_info.get(), "Subject");
  fields.keywords = info_text(ctx, old_info.get(), "Keywords");
  fields.creator = info_text(ctx, old_info.get(), "Creator");
  fields.date = properties::xmp_date(t);

  std::string packet;
  try {
    packet = xmp_packet(flavour, fields);
  } catch (const std::runtime_error&) {
    packet.clear();  // metadata that cannot be written leaves the stream out
  }
  if (!packet.empty()) {
    // The packet is stored without a filter, so tools that do not parse PDF can still find the XMP
    // as plain text.
    mu::Buffer buf(ctx, mu::call(ctx, [&] {
      return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    }));
    fz_buffer* b = buf.get();
    mu::call(ctx, [&] {
      pdf_obj* dict = pdf_new_dict(ctx, doc, 3);
      pdf_obj* ref = nullptr;
      fz_var(ref);
      fz_try(ctx) {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
        ref = pdf_add_stream(ctx, doc, b, dict, 1);
        if (pdf_obj* catalog = as_dict(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root))))
          pdf_dict_put(ctx, catalog, PDF_NAME(Metadata), ref);
      }
      fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, dict);
      }
      fz_catch(ctx) fz_rethrow(ctx);
    });
  }

  mu::Object info(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 10); }));
  pdf_obj* d = info.get();
  // XMP and Info are filled from the same fields, so they agree; an absent field is written to
  // neither. The table holds pointers into `fields`, which must stay alive and in place.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"Title", &fields.title}, {"Author", &fields.author}, {"Subject", &fields.subject},
      {"Keywords", &fields.keywords}, {"Creator", &fields.creator}};
  for (const auto& [key, value] : texts)
    if (*value) put_text(ctx, d, key, **value);
  put_text(ctx, d, "Producer", fields.producer);
  put_text(ctx, d, "CreationDate", pdf_date);
  put_text(ctx, d, "ModDate", pdf_date);
  if (flavour == Flavour::PdfX) {
    put_text(ctx, d, "GTS_PDFXVersion", "PDF/X-4");
    mu::call(ctx, [&] { pdf_dict_puts_drop(ctx, d, "Trapped", pdf_new_name(ctx, "False")); });
  }
  // The first half of the ID depends only on the input bytes, so exporting the same input again
  // repeats it. The second depends on the time of export and tells the exports apart.
  const Bytes first = digest16(input.data(), input.size());
  const Bytes second = digest16(pdf_date.data(), pdf_date.size());
  mu::call(ctx, [&] {
    // Always a fresh object: the old Info may be an object the document also
    // uses as something else (seen: the page tree), and nothing else may
    // refer to the new one.
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_add_object(ctx, doc, d));
    pdf_obj* id = pdf_dict_put_array(ctx, trailer, PDF_NAME(ID), 2);
    pdf_array_push_string(ctx, id, reinterpret_cast<const char*>(first.data()), first.size());
    pdf_array_push_string(ctx, id, reinterpret_cast<const char*>(second.data()), second.size());
    // A trailer read from a cross-reference stream carries that stream's own keys, and Prev and
    // XRefStm point to sections of the old file. None of them fits a newly written file, and
    // archival files may not be encrypted.
    for (const char* key : {"Type", "W", "Index", "Filter", "DecodeParms", "Length", "Prev", "XRefStm", "Encrypt"})
      pdf_dict_dels(ctx, trailer, key);
  });
}

}  // namespace qv::exporter::archival
