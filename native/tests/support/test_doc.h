// A document opened with MuPDF on the test's own context, for tests that
// work below the engine thread (the page object model).
#pragma once

#include "engine/mupdf.h"
#include "util/bytes.h"

namespace qv::test {

class TestDoc {
 public:
  explicit TestDoc(Bytes bytes);
  fz_context* ctx() const { return ctx_.get(); }
  pdf_document* doc() const { return doc_.get(); }
  // The document as saved now (garbage-collected and compressed, as a save
  // and reload in the program does).
  Bytes save() const;

 private:
  mu::Context ctx_;
  Bytes bytes_;
  mu::Document doc_;
};

}  // namespace qv::test
