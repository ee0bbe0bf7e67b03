/*
 * Opens a PDF from memory on a cloned context and can write its present state back to bytes.
 */
#include "support/test_doc.h"

#include <stdexcept>

namespace qv::test {

TestDoc::TestDoc(Bytes bytes) : ctx_(mu::Context::clone_for_thread()), bytes_(std::move(bytes)) {
  if (!ctx_) throw std::runtime_error("cannot create a MuPDF context");
  // The document opens over bytes_, which is declared before doc_ and so is destroyed after it.
  doc_ = mu::open_pdf_memory(ctx_.get(), bytes_.data(), bytes_.size());
}

Bytes TestDoc::save() const {
  pdf_write_options opts = pdf_default_write_options;
  opts.do_garbage = 1;
  opts.do_compress = 1;
  return mu::write_pdf(ctx_.get(), doc_.get(), opts, 4096);
}

}  // namespace qv::test
