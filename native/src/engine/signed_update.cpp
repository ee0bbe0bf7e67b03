#include "engine/signed_update.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/mupdf.h"

namespace qv::engine {

namespace {

// The four numbers after "/ByteRange" at `at`, when they are there.
bool read_range(const Bytes& pdf, std::size_t at, std::uint64_t range[4]) {
  std::size_t i = at;
  auto skip = [&] {
    while (i < pdf.size() && std::isspace(pdf[i])) ++i;
  };
  skip();
  if (i >= pdf.size() || pdf[i] != '[') return false;
  ++i;
  for (int k = 0; k < 4; ++k) {
    skip();
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (i < pdf.size() && std::isdigit(pdf[i]) && digits < 19) v = v * 10 + (pdf[i++] - '0'), ++digits;
    if (digits == 0) return false;
    range[k] = v;
  }
  return true;
}

// An output over bytes that begin with the file, as an incremental write
// expects (it appends after what is there and may read it back).
struct UpdateSink {
  fz_buffer* buf;
  std::size_t pos;
};

void sink_write(fz_context* ctx, void* state, const void* data, std::size_t n) {
  auto* s = static_cast<UpdateSink*>(state);
  if (s->pos + n > s->buf->cap) fz_resize_buffer(ctx, s->buf, std::max(s->pos + n, s->buf->cap * 2));
  if (s->pos + n > s->buf->len) s->buf->len = s->pos + n;
  std::memcpy(s->buf->data + s->pos, data, n);
  s->pos += n;
}

void sink_seek(fz_context* ctx, void* state, int64_t offset, int whence) {
  auto* s = static_cast<UpdateSink*>(state);
  const int64_t base = whence == SEEK_CUR ? int64_t(s->pos) : whence == SEEK_END ? int64_t(s->buf->len) : 0;
  const int64_t at = base + offset;
  if (at < 0 || at > int64_t(s->buf->len)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in the update");
  s->pos = std::size_t(at);
}

int64_t sink_tell(fz_context*, void* state) { return int64_t(static_cast<UpdateSink*>(state)->pos); }

void sink_truncate(fz_context*, void* state) {
  auto* s = static_cast<UpdateSink*>(state);
  s->buf->len = s->pos;
}

// What is written so far, as a stream of its own copy.
fz_stream* sink_stream(fz_context* ctx, void* state) {
  auto* s = static_cast<UpdateSink*>(state);
  fz_buffer* copy = fz_new_buffer_from_copied_data(ctx, s->buf->data, s->buf->len);
  fz_stream* stm = nullptr;
  fz_try(ctx) stm = fz_open_buffer(ctx, copy);
  fz_always(ctx) fz_drop_buffer(ctx, copy);
  fz_catch(ctx) fz_rethrow(ctx);
  return stm;
}

}  // namespace

std::size_t signed_length(const Bytes& pdf) {
  static constexpr std::string_view kKey = "/ByteRange";
  std::size_t farthest = 0;
  for (auto it = pdf.begin(); (it = std::search(it, pdf.end(), kKey.begin(), kKey.end())) != pdf.end(); ++it) {
    std::uint64_t r[4];
    if (!read_range(pdf, std::size_t(it - pdf.begin()) + kKey.size(), r)) continue;
    const std::uint64_t end = r[2] + r[3];
    // A placeholder or a range past the file covers nothing that is there.
    if (end <= pdf.size()) farthest = std::max(farthest, std::size_t(end));
  }
  return farthest;
}

bool keeps_signatures(const Bytes& pdf, const Bytes& out) {
  const std::size_t covered = signed_length(pdf);
  return out.size() >= covered && std::equal(pdf.begin(), pdf.begin() + long(covered), out.begin());
}

bool can_append_update(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] { return pdf_can_be_saved_incrementally(ctx, doc) != 0; }) && !doc->repair_attempted;
}

void begin_update(fz_context* ctx, pdf_document* doc) {
  // Cloning the catalog into a new section starts it, with a trailer of its
  // own that later changes go to.
  mu::call(ctx, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    if (!pdf_is_indirect(ctx, root)) fz_throw(ctx, FZ_ERROR_GENERIC, "the document's catalog is not an object");
    pdf_xref_ensure_incremental_object(ctx, doc, pdf_to_num(ctx, root));
  });
}

Bytes write_update(fz_context* ctx, pdf_document* doc, const Bytes& pdf) {
  pdf_write_options o = pdf_default_write_options;
  o.do_incremental = 1;
  o.do_compress = 1;
  o.do_compress_fonts = 1;
  o.do_compress_images = 1;
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return fz_new_buffer_from_copied_data(ctx, pdf.data(), pdf.size());
  }));
  fz_buffer* b = buf.get();
  mu::call(ctx, [&] { fz_resize_buffer(ctx, b, pdf.size() + (1 << 16)); });
  UpdateSink sink{b, pdf.size()};
  {
    mu::Output out(ctx, mu::call(ctx, [&] {
      fz_output* made = fz_new_output(ctx, 1 << 16, &sink, sink_write, nullptr, nullptr);
      made->seek = sink_seek;
      made->tell = sink_tell;
      made->as_stream = sink_stream;
      made->truncate = sink_truncate;
      return made;
    }));
    fz_output* op = out.get();
    mu::call(ctx, [&] {
      pdf_write_document(ctx, doc, op, &o);
      fz_close_output(ctx, op);
    });
  }
  Bytes written = mu::buffer_bytes(ctx, b);
  if (!keeps_signatures(pdf, written) || written.size() <= pdf.size())
    throw mu::Error(FZ_ERROR_GENERIC, "the update would change signed bytes");
  return written;
}

}  // namespace qv::engine
