#include "engine/documents.h"

#include "engine/crypt_scope.h"
#include "engine/first_page_ahead.h"
#include "engine/page_helper.h"
#include "engine/password.h"
#include "engine/page_tree.h"
#include "engine/xref_check.h"
#include "util/os_error.h"
#include "util/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace qv::engine {

namespace {

constexpr const char* kNeedsPassword = "NEEDS_PASSWORD";

// Names the class of a MuPDF load failure, keeping MuPDF's own words.
std::string describe_load_error(const mu::Error& e) {
  switch (e.code()) {
    case FZ_ERROR_MEMORY:
      return std::string("out of memory: ") + e.what();
    case FZ_ERROR_SYNTAX:
    case FZ_ERROR_GENERIC:
    case FZ_ERROR_REPAIRED:
    default:
      return std::string("not a valid PDF (format error: ") + e.what() + ")";
  }
}

std::string file_error(int code) { return "could not open PDF: " + os_error_text(code); }

// Loads a PDF from a stream; the document keeps its own reference to it.
pdf_document* load_from_stream(fz_context* ctx, fz_stream* stm) {
  return mu::call(ctx, [&] { return pdf_open_document_with_stream(ctx, stm); });
}

}  // namespace

bool authenticate(fz_context* ctx, pdf_document* doc, const std::optional<std::string>& password,
                  bool* used_password) {
  bool needs = security::password::needs_password(ctx, doc);
  if (!needs) return true;
  if (!password) return encrypts_attachments_only(ctx, doc);
  if (used_password) *used_password = true;
  // AES-256 passwords are checked in their SASLprep form, as they are set.
  int revision = mu::call(ctx, [&] { return pdf_crypt_revision(ctx, doc->crypt); });
  for (const std::string& candidate : security::password::candidates(*password, revision)) {
    const char* pw = candidate.c_str();
    if (mu::call(ctx, [&] { return pdf_authenticate_password(ctx, doc, pw) != 0; })) return true;
  }
  return false;
}

namespace {

// Page count and displayed sizes; measuring stops at the first page that
// cannot be read, so sizes may be shorter than the count.
struct Measure {
  int count = 0;
  std::vector<PageSize> sizes;
  // Page 1's object when the tree stands as the file has it, else 0.
  int kept_first_page = 0;
};

Measure measure(fz_context* ctx, pdf_document* doc) {
  Measure m;
  // Our own walk gives the count before any page is looked up, and the
  // pages themselves, so no page is looked up through the tree one by one.
  bool kept = false;
  std::vector<pdf_obj*> pages = settle_page_tree(ctx, doc, &kept);
  if (kept && !pages.empty()) m.kept_first_page = mu::call(ctx, [&] { return pdf_obj_parent_num(ctx, pages[0]); });
  m.count = pages.size() > std::size_t(std::numeric_limits<int>::max())
                ? std::numeric_limits<int>::max()
                : int(pages.size());
  if (std::size_t(m.count) > kMaxDocumentPages) return m;
  m.sizes.reserve(pages.size());
  for (pdf_obj* obj : pages) {
    PageSize size;
    try {
      PageHelper page = PageHelper::of(ctx, obj);
      size = PageSize{page.width(), page.height()};
    } catch (const mu::Error&) {
      break;
    }
    m.sizes.push_back(size);
  }
  return m;
}

// The page count the tree claims, unchecked; 0 when it claims none.
int claimed_page_count(fz_context* ctx, pdf_document* doc) {
  try {
    return tree_page_count(ctx, doc);
  } catch (const mu::Error&) {
    return 0;
  }
}

Result<DocInfo> refuse_pages(const char* prefix, int count) {
  return Error{std::string(prefix) + too_many_pages(std::size_t(count)).value_or("")};
}

// Opens from bytes the caller hands over; the document keeps them.
Result<std::unique_ptr<OpenDoc>> load_bytes(fz_context* ctx, Bytes bytes) {
  if (bytes.empty()) return Error{"not a valid PDF (the file is empty)"};
  auto od = std::make_unique<OpenDoc>();
  ReadAt read = [&](std::uint64_t at, std::size_t len) {
    const Bytes& b = bytes;
    if (at >= b.size()) return std::string();
    len = std::min<std::size_t>(len, b.size() - at);
    return std::string(reinterpret_cast<const char*>(b.data() + at), len);
  };
  if (has_oversized_xref_fields(read, bytes.size())) hide_startxref(bytes);
  od->bytes = std::make_shared<const Bytes>(std::move(bytes));
  const unsigned char* data = od->bytes->data();
  std::size_t size = od->bytes->size();
  try {
    od->doc = mu::open_pdf_memory(ctx, data, size);
  } catch (const mu::Error& e) {
    return Error{describe_load_error(e)};
  }
  return od;
}

}  // namespace

Result<DocInfo> register_new_doc(EngineThread& e, std::unique_ptr<OpenDoc> doc) {
  // A long page tree is read while a copy makes page 1 ready.
  std::shared_ptr<FirstPageAhead> ahead;
  if (claimed_page_count(e.ctx(), doc->pdf()) >= kFirstPageAheadPages)
    if (auto source = DocSource::of_open(*doc, e.next_doc_id)) ahead = FirstPageAhead::start(std::move(source).value());
  Measure m;
  try {
    m = measure(e.ctx(), doc->pdf());
  } catch (const mu::Error& err) {
    return Error{"could not open PDF: " + describe_load_error(err)};
  }
  // MuPDF repairs what it can; a file with nothing left to show is refused.
  if (m.count == 0) return Error{"could not open PDF: not a valid PDF (no pages found)"};
  if (too_many_pages(std::size_t(m.count))) return refuse_pages("could not open PDF: ", m.count);
  if (ahead && m.kept_first_page > 0) {
    doc->first_page = std::move(ahead);
    doc->first_page_num = m.kept_first_page;
  }
  DocId id = e.next_doc_id++;
  e.docs[id] = std::move(doc);
  return DocInfo{id, std::uint16_t(m.count), std::move(m.sizes)};
}

Result<DocInfo> open_path(EngineThread& e, const std::string& path,
                          const std::optional<std::string>& password) {
  fz_context* ctx = e.ctx();
  // Checked before and after opening, so a FIFO or device never blocks the engine.
  auto opened = open_regular_file(path);
  if (!opened) return Error{"could not open PDF: " + opened.error()};
  std::unique_ptr<std::FILE, OpenDoc::FileCloser> file(fdopen(opened->fd, "rb"));
  if (!file) {
    const int code = errno;
    close(opened->fd);
    return Error{file_error(code)};
  }
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0) return Error{file_error(errno)};
  if (S_ISDIR(st.st_mode)) return Error{file_error(EISDIR)};
  if (S_ISREG(st.st_mode) && st.st_size == 0)
    return Error{"could not open PDF: not a valid PDF (the file is empty)"};

  int fd = fileno(file.get());
  ReadAt read = [fd](std::uint64_t at, std::size_t len) {
    std::string out(len, '\0');
    ssize_t got = pread(fd, out.data(), len, off_t(at));
    out.resize(got > 0 ? std::size_t(got) : 0);
    return out;
  };
  // A file MuPDF must rebuild is read whole, like one with a password.
  bool repair = S_ISREG(st.st_mode) && has_oversized_xref_fields(read, std::uint64_t(st.st_size));
  if (password || repair) {
    // With a password the whole file is read and the file is not kept open.
    Bytes bytes;
    try {
      bytes.resize(std::size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      return Error{file_error(ENOMEM)};
    }
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != bytes.size() && std::ferror(file.get())) return Error{file_error(EIO)};
    bytes.resize(got);
    file.reset();
    return open_bytes(e, std::move(bytes), password);
  }

  auto od = std::make_unique<OpenDoc>();
  try {
    mu::Stream stm = mu::open_file_reader(ctx, fd);
    od->doc = mu::Document(ctx, load_from_stream(ctx, stm.get()));
  } catch (const mu::Error& err) {
    return Error{"could not open PDF: " + describe_load_error(err)};
  }
  od->file = std::move(file);
  try {
    if (!authenticate(ctx, od->pdf(), std::nullopt)) return Error{kNeedsPassword};
  } catch (const mu::Error& err) {
    return Error{"could not open PDF: " + describe_load_error(err)};
  }
  return register_new_doc(e, std::move(od));
}

Result<DocInfo> open_bytes(EngineThread& e, Bytes bytes, const std::optional<std::string>& password) {
  auto loaded = load_bytes(e.ctx(), std::move(bytes));
  if (!loaded) return Error{"could not open PDF: " + loaded.error()};
  std::unique_ptr<OpenDoc> od = std::move(loaded).value();
  try {
    if (!authenticate(e.ctx(), od->pdf(), password, &od->password_protected)) return Error{kNeedsPassword};
  } catch (const mu::Error& err) {
    return Error{"could not open PDF: " + describe_load_error(err)};
  }
  if (od->password_protected) od->password = *password;
  return register_new_doc(e, std::move(od));
}

Result<DocInfo> reload_doc(EngineThread& e, DocId id, Bytes bytes) {
  auto it = e.docs.find(id);
  if (it == e.docs.end()) return Error{unknown_doc(id)};
  const char* prefix = "could not reload PDF: ";
  auto loaded = load_bytes(e.ctx(), std::move(bytes));
  if (!loaded) return Error{prefix + loaded.error()};
  std::unique_ptr<OpenDoc> od = std::move(loaded).value();
  Measure m;
  try {
    if (!authenticate(e.ctx(), od->pdf(), std::nullopt))
      return Error{std::string(prefix) + "the document is encrypted and needs a password"};
    m = measure(e.ctx(), od->pdf());
  } catch (const mu::Error& err) {
    return Error{prefix + describe_load_error(err)};
  }
  if (too_many_pages(std::size_t(m.count))) return refuse_pages(prefix, m.count);
  od->password_protected = it->second->password_protected;
  od->files = std::move(it->second->files);
  it->second = std::move(od);
  e.purge_doc_caches(id);
  return DocInfo{id, std::uint16_t(m.count), std::move(m.sizes)};
}

Bytes restorable_bytes(fz_context* ctx, const OpenDoc& od) {
  if (od.pdf()->crypt) return mu::write_pdf(ctx, od.pdf(), plain_copy_options(ctx, od.pdf()), od.byte_size() + 4096);
  if (!od.file) return od.bytes ? *od.bytes : Bytes{};
  const int fd = fileno(od.file.get());
  struct stat st;
  if (fstat(fd, &st) != 0) throw mu::Error(FZ_ERROR_GENERIC, os_error_text(errno));
  Bytes out(std::size_t(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw mu::Error(FZ_ERROR_GENERIC, os_error_text(n < 0 ? errno : EIO));
    got += std::size_t(n);
  }
  return out;
}

OpenDoc::~OpenDoc() {
  // Nothing reads it once the document goes; the store is volatile so the
  // wipe is not left out as a dead store.
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
}

Status close_doc(EngineThread& e, DocId id) {
  auto it = e.docs.find(id);
  if (it == e.docs.end()) return Error{unknown_doc(id)};
  e.docs.erase(it);
  e.purge_doc_caches(id);
  return ok_status();
}

}  // namespace qv::engine
