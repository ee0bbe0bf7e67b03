#include "export/thumbs_embed.h"

#include "engine/file_flaws.h"
#include "engine/write_as_shown.h"
#include "engine/mupdf.h"
#include "engine/page_picture.h"
#include "engine/page_tree.h"
#include "engine/page_workers.h"
#include "engine/password.h"
#include "engine/raster_size.h"
#include "engine/render_budget.h"
#include "engine/signed_update.h"
#include "engine/written_pdf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

namespace qv::exporter::thumbs_embed {

namespace {

struct Thumb {
  int width = 0, height = 0;
  Bytes rgb;  // rows top to bottom, no padding
};

// The page pictured as a thumbnail, as the viewer draws it (a page of an
// absurd shape made smaller). Throws mu::Error.
Thumb render_thumb(fz_context* ctx, pdf_document* doc, int index) {
  auto image = engine::page_picture(ctx, doc, index, engine::Picture::Thumbnail, kThumbWidth);
  if (!image) throw mu::Error(FZ_ERROR_GENERIC, image.error());
  Thumb t;
  t.width = image->width();
  t.height = image->height();
  t.rgb.resize(std::size_t(t.width) * std::size_t(t.height) * 3);
  std::copy_n(image->samples(), t.rgb.size(), t.rgb.begin());
  return t;
}

// Writes the document whole with the pages the viewer shows, and answers it
// only once it reads back so.
Result<Bytes> write_whole(fz_context* ctx, pdf_document* doc, std::size_t reserve) {
  Bytes out;
  engine::WrittenExpect expect;
  try {
    engine::separate_repeated_pages(ctx, doc);
    engine::mend_as_shown(ctx, doc);
    expect.pages = engine::page_count(ctx, doc);
    pdf_write_options w = pdf_default_write_options;
    w.do_garbage = 1;
    if (doc->crypt) {
      // The key of an encrypted file is made from its first ID: a new ID
      // would leave it unreadable.
      w.dont_regenerate_id = 1;
      expect.passwords = {""};
    }
    out = engine::write_as_shown(ctx, doc, w, reserve);
  } catch (const mu::Error& e) {
    return Error{std::string("Could not write PDF: ") + e.what()};
  }
  if (Status s = engine::verify_written_pdf(ctx, out, expect); !s) return Error{"Could not write PDF: " + s.error()};
  return out;
}

// A signed file that can take an update: the change goes after its signed
// bytes, which keeps its signatures; the update starts here.
bool begin_signed_update(fz_context* ctx, pdf_document* doc, const Bytes& pdf) {
  if (engine::signed_length(pdf) == 0 || !engine::can_append_update(ctx, doc)) return false;
  engine::begin_update(ctx, doc);
  return true;
}

// The signed file followed by the update, answered once it reads back.
Result<Bytes> write_signed(fz_context* ctx, pdf_document* doc, const Bytes& pdf) {
  Bytes out;
  engine::WrittenExpect expect;
  try {
    expect.pages = engine::page_count(ctx, doc);
    if (doc->crypt) expect.passwords = {""};
    out = engine::write_update(ctx, doc, pdf);
  } catch (const mu::Error& e) {
    return Error{std::string("Could not write PDF: ") + e.what()};
  }
  if (Status s = engine::verify_written_pdf(ctx, out, expect); !s) return Error{"Could not write PDF: " + s.error()};
  return out;
}

constexpr const char* kLocked = "the document is password-protected";

bool locked(fz_context* ctx, const mu::Document& doc) {
  return security::password::needs_password(ctx, doc.get());
}

// A document that needs a password opens, but none of its objects can be
// read: that is said, rather than the first unreadable object.
Result<mu::Document> parse(fz_context* ctx, const Bytes& pdf) {
  try {
    mu::Document doc = engine::open_settled_pdf(ctx, pdf);
    if (locked(ctx, doc)) return Error{std::string("Could not parse PDF: ") + kLocked};
    return doc;
  } catch (const mu::Error& e) {
    return Error{std::string("Could not parse PDF: ") + e.what()};
  }
}

Result<Bytes> remove_all(fz_context* ctx, const Bytes& pdf) {
  auto doc = parse(ctx, pdf);
  if (!doc) return Error{doc.error()};
  bool append = false;
  try {
    pdf_document* d = doc->get();
    append = begin_signed_update(ctx, d, pdf);
    for (pdf_obj* page : engine::page_list(ctx, d))
      mu::call(ctx, [&] {
        if (pdf_is_dict(ctx, page) && pdf_dict_gets(ctx, page, "Thumb")) pdf_dict_dels(ctx, page, "Thumb");
      });
  } catch (const mu::Error& e) {
    return Error{std::string("Could not parse PDF: ") + e.what()};
  }
  if (append) return write_signed(ctx, doc->get(), pdf);
  return write_whole(ctx, doc->get(), pdf.size() + 1);
}

// The stream's data: deflated when that plus the filter entry is shorter
// than the raw samples. zlib's default level: on thumbnails it packs within
// a few per cent of its highest in a fifth of the time.
struct Packed {
  Bytes data;
  bool deflated = false;
  int width = 0, height = 0;
};

// A deflate stream kept by each thread for its next thumbnail: setting one
// up costs as much as packing a thumbnail.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The bytes compress2 gives at the same level.
  Result<Bytes> pack(const Bytes& in) {
    if (!ok_) return Error{"Could not compress page thumbnail: out of memory"};
    if (int rc = deflateReset(&z_); rc != Z_OK) return Error{std::string("Could not compress page thumbnail: ") + zError(rc)};
    Bytes out(deflateBound(&z_, uLong(in.size())));
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = uInt(in.size());
    z_.next_out = out.data();
    z_.avail_out = uInt(out.size());
    if (int rc = deflate(&z_, Z_FINISH); rc != Z_STREAM_END)
      return Error{std::string("Could not compress page thumbnail: ") + zError(rc == Z_OK ? Z_BUF_ERROR : rc)};
    out.resize(z_.total_out);
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

Result<Packed> pack(const Bytes& rgb) {
  thread_local Deflater deflater;
  auto z = deflater.pack(rgb);
  if (!z) return Error{z.error()};
  if (z->size() + 19 < rgb.size()) return Packed{std::move(z).value(), true};
  return Packed{rgb, false};
}

Result<Bytes> embed_all(fz_context* ctx, const Bytes& pdf) {
  // Nothing for a page listed again: that page object has its thumbnail.
  std::vector<std::optional<Packed>> thumbs;
  {
    mu::Document doc;
    try {
      doc = engine::open_settled_pdf(ctx, pdf);
    } catch (const mu::Error& e) {
      return Error{std::string("Could not open PDF for thumbnail rendering: ") + e.what()};
    }
    try {
      if (locked(ctx, doc)) return Error{std::string("Could not open PDF for thumbnail rendering: ") + kLocked};
    } catch (const mu::Error& e) {
      return Error{std::string("Could not open PDF for thumbnail rendering: ") + e.what()};
    }
    int n = 0;
    try {
      n = engine::page_count(ctx, doc.get());
    } catch (const mu::Error& e) {
      return Error{std::string("Could not open PDF for thumbnail rendering: ") + e.what()};
    }
    // A page listed again gets no thumbnail of its own.
    std::vector<int> first_listings;
    std::set<pdf_obj*> listed;
    for (int i = 0; i < n; ++i) {
      try {
        if (listed.insert(engine::settled_page(ctx, doc.get(), i)).second) first_listings.push_back(i);
      } catch (const mu::Error& e) {
        return Error{"Could not render thumbnail for page " + std::to_string(i + 1) + ": " + e.what()};
      }
    }
    thumbs.resize(std::size_t(n));
    // Drawn on page workers, each with its own copy of the bytes (which
    // outlive the batch: it is waited for).
    engine::PageWork work = [&](engine::DocCopy& copy, std::size_t k) -> Status {
      const int i = first_listings[k];
      Thumb t;
      try {
        t = render_thumb(copy.ctx(), copy.doc(), i);
      } catch (const mu::Error& e) {
        return Error{"Could not render thumbnail for page " + std::to_string(i + 1) + ": " + e.what()};
      }
      // Compressed here too, the slowest step, so the workers share it.
      auto packed = pack(t.rgb);
      if (!packed) return Error{packed.error()};
      thumbs[std::size_t(i)] = Packed{std::move(packed->data), packed->deflated, t.width, t.height};
      return ok_status();
    };
    const auto source = engine::DocSource::of_bytes(std::shared_ptr<const Bytes>(&pdf, [](const Bytes*) {}));
    if (Status s = engine::run_batch(source, first_listings.size(), work); !s) {
      if (s.error().rfind(engine::kCopyFailed, 0) == 0)
        return Error{"Could not open PDF for thumbnail rendering: " + s.error().substr(std::strlen(engine::kCopyFailed))};
      return Error{s.error()};
    }
  }
  auto doc = parse(ctx, pdf);
  if (!doc) return Error{doc.error()};
  pdf_document* d = doc->get();
  int pages = 0;
  bool append = false;
  try {
    pages = engine::page_count(ctx, d);
    append = begin_signed_update(ctx, d, pdf);
  } catch (const mu::Error& e) {
    return Error{std::string("Could not parse PDF: ") + e.what()};
  }
  if (std::size_t(pages) != thumbs.size())
    return Error{"Could not embed thumbnails: pdfium reported " + std::to_string(thumbs.size()) +
                 " page(s) but the document structure has " + std::to_string(pages) + "."};
  for (int i = 0; i < pages; ++i) {
    if (!thumbs[std::size_t(i)]) continue;
    const Packed* packed = &*thumbs[std::size_t(i)];
    const Packed& t = *packed;
    try {
      mu::Buffer buf(ctx, mu::call(ctx, [&] {
        return fz_new_buffer_from_copied_data(ctx, packed->data.data(), packed->data.size());
      }));
      const bool deflated = packed->deflated;
      pdf_obj* page = engine::settled_page(ctx, d, i);
      if (!mu::call(ctx, [&] { return pdf_is_dict(ctx, page); }))
        return Error{"Could not update page while embedding thumbnail: page " + std::to_string(i + 1) +
                     " is not a dictionary"};
      mu::call(ctx, [&] {
        pdf_obj* dict = pdf_new_dict(ctx, d, 8);
        pdf_obj* ref = nullptr;
        fz_try(ctx) {
          pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
          pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
          pdf_dict_put_int(ctx, dict, PDF_NAME(Width), t.width);
          pdf_dict_put_int(ctx, dict, PDF_NAME(Height), t.height);
          pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
          pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
          ref = pdf_add_stream(ctx, d, buf.get(), dict, 1);
          if (deflated) pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
          pdf_dict_puts(ctx, page, "Thumb", ref);
        }
        fz_always(ctx) {
          pdf_drop_obj(ctx, ref);
          pdf_drop_obj(ctx, dict);
        }
        fz_catch(ctx) fz_rethrow(ctx);
      });
    } catch (const mu::Error& e) {
      return Error{std::string("Could not update page while embedding thumbnail: ") + e.what()};
    }
  }
  if (append) return write_signed(ctx, d, pdf);
  return write_whole(ctx, d, pdf.size() + thumbs.size() * 4096 + 1);
}

}  // namespace

Result<Bytes> embed_thumbnails(fz_context* ctx, const Bytes& pdf, bool remove) {
  return remove ? remove_all(ctx, pdf) : embed_all(ctx, pdf);
}

}  // namespace qv::exporter::thumbs_embed
