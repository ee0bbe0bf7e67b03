// The engine thread's state. Only request handlers running on the engine
// thread (and the delegated jobs they call) see it, so nothing here is locked.
#pragma once

#include "engine/engine.h"
#include "engine/mupdf.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::engine {

struct TextLayout;  // built by the text layout module
class FirstPageAhead;  // first_page_ahead.h

// One open document and what it reads from: its file (opened from a path
// without a password, read on demand) or its bytes. The document is declared
// last so it is dropped before what it reads.
struct OpenDoc {
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  OpenDoc() = default;
  OpenDoc(const OpenDoc&) = delete;
  OpenDoc& operator=(const OpenDoc&) = delete;
  ~OpenDoc();

  std::unique_ptr<std::FILE, FileCloser> file;
  // Shared with the page workers' copies (page_workers.h), which may read
  // them after the document is replaced or closed.
  std::shared_ptr<const Bytes> bytes;
  // Opened with a password: its pages must not be kept outside it.
  bool password_protected = false;
  // The password it was opened with, for the page workers' copies; wiped
  // when the document goes.
  std::string password;
  // The files that hold this document: the one it was opened from and those
  // a PDF export of it wrote.
  std::vector<std::string> files;
  // Page 1 made ready on a copy for the first render (first_page_ahead.h),
  // and the object the engine's page 1 is; gone once a page is rendered.
  std::shared_ptr<FirstPageAhead> first_page;
  int first_page_num = 0;
  mu::Document doc;

  pdf_document* pdf() const { return doc.get(); }
  // The size of the bytes held (0 for a document read from its file).
  std::size_t byte_size() const { return bytes ? bytes->size() : 0; }
};

using LayoutKey = std::tuple<DocId, std::uint16_t, std::uint64_t>;

class EngineThread {
 public:
  explicit EngineThread(mu::Context context) : context_(std::move(context)) {}
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;
  ~EngineThread() {
    // Documents go before the context they were made in.
    font_tokens.clear();
    layout_cache.clear();
    docs.clear();
  }

  fz_context* ctx() const { return context_.get(); }

  // The open document under id, or nullptr.
  OpenDoc* find(DocId id) {
    auto it = docs.find(id);
    return it == docs.end() ? nullptr : it->second.get();
  }

  // Drops every cached text layout and loaded substitution font of a document.
  void purge_doc_caches(DocId id);

  std::map<DocId, std::unique_ptr<OpenDoc>> docs;
  DocId next_doc_id = 1;
  // At most one epoch per (document, page).
  std::map<LayoutKey, std::shared_ptr<const TextLayout>> layout_cache;
  // (document, substitution face) -> object number of that face's font in the document.
  std::map<std::pair<DocId, int>, int> font_tokens;

 private:
  mu::Context context_;
};

// "unknown doc_id N"
std::string unknown_doc(DocId id);

}  // namespace qv::engine
