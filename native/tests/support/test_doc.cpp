#include "support/test_doc.h"

#include <stdexcept>

namespace qv::test {

TestDoc::TestDoc(Bytes bytes) : ctx_(mu::Context::clone_for_thread()), bytes_(std::move(bytes)) {
  if (!ctx_) throw std::runtime_error("cannot create a MuPDF context");
  fz_context* ctx = ctx_.get();
  const unsigned char* data = bytes_.data();
  std::size_t size = bytes_.size();
  mu::Stream stm(ctx, mu::call(ctx, [&] { return fz_open_memory(ctx, data, size); }));
  fz_stream* s = stm.get();
  doc_ = mu::Document(ctx, mu::call(ctx, [&] { return pdf_open_document_with_stream(ctx, s); }));
}

Bytes TestDoc::save() const {
  fz_context* ctx = ctx_.get();
  pdf_document* doc = doc_.get();
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 4096); }));
  fz_buffer* b = buf.get();
  mu::call(ctx, [&] {
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 1;
    opts.do_compress = 1;
    fz_output* out = fz_new_output_with_buffer(ctx, b);
    fz_try(ctx) {
      pdf_write_document(ctx, doc, out, &opts);
      fz_close_output(ctx, out);
    }
    fz_always(ctx) { fz_drop_output(ctx, out); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  return mu::buffer_bytes(ctx, b);
}

}  // namespace qv::test
