// Writing the description fields into the Info dictionary and the XMP packet.
#include "engine/file_flaws.h"
#include "engine/page_tree.h"
#include "engine/signed_update.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"
#include "properties/pdf_view.h"
#include "properties/properties.h"

#include <algorithm>
#include <chrono>

namespace qv::properties {

namespace {

// A PDF text string: the bytes as they are when all ASCII, else FE FF and UTF-16BE.
mu::Object text_string(fz_context* ctx, const std::string& text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
  std::string bytes;
  if (ascii) {
    bytes = text;
  } else {
    bytes = "\xFE\xFF";
    for (std::size_t i = 0; i < text.size();) {
      unsigned char c = text[i];
      // text is expected to be UTF-8: the lead byte alone sets the length, and the bound on k
      // stops a cut-off last character from reading past the end. C3 A9 gives (3 << 6) | 0x29 =
      // 0xE9.
      std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
      for (std::size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
      i += len;
      auto unit = [&](char32_t u) {
        bytes.push_back(char(u >> 8));
        bytes.push_back(char(u & 0xff));
      };
      if (cp >= 0x10000) {
        // Above 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D
        // and DE00.
        cp -= 0x10000;
        unit(0xd800 + (cp >> 10));
        unit(0xdc00 + (cp & 0x3ff));
      } else {
        unit(cp);
      }
    }
  }
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  return mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_string(ctx, data, size); }));
}

// pdf_dict_puts takes a reference of its own, so the caller's value can be dropped afterwards.
void put(const PdfView& v, pdf_obj* dict, const char* key, const mu::Object& value) {
  fz_context* ctx = v.ctx();
  pdf_obj* val = value.get();
  mu::call(ctx, [&] { pdf_dict_puts(ctx, dict, key, val); });
}

// No value leaves the entry alone, an empty one deletes it, and other text replaces it.
void apply_field(const PdfView& v, pdf_obj* info, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  fz_context* ctx = v.ctx();
  if (value->empty())
    mu::call(ctx, [&] { pdf_dict_dels(ctx, info, key); });
  else
    put(v, info, key, text_string(ctx, *value));
}

// The trailer's Info as an indirect dictionary, made when missing.
pdf_obj* writable_info(const PdfView& v) {
  fz_context* ctx = v.ctx();
  pdf_document* doc = v.doc();
  pdf_obj* trailer = v.trailer();
  pdf_obj* stored = v.get(trailer, "Info");
  if (stored && v.indirect(stored) && v.dict(stored)) return v.dict(stored);
  // A direct Info dictionary becomes the new object, so its entries survive; an entry that is no
  // dictionary gives way to an empty one.
  pdf_obj* source = stored && !v.indirect(stored) && v.is_dict(stored) ? stored : nullptr;
  // Declared outside the branch because source borrows from it until pdf_add_object has run.
  mu::Object fresh;
  if (!source) {
    fresh = mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 8); }));
    source = fresh.get();
  }
  mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_add_object(ctx, doc, source); }));
  pdf_obj* r = ref.get();
  // Adding an object starts a new xref section with a trailer of its own.
  trailer = v.trailer();
  mu::call(ctx, [&] { pdf_dict_puts(ctx, trailer, "Info", r); });
  // The document holds the object after ref is gone, so the returned pointer stays usable.
  return v.dict(r);
}

// The Info entry as text when it is a non-empty string.
std::optional<std::string> info_text(const PdfView& v, pdf_obj* info, const char* key) {
  pdf_obj* value = v.get(info, key);
  if (!v.direct_string(value)) return std::nullopt;
  std::string text = v.text(value);
  if (text.empty()) return std::nullopt;
  return text;
}

// Reads the values back from Info, so it has to run after the patch is applied for the XMP packet
// to agree with the dictionary. A missing or empty text entry stays unset and build_packet leaves
// it out.
OwnedValues owned_values(const PdfView& v, pdf_obj* info, const CalendarTime& now) {
  OwnedValues o;
  o.title = info_text(v, info, "Title");
  o.author = info_text(v, info, "Author");
  o.subject = info_text(v, info, "Subject");
  o.keywords = info_text(v, info, "Keywords");
  o.creator = info_text(v, info, "Creator");
  // build_packet writes Producer unconditionally, so this is a plain string, not an optional.
  o.producer = info_text(v, info, "Producer").value_or("");
  o.now = now;
  if (auto created = info_text(v, info, "CreationDate")) o.created = pdf_date_in_utc(*created);
  return o;
}

// The existing packet's stream reference and its text when it is UTF-8.
struct ExistingPacket {
  pdf_obj* ref = nullptr;
  std::optional<std::string> text;
};

// ref is set before the stream is read: a packet that cannot be decoded or is not UTF-8 leaves
// text unset, and rewrite then puts a fresh packet in the same object.
ExistingPacket existing_packet(const PdfView& v, pdf_obj* catalog) {
  ExistingPacket e;
  pdf_obj* ref = catalog ? v.get(catalog, "Metadata") : nullptr;
  if (!ref || !v.indirect(ref) || !v.is_stream(ref)) return e;
  e.ref = ref;
  fz_context* ctx = v.ctx();
  try {
    mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, ref); }));
    Bytes content = mu::buffer_bytes(ctx, buf.get());
    std::string text(content.begin(), content.end());
    if (valid_utf8(text)) e.text = std::move(text);
  } catch (const mu::Error&) {
  }
  return e;
}

void store_packet(const PdfView& v, pdf_obj* catalog, const ExistingPacket& existing, const std::string& packet) {
  fz_context* ctx = v.ctx();
  pdf_document* doc = v.doc();
  const char* data = packet.data();
  std::size_t size = packet.size();
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)data, size); }));
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 3); }));
  pdf_obj* d = dict.get();
  mu::call(ctx, [&] {
    pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Metadata));
    pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(XML));
  });
  fz_buffer* b = buf.get();
  if (existing.ref) {
    pdf_obj* ref = existing.ref;
    mu::call(ctx, [&] {
      // Reusing the object number keeps the catalog's reference right. The dictionary is replaced
      // first because pdf_update_stream then records the Length in the object's current
      // dictionary; the final 0 says the data is not compressed.
      pdf_update_object(ctx, doc, pdf_to_num(ctx, ref), d);
      pdf_update_stream(ctx, doc, ref, b, 0);
    });
    return;
  }
  mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_add_stream(ctx, doc, b, d, 0); }));
  if (catalog) {
    pdf_obj* r = ref.get();
    mu::call(ctx, [&] { pdf_dict_put(ctx, catalog, PDF_NAME(Metadata), r); });
  }
}

// Info is changed first and the packet built from the result. Producer and ModDate are set
// whatever the patch holds, as are the matching XMP properties.
void rewrite(const PdfView& v, const MetadataPatch& patch, const CalendarTime& now) {
  fz_context* ctx = v.ctx();
  pdf_obj* info = writable_info(v);
  apply_field(v, info, "Title", patch.title);
  apply_field(v, info, "Author", patch.author);
  apply_field(v, info, "Subject", patch.subject);
  apply_field(v, info, "Keywords", patch.keywords);
  apply_field(v, info, "Creator", patch.creator);
  put(v, info, "Producer", text_string(ctx, kProducerName));
  put(v, info, "ModDate", text_string(ctx, pdf_date(now)));

  std::string fresh = build_packet(owned_values(v, info, now));
  pdf_obj* catalog = v.catalog();
  ExistingPacket existing = existing_packet(v, catalog);
  // The fresh packet stands alone unless the old one merges; merge_packet gives nothing when, for
  // example, a prefix it needs is bound to another namespace, and then the old packet's other
  // properties are replaced too.
  std::string packet = fresh;
  if (existing.text)
    if (auto merged = merge_packet(*existing.text, fresh)) packet = std::move(*merged);
  store_packet(v, catalog, existing, packet);
}

}  // namespace

// Returns a new file and leaves bytes as they are; the output of either path goes through
// verify_written_pdf before it is returned. now is Unix seconds, and a negative value counts as 0.
Result<Bytes> apply_metadata(const Bytes& bytes, const MetadataPatch& patch, std::int64_t now) {
  auto loaded = load_for_properties(bytes);
  if (!loaded) return err(loaded.error());
  fz_context* ctx = loaded->context.get();
  try {
    pdf_document* doc = loaded->doc.get();
    // A signed file takes the change as an update after its signed bytes,
    // which keeps its signatures.
    if (engine::signed_length(bytes) > 0 && engine::can_append_update(ctx, doc)) {
      // Counted before the change and handed to verify_written_pdf as the expected number.
      const int pages = engine::page_count(ctx, doc);
      engine::begin_update(ctx, doc);
      PdfView view(ctx, doc);
      rewrite(view, patch, calendar_from_unix(now < 0 ? 0 : now));
      Bytes out = engine::write_update(ctx, doc, bytes);
      engine::WrittenExpect expect;
      expect.pages = pages;
      if (doc->crypt) expect.passwords = {""};
      if (Status s = engine::verify_written_pdf(ctx, out, expect); !s)
        return err("Could not write the PDF: " + s.error());
      return out;
    }
    // A repair rebuilds the trailer with the document information it finds:
    // it happens before the change, not in the write.
    mu::load_every_object(ctx, doc);
    // The file is written whole, with the pages the viewer shows.
    engine::separate_repeated_pages(ctx, doc);
    // Counted after separate_repeated_pages has run, so the expectation describes the document as
    // it is about to be written.
    const int pages = engine::page_count(ctx, doc);
    PdfView view(ctx, doc);
    rewrite(view, patch, calendar_from_unix(now < 0 ? 0 : now));
    pdf_write_options w = pdf_default_write_options;
    engine::WrittenExpect expect;
    expect.pages = pages;
    if (doc->crypt) {
      // An encrypted file's key is made from its first ID.
      w.dont_regenerate_id = 1;
      expect.passwords = {""};
    }
    engine::mend_as_shown(ctx, doc);
    Bytes out = engine::write_as_shown(ctx, doc, w, bytes.size() + 4096);
    if (Status s = engine::verify_written_pdf(ctx, out, expect); !s)
      return err("Could not write the PDF: " + s.error());
    return out;
  } catch (const std::exception& e) {
    // std::exception is caught, not just mu::Error, because build_packet throws std::runtime_error
    // when Exempi fails.
    return err(std::string("Could not write the PDF: ") + e.what());
  }
}

// Stamps the change with the current time; the other overload lets a caller fix it, which makes
// ModDate and the XMP modification dates predictable.
Result<Bytes> apply_metadata(const Bytes& bytes, const MetadataPatch& patch) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return apply_metadata(bytes, patch, now.count());
}

}  // namespace qv::properties
