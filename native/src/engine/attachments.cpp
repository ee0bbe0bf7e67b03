/*
 * Lists a document's embedded files and reads one of them out as bytes. Both requests walk the
 * EmbeddedFiles name tree afresh and number its values from 0 in tree order, so an index from the
 * list names the same file in a later read only while the tree is unchanged. From a value, a file
 * specification, one helper picks the display name and another the stream that holds the data.
 * MuPDF errors arrive as mu::Error and leave as error texts that carry an attachment index.
 */
#include "engine/forms.h"

#include "engine/crypt_scope.h"
#include "util/unicode.h"

namespace qv::engine {

namespace {

constexpr std::uint32_t kMaxAttachmentIndex = 0xffff;

// The values of the EmbeddedFiles name tree, in tree order.
std::vector<pdf_obj*> embedded_files(fz_context* ctx, pdf_document* doc) {
  std::vector<pdf_obj*> out;
  pdf_obj* root = mu::call(ctx, [&] {
    return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Names/EmbeddedFiles");
  });
  struct Walk {
    fz_context* ctx;
    std::vector<pdf_obj*>& out;
    // Takes this node's own values, then descends into its Kids. The mark stays set while the
    // children are walked, so a kid that points back to an ancestor is found marked and skipped
    // instead of recursing for ever. Depths 0 to 32 are read; deeper nodes are left out without an
    // error.
    void node(pdf_obj* n, int depth) {
      if (!n || depth > 32) return;
      if (mu::call(ctx, [&] { return pdf_mark_obj(ctx, n); })) return;
      try {
        pdf_obj* names = mu::call(ctx, [&] { return pdf_dict_get(ctx, n, PDF_NAME(Names)); });
        int len = mu::call(ctx, [&] { return pdf_array_len(ctx, names); });
        // Names holds key and value by turns: with length 5 the loop takes items 1 and 3 and drops
        // the lone key at 4.
        for (int i = 0; i + 1 < len; i += 2)
          out.push_back(mu::call(ctx, [&] { return pdf_array_get(ctx, names, i + 1); }));
        pdf_obj* kids = mu::call(ctx, [&] { return pdf_dict_get(ctx, n, PDF_NAME(Kids)); });
        int nk = mu::call(ctx, [&] { return pdf_array_len(ctx, kids); });
        for (int i = 0; i < nk; ++i) node(mu::call(ctx, [&] { return pdf_array_get(ctx, kids, i); }), depth + 1);
      } catch (...) {
        // The mark sits on the document's own object, so it must come off on failure too, or the
        // next walk would skip this node.
        pdf_unmark_obj(ctx, n);
        throw;
      }
      pdf_unmark_obj(ctx, n);
    }
  } walk{ctx, out};
  walk.node(root, 0);
  return out;
}

std::string read_error(std::uint32_t index, const std::string& why) {
  return "Could not read attachment " + std::to_string(index) + ": " + why;
}

// The embedded file stream of a file specification, or null.
pdf_obj* file_stream(fz_context* ctx, pdf_obj* fs) {
  // F is tried before UF. A specification that is a plain string has no EF entry, so the lookups
  // and the result are null.
  return mu::call(ctx, [&] {
    pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    pdf_obj* s = pdf_dict_get(ctx, ef, PDF_NAME(F));
    if (!pdf_is_stream(ctx, s)) s = pdf_dict_get(ctx, ef, PDF_NAME(UF));
    return pdf_is_stream(ctx, s) ? s : nullptr;
  });
}

std::string file_name(fz_context* ctx, pdf_obj* fs) {
  const char* name = mu::call(ctx, [&] {
    // The first key that holds a string wins, even an empty one; a string specification serves as
    // its own name.
    for (pdf_obj* key : {PDF_NAME(UF), PDF_NAME(F), PDF_NAME(DOS), PDF_NAME(Mac), PDF_NAME(Unix)}) {
      pdf_obj* v = pdf_dict_get(ctx, fs, key);
      if (pdf_is_string(ctx, v)) return pdf_to_text_string(ctx, v);
    }
    return pdf_is_string(ctx, fs) ? pdf_to_text_string(ctx, fs) : "";
  });
  return sanitize_utf8(name);
}

}  // namespace

Result<std::vector<AttachmentInfo>> list_attachments(EngineThread& e, DocId id) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  std::vector<pdf_obj*> files;
  try {
    files = embedded_files(ctx, od->pdf());
  } catch (const mu::Error& err) {
    return Error{read_error(0, err.what())};
  }
  std::vector<AttachmentInfo> out;
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    pdf_obj* fs = files[i];
    try {
      bool spec = mu::call(ctx, [&] { return pdf_is_dict(ctx, fs) || pdf_is_string(ctx, fs); });
      // One value of the wrong type fails the whole list, not just its own entry.
      if (!spec) return Error{read_error(i, "not a file specification")};
      AttachmentInfo info;
      info.index = i;
      info.name = file_name(ctx, fs);
      if (pdf_obj* s = file_stream(ctx, fs)) {
        // An unfiltered stream's length is its data's; others are decoded to count.
        bool plain = mu::call(ctx, [&] { return pdf_dict_get(ctx, s, PDF_NAME(Filter)) == nullptr; });
        if (plain) {
          info.size_bytes = std::uint64_t(std::max(0, mu::call(ctx, [&] {
            return pdf_dict_get_int(ctx, s, PDF_NAME(Length));
          })));
        } else {
          try {
            mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, s); }));
            info.size_bytes = buf ? std::uint64_t(buf->len) : 0;
          } catch (const mu::Error&) {
            // A stream that does not decode keeps its place in the list with size 0, so the later
            // indices do not shift.
            info.size_bytes = 0;
          }
        }
      }
      out.push_back(std::move(info));
    } catch (const mu::Error& err) {
      return Error{read_error(i, err.what())};
    }
  }
  return out;
}

Result<Bytes> read_attachment(EngineThread& e, DocId id, std::uint32_t index) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  // 65535 passes and 65536 is refused here, before the tree is walked.
  if (index > kMaxAttachmentIndex)
    return Error{"Attachment index " + std::to_string(index) + " is out of range."};
  fz_context* ctx = e.ctx();
  try {
    std::vector<pdf_obj*> files = embedded_files(ctx, od->pdf());
    if (index >= files.size())
      return Error{read_error(index, files.empty() ? "the document has no embedded files"
                                                   : "there is no embedded file at that index")};
    pdf_obj* s = file_stream(ctx, files[index]);
    if (!s) return Error{read_error(index, "the file specification holds no embedded file")};
    // Comes after the index and stream checks, so a wrong index gets its own message. This text
    // goes out bare, without the prefix of read_error.
    if (encrypts_attachments_only(ctx, od->pdf())) return Error{"NEEDS_PASSWORD"};
    mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, s); }));
    return mu::buffer_bytes(ctx, buf.get());
  } catch (const mu::Error& err) {
    return Error{read_error(index, err.what())};
  }
}

}  // namespace qv::engine
