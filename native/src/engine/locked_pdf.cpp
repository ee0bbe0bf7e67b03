#include "engine/locked_pdf.h"

#include "engine/mupdf.h"
#include "engine/page_tree.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace qv::engine {

namespace {

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Whether "endstream" follows the stream's data, after at most an end of line.
bool ends_where_said(const Bytes& pdf, std::int64_t start, std::int64_t length) {
  if (start < 0 || length < 0 || std::uint64_t(start) + std::uint64_t(length) > pdf.size()) return false;
  std::size_t at = std::size_t(start + length);
  for (int skipped = 0; at < pdf.size() && is_white(pdf[at]) && skipped < 2; ++skipped) ++at;
  static constexpr char kEnd[] = "endstream";
  constexpr std::size_t n = sizeof kEnd - 1;
  return at + n <= pdf.size() && std::memcmp(pdf.data() + at, kEnd, n) == 0;
}

// The entry of object `num` in the newest cross-reference section.
pdf_xref_entry* entry_of(fz_context* ctx, pdf_document* doc, int num) {
  return mu::call(ctx, [&] { return pdf_get_xref_entry_no_null(ctx, doc, num); });
}

// Whether an indirect reference names an object kept in an object stream.
bool in_object_stream(fz_context* ctx, pdf_document* doc, pdf_obj* ref) {
  if (!mu::call(ctx, [&] { return pdf_is_indirect(ctx, ref) != 0; })) return false;
  const int num = mu::call(ctx, [&] { return pdf_to_num(ctx, ref); });
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  if (num <= 0 || num >= len) return false;
  pdf_xref_entry* e = entry_of(ctx, doc, num);
  return e != nullptr && e->type == 'o';
}

// The check of one object listed as lying in the file itself.
std::optional<std::string> object_problem(fz_context* ctx, pdf_document* doc, const Bytes& pdf, int num) {
  pdf_obj* obj = nullptr;
  try {
    obj = mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); });
  } catch (const mu::Error& e) {
    if (e.code() == FZ_ERROR_MEMORY) throw;
    return "object " + std::to_string(num) + " does not read: " + e.what();
  }
  mu::Object held(ctx, obj);
  if (!mu::call(ctx, [&] { return pdf_is_stream(ctx, obj) != 0; })) return std::nullopt;
  pdf_obj* length = mu::call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(Length)); });
  // A length kept in an object stream reads only with the password.
  if (in_object_stream(ctx, doc, length)) return std::nullopt;
  const std::int64_t declared = mu::call(ctx, [&] { return pdf_to_int64(ctx, pdf_resolve_indirect(ctx, length)); });
  pdf_xref_entry* e = entry_of(ctx, doc, num);
  if (!e || !ends_where_said(pdf, e->stm_ofs, declared))
    return "the data of stream " + std::to_string(num) + " is not all there";
  return std::nullopt;
}

}  // namespace

Result<LockedStructure> read_locked_structure(fz_context* ctx, const Bytes& pdf) {
  LockedStructure out;
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
    pdf_document* d = doc.get();
    const auto repaired = [&] { return mu::call(ctx, [&] { return pdf_was_repaired(ctx, d) != 0; }); };
    if (repaired()) return Error{"it needs repair to be read"};

    const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, d); });
    bool packed = false;
    for (int num = 1; num < len; ++num) {
      pdf_xref_entry* e = entry_of(ctx, d, num);
      if (!e) continue;
      if (e->type == 'o') {
        packed = true;
        continue;
      }
      if (e->type != 'n' || e->ofs <= 0) continue;
      if (auto problem = object_problem(ctx, d, pdf, num)) return Error{*problem};
      // An object found away from where the cross-reference puts it.
      if (repaired()) return Error{"it needs repair to be read"};
    }

    // A tree partly kept in object streams is counted once the file opens
    // with its password.
    try {
      const PageTreeReport tree = inspect_page_tree(ctx, d);
      if (tree.has_root && tree.regular && !tree.repeated) out.pages = tree.pages;
      else if (!packed) return Error{tree.has_root ? "its page tree needs repair to be read" : "it has no page tree"};
    } catch (const mu::Error& e) {
      if (e.code() == FZ_ERROR_MEMORY || !packed) throw;
    }
    if (repaired()) return Error{"it needs repair to be read"};
  } catch (const mu::Error& e) {
    return Error{std::string("it does not read: ") + e.what()};
  }
  return out;
}

}  // namespace qv::engine
