#include "engine/written_pdf.h"

#include "engine/file_flaws.h"
#include "engine/mupdf.h"
#include "engine/page_tree.h"
#include "engine/password.h"
#include "engine/write_as_shown.h"

#include <cstddef>
#include <string>

namespace qv::engine {

namespace {

// Decoded content read in one check: past it the rest goes unread.
constexpr std::size_t kMaxDecoded = std::size_t(1) << 29;

std::string page_name(int index) { return "page " + std::to_string(index + 1); }

// Reads a stream's data to its end; a decoding error throws mu::Error.
// Answers the bytes read.
std::size_t read_through(fz_context* ctx, pdf_obj* stream, std::size_t budget) {
  mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream(ctx, stream); }));
  fz_stream* s = in.get();
  std::size_t total = 0;
  while (total < budget) {
    const std::size_t n = mu::call(ctx, [&] {
      unsigned char chunk[1 << 15];
      return fz_read(ctx, s, chunk, sizeof chunk);
    });
    if (n == 0) break;
    total += n;
  }
  return total;
}

bool opens_with(fz_context* ctx, pdf_document* doc, const std::string& typed) {
  const int revision = mu::call(ctx, [&] { return pdf_crypt_revision(ctx, doc->crypt); });
  for (const std::string& candidate : security::password::candidates(typed, revision)) {
    const char* pw = candidate.c_str();
    if (mu::call(ctx, [&] { return pdf_authenticate_password(ctx, doc, pw) != 0; })) return true;
  }
  return false;
}

// The error with the passwords: none when each opens the file. The file is
// left open with the first.
std::optional<std::string> password_problem(fz_context* ctx, pdf_document* doc, const WrittenExpect& expect) {
  if (doc->crypt == nullptr) return std::nullopt;
  if (expect.passwords.empty()) {
    if (security::password::needs_password(ctx, doc)) return "the written file asks for a password";
    return std::nullopt;
  }
  // A file that encrypts only its attachments opens without a password.
  const bool opens_plain = !security::password::needs_password(ctx, doc);
  for (const std::string& typed : expect.passwords)
    if (!opens_with(ctx, doc, typed) && !(typed.empty() && opens_plain))
      return typed.empty() ? "the written file does not open without a password"
                           : "the written file does not open with its password";
  // A failed try leaves no key behind, but the last good one is made again.
  (void)opens_with(ctx, doc, expect.passwords.front());
  return std::nullopt;
}

// The check of one page's content entries; an error text or nothing.
std::optional<std::string> contents_problem(fz_context* ctx, pdf_obj* page, int index, std::size_t* budget) {
  pdf_obj* contents = mu::call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Contents)); });
  if (!contents) return std::nullopt;
  const bool is_array = mu::call(ctx, [&] { return pdf_is_array(ctx, contents) != 0; });
  const int len = is_array ? mu::call(ctx, [&] { return pdf_array_len(ctx, contents); }) : 1;
  for (int i = 0; i < len; ++i) {
    pdf_obj* item = is_array ? mu::call(ctx, [&] { return pdf_array_get(ctx, contents, i); }) : contents;
    if (!mu::call(ctx, [&] { return pdf_is_stream(ctx, item) != 0; })) {
      if (!is_array && mu::call(ctx, [&] { return pdf_is_null(ctx, item) != 0; })) return std::nullopt;
      return "the written file's " + page_name(index) + " has a content entry that is not a stream";
    }
    if (*budget == 0) continue;
    try {
      const std::size_t read = read_through(ctx, item, *budget);
      *budget -= std::min(read, *budget);
    } catch (const mu::Error& e) {
      if (e.code() == FZ_ERROR_MEMORY) throw;
      return "the written file's " + page_name(index) + " content cannot be read: " + e.what();
    }
  }
  return std::nullopt;
}

bool printable_widget(fz_context* ctx, pdf_obj* annot) {
  return mu::call(ctx, [&] {
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget))) return false;
    const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    return (flags & PDF_ANNOT_IS_PRINT) != 0 && (flags & PDF_ANNOT_IS_HIDDEN) == 0;
  });
}

}  // namespace

Status verify_written_pdf(fz_context* ctx, const Bytes& pdf, const WrittenExpect& expect) {
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
    pdf_document* d = doc.get();
    if (mu::call(ctx, [&] { return pdf_was_repaired(ctx, d); }))
      return Error{"the written file does not read back without repair"};
    if (auto problem = password_problem(ctx, d, expect)) return Error{*problem};

    const PageTreeReport tree = inspect_page_tree(ctx, d);
    const int counted = tree.has_root ? tree_page_count(ctx, d) : 0;
    const int expected = expect.pages.value_or(tree.pages > 0 ? tree.pages : 1);
    if (tree.pages != expected || counted != expected)
      return Error{"the written file has " + std::to_string(tree.regular ? tree.pages : counted) + " pages instead of " +
                   std::to_string(expected)};
    if (!tree.has_root) return Error{"the written file has no page tree"};
    if (tree.repeated) return Error{"the written file lists a page object more than once"};
    // An empty tree (an empty portfolio) is one readers take as it stands.
    if (!tree.regular && expected > 0) return Error{"the written file's page tree needs repair to be read"};
    if (mu::call(ctx, [&] { return pdf_was_repaired(ctx, d); }))
      return Error{"the written file does not read back without repair"};

    pdf_obj* trailer = mu::call(ctx, [&] { return pdf_trailer(ctx, d); });
    pdf_obj* root = mu::call(ctx, [&] { return pdf_dict_get(ctx, trailer, PDF_NAME(Root)); });
    // Other readers find no trailer whose catalog is written inside it.
    if (!mu::call(ctx, [&] { return pdf_is_indirect(ctx, root) != 0; }))
      return Error{"the written file's catalog is not an object of its own"};
    if (expect.no_info && mu::call(ctx, [&] { return pdf_dict_get(ctx, trailer, PDF_NAME(Info)) != nullptr; }))
      return Error{"the written file still has its document information"};
    if (expect.no_xmp && mu::call(ctx, [&] { return pdf_dict_get(ctx, root, PDF_NAME(Metadata)) != nullptr; }))
      return Error{"the written file still has its XMP metadata"};
    if (expect.no_attachments && mu::call(ctx, [&] {
          return pdf_dict_getp(ctx, root, "Names/EmbeddedFiles") != nullptr;
        }))
      return Error{"the written file still has attachments"};

    // The tree is regular here (or empty, which the walk would repair).
    std::vector<pdf_obj*> pages = tree.pages > 0 ? page_list(ctx, d) : std::vector<pdf_obj*>{};
    std::size_t budget = kMaxDecoded;
    for (int i = 0; i < int(pages.size()); ++i) {
      if (auto problem = contents_problem(ctx, pages[std::size_t(i)], i, &budget)) return Error{*problem};
      if (expect.no_printable_widgets) {
        pdf_obj* annots = mu::call(ctx, [&] { return pdf_dict_get(ctx, pages[std::size_t(i)], PDF_NAME(Annots)); });
        const int n = mu::call(ctx, [&] { return pdf_array_len(ctx, annots); });
        for (int k = 0; k < n; ++k)
          if (printable_widget(ctx, mu::call(ctx, [&] { return pdf_array_get(ctx, annots, k); })))
            return Error{"the written file's " + page_name(i) + " still has a form field that prints"};
      }
    }
    // An object found away from where the cross-reference puts it repairs
    // the file only when it is read.
    if (mu::call(ctx, [&] { return pdf_was_repaired(ctx, d); }))
      return Error{"the written file does not read back without repair"};
  } catch (const mu::Error& e) {
    return Error{std::string("the written file does not read back: ") + e.what()};
  }
  return ok_status();
}

namespace {

// `pdf` written whole from a copy whose page tree was settled and whose
// undecodable streams are stored as the viewer decodes them. Throws
// mu::Error.
Result<Bytes> write_settled(fz_context* ctx, const Bytes& pdf) {
  mu::Document doc = open_settled_pdf(ctx, pdf);
  if (security::password::needs_password(ctx, doc.get()))
    return Error{"the document is protected by a password"};
  separate_repeated_pages(ctx, doc.get());
  mend_as_shown(ctx, doc.get());
  pdf_write_options w = pdf_default_write_options;
  w.dont_regenerate_id = 1;
  return write_as_shown(ctx, doc.get(), w, pdf.size() + 4096);
}

}  // namespace

Result<Bytes> rewrite_as_shown(fz_context* ctx, const Bytes& pdf) {
  auto pages = pdf_page_count(ctx, pdf);
  if (!pages) return Error{"the document does not read: " + pages.error()};
  Result<Bytes> out = Error{"the document could not be written anew"};
  try {
    out = write_settled(ctx, pdf);
  } catch (const mu::Error& e) {
    return Error{std::string("the document could not be written anew: ") + e.what()};
  }
  if (!out) return out;
  WrittenExpect expect;
  expect.pages = *pages;
  if (Status s = verify_written_pdf(ctx, *out, expect); !s) return Error{s.error()};
  return out;
}

Result<Bytes> sound_pdf(fz_context* ctx, const Bytes& pdf) {
  auto pages = pdf_page_count(ctx, pdf);
  if (!pages) return Error{"the document does not read: " + pages.error()};
  WrittenExpect expect;
  expect.pages = *pages;
  const bool reads_whole = bool(verify_written_pdf(ctx, pdf, expect));
  // Passed on as it is when a rewrite fails: a file that reads whole and
  // only misstates itself.
  bool passable = reads_whole;
  Bytes out;
  try {
    FileFlaws flaws;
    {
      mu::Document plain = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
      if (!security::password::needs_password(ctx, plain.get()))
        flaws = find_file_flaws(ctx, plain.get(), pdf);
    }
    // Passed on too when a rewrite would break its signatures.
    if (reads_whole && (!flaws.any() || holds_signature(pdf))) return pdf;
    passable = reads_whole && !flaws.damaged;
    auto written = write_settled(ctx, pdf);
    if (!written) return written;
    out = std::move(written).value();
  } catch (const mu::Error& e) {
    if (passable) return pdf;
    return Error{std::string("the written file does not read back: ") + e.what()};
  }
  if (Status s = verify_written_pdf(ctx, out, expect); !s) {
    if (passable) return pdf;
    return Error{s.error()};
  }
  return out;
}

Result<int> pdf_page_count(fz_context* ctx, const Bytes& pdf, const std::optional<std::string>& password) {
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
    pdf_document* d = doc.get();
    if (password && d->crypt) (void)opens_with(ctx, d, *password);
    return page_count(ctx, d);
  } catch (const mu::Error& e) {
    return Error{e.what()};
  }
}

}  // namespace qv::engine
