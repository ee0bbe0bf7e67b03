/*
 * Takes an export request from its checks to the written file. PDF formats are made from the
 * session bytes in run_pdf, while run_other sends the rest to the image, PostScript, slide,
 * structure or content-model writers. Both run and prepare_beside_engine pass a request through
 * refusal before any writer sees it; run_beside_engine has no engine at hand and makes its own
 * smaller checks. The list of files kept with each open document ties the calls together:
 * adopt_written adds to it and refusal reads it to protect those files.
 */
#include "export/run.h"
#include "engine/page_tree.h"
#include "engine/written_pdf.h"

#include "engine/engine_thread.h"
#include "export/archival.h"
#include "export/content.h"
#include "export/optimize.h"
#include "export/pptx.h"
#include "export/ps.h"
#include "export/raster.h"
#include "export/tagged.h"
#include "export/writers.h"
#include "util/atomic_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::exporter {

using engine::EngineThread;
using engine::JobControl;

// The PDF formats, and the two that read the structure tree. refusal dereferences the session
// bytes for these formats, so a caller must have found them present first.
bool needs_session_bytes(ExportFormat f) {
  switch (f) {
    case ExportFormat::Pdf:
    case ExportFormat::PdfOptimized:
    case ExportFormat::PdfA:
    case ExportFormat::PdfX:
    case ExportFormat::PdfE:
    case ExportFormat::TxtAccessible:
    case ExportFormat::Xml10:
      return true;
    default:
      return false;
  }
}

std::string not_available(ExportFormat f) {
  return std::string("export: ") + format_name(f) + " export is not available in this build";
}

Result<ExportResult> write_single(const std::string& path, const Bytes& bytes,
                                  std::optional<std::uint64_t> before_bytes, const std::atomic<bool>* stop) {
  // Without a stop flag the write cannot be cancelled once it has begun.
  if (Status s = stop ? write_document_atomic(path, bytes, *stop) : write_document_atomic(path, bytes); !s)
    return Error{s.error()};
  ExportResult r;
  r.path = path;
  // Counts what was handed in, so an encrypted export reports its encrypted size.
  r.bytes_written = bytes.size();
  r.before_bytes = before_bytes;
  return r;
}

Result<Bytes> maybe_encrypt(Bytes bytes, const std::optional<security::encrypt::EncryptionParams>& params) {
  if (!params) return bytes;
  return security::encrypt::encrypt_bytes(bytes, *params);
}

namespace {

// Formats whose file is a PDF of the document.
bool writes_pdf(ExportFormat f) {
  switch (f) {
    case ExportFormat::Pdf:
    case ExportFormat::PdfOptimized:
    case ExportFormat::PdfA:
    case ExportFormat::PdfX:
    case ExportFormat::PdfE:
      return true;
    default:
      return false;
  }
}

// Formats that draw the pages at the request's resolution.
bool draws_pages(ExportFormat f) {
  switch (f) {
    case ExportFormat::Png:
    case ExportFormat::Jpeg:
    case ExportFormat::Tiff:
    case ExportFormat::Jp2:
    case ExportFormat::Ps:
    case ExportFormat::Eps:
    case ExportFormat::Pptx:
      return true;
    default:
      return false;
  }
}

// Compares device and inode, so a link or another spelling of the path still matches. A path that
// does not exist fails stat and matches nothing, which lets a new target through.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when path is the file of a document open in the engine.
bool is_open_document(EngineThread& e, const std::string& path) {
  for (const auto& [id, doc] : e.docs)
    for (const std::string& file : doc->files)
      if (same_file(file, path)) return true;
  return false;
}

// What makes the request export nothing, or destroy an open document.
std::optional<std::string> refusal(EngineThread& e, const ExportRequest& req) {
  // Safe to dereference only because run has already turned away absent bytes; the image formats
  // that come from prepare_beside_engine do not enter this test.
  if (needs_session_bytes(req.format) && req.session_bytes->empty())
    return "export: the document's bytes are empty";
  if (draws_pages(req.format) && req.options.dpi == 0) return "export: the resolution must be at least 1 dpi";
  // PDF formats skip the open-document test below, so saving over the document's own file is
  // allowed.
  if (writes_pdf(req.format)) return std::nullopt;
  std::vector<std::string> targets = {req.out_path};
  if (req.options.pages) {
    const engine::OpenDoc* od = e.find(req.doc_id);
    // A document that is not open counts as zero pages. The od test below then keeps this from
    // being reported as a bad selection.
    const int count = od ? engine::page_count(e.ctx(), od->pdf()) : 0;
    const auto pages = selected_pages(req.options, std::size_t(std::max(count, 0)));
    // The writers that draw pages refuse an empty selection themselves.
    if (od && pages.empty() && !draws_pages(req.format)) {
      // An empty list and a list wholly outside the document get different messages. A partly
      // valid one passes: indices 1 and 9 in a three-page document leave just 1.
      if (req.options.pages->empty()) return "No pages selected";
      return "export: page " + std::to_string(req.options.pages->front()) + " is not in the document (it has " +
             std::to_string(count) + (count == 1 ? " page)" : " pages)");
    }
    // For the image formats the numbered names take the place of the requested path in the check:
    // three selected pages for "a.png" test "a-1.png", "a-2.png" and "a-3.png".
    if (draws_pages(req.format) && req.format != ExportFormat::Pptx && req.format != ExportFormat::Ps &&
        req.format != ExportFormat::Eps)
      targets = output_paths(req.out_path, pages.size(), req.format);
  }
  for (const std::string& target : targets)
    if (is_open_document(e, target))
      return "export: \"" + std::filesystem::path(target).filename().string() +
             "\" is an open document; a " + format_name(req.format) + " export cannot replace it";
  return std::nullopt;
}

using ContentWriter = std::function<Result<Bytes>(const DocumentContent&, const ExportOptions&)>;

// The writers that take the content model, by format.
const std::map<ExportFormat, ContentWriter>& content_writers() {
  // Built on the first call and shared afterwards. Doc uses the RTF writer, so a .doc export holds
  // RTF; Txt needs a wrapper because its writer takes no options.
  static const std::map<ExportFormat, ContentWriter> table = {
      {ExportFormat::Txt, [](const DocumentContent& c, const ExportOptions&) { return txt::write(c); }},
      {ExportFormat::Html, html::write},
      {ExportFormat::Rtf, rtf::write},
      {ExportFormat::Docx, docx::write},
      {ExportFormat::Doc, rtf::write},
      {ExportFormat::Xlsx, xlsx::write},
      {ExportFormat::Xml2003, xml2003::write},
  };
  return table;
}

// The writer is handed its file only once the whole output exists, so a
// cancel or failure before that leaves nothing at the target.
Result<ExportResult> content_export(EngineThread& e, const ExportRequest& req, const JobControl& job,
                                    const ContentWriter& writer) {
  // Only the finished bytes outlive the block below, so the content model is freed before the file
  // is written.
  Bytes out;
  {
    auto content = extract(e, req.doc_id, req.options, job);
    if (!content) return Error{content.error()};
    auto bytes = writer(*content, req.options);
    if (!bytes) return Error{bytes.error()};
    out = std::move(*bytes);
  }
  // The last point at which a cancel counts, since write_single gets no stop flag here.
  if (job.cancelled()) return Error{"cancelled"};
  return write_single(req.out_path, out, std::nullopt);
}

// Accessible text and tagged XML: the content model walked along the
// structure tree read from the session bytes.
Result<ExportResult> structured_export(EngineThread& e, const ExportRequest& req, const JobControl& job) {
  auto content = extract(e, req.doc_id, req.options, job);
  if (!content) return Error{content.error()};
  // A document without a structure tree is no error: read then answers an empty optional, which is
  // passed on to the writers as it is.
  auto tree = structtree::read(e.ctx(), *req.session_bytes);
  if (!tree) return Error{tree.error()};
  if (job.cancelled()) return Error{"cancelled"};
  if (req.format == ExportFormat::TxtAccessible)
    return write_single(req.out_path, accessible::write(*content, *tree), std::nullopt);
  // The image files already exist when this returns, before the XML that names them is written;
  // hence the clean-up below.
  auto written = xml10::write(*content, *tree, req.out_path);
  if (!written) return Error{written.error()};
  auto r = write_single(req.out_path, written->xml, std::nullopt);
  if (!r) {
    // No images are left behind without the document that names them.
    std::error_code ignore;
    // The error_code overloads do not throw, so a failed removal cannot hide the write error that
    // is returned.
    for (const auto& f : written->image_files) std::filesystem::remove(f, ignore);
    if (!written->image_files.empty()) {
      auto dir = std::filesystem::path(written->image_files.front()).parent_path();
      // A folder that still holds other files stays.
      if (std::filesystem::is_empty(dir, ignore)) std::filesystem::remove(dir, ignore);
    }
    return r;
  }
  r->extra_files = written->image_files;
  return r;
}

Result<ExportResult> run_pdf(fz_context* ctx, const ExportRequest& req, const JobControl& job);
Result<ExportResult> run_other(EngineThread& e, const ExportRequest& req, const JobControl& job);

}  // namespace

Result<ExportResult> run(EngineThread& e, const ExportRequest& req, const JobControl& job) {
  // Must come before refusal, which reads the size of these bytes without asking whether they are
  // there.
  if (needs_session_bytes(req.format) && !req.session_bytes) return Error{kSessionBytesRequired};
  try {
    // A MuPDF error thrown during the checks is turned into an ordinary failed result.
    if (auto refused = refusal(e, req)) return Error{std::move(*refused)};
  } catch (const mu::Error& err) {
    return Error{std::string("export: ") + err.what()};
  }
  // A PDF of the document written to a file makes that file the document's
  // (the Save As flow moves the tab there).
  if (writes_pdf(req.format)) {
    auto written = run_pdf(e.ctx(), req, job);
    // Only after success, so a failed export never ties its target to the document.
    if (written) adopt_written(e, req);
    return written;
  }
  return run_other(e, req, job);
}

bool works_on_session_bytes(ExportFormat f) { return writes_pdf(f); }

bool draws_beside_engine(ExportFormat f) {
  switch (f) {
    case ExportFormat::Png:
    case ExportFormat::Jpeg:
    case ExportFormat::Tiff:
    case ExportFormat::Jp2:
      return true;
    default:
      return false;
  }
}

Result<PreparedExport> prepare_beside_engine(EngineThread& e, const ExportRequest& req) {
  // The other formats have no prepared form here, even those that run can export.
  if (!draws_beside_engine(req.format)) return Error{not_available(req.format)};
  try {
    if (auto refused = refusal(e, req)) return Error{std::move(*refused)};
  } catch (const mu::Error& err) {
    return Error{std::string("export: ") + err.what()};
  }
  auto prepared = raster::prepare_images(e, req);
  if (!prepared) return Error{prepared.error()};
  // std::function needs a callable that can be copied, so the image job sits behind a shared_ptr
  // and copies of the answer share it. The request is captured by value and may outlive the
  // caller's.
  return PreparedExport([images = std::make_shared<raster::ImageJob>(std::move(*prepared)), req](const JobControl& job) {
    return raster::write_images(*images, req, job);
  });
}

// Works without the engine's state, so the checks for absent and empty bytes are repeated here. It
// does not adopt the file; the caller does that with adopt_written after a success.
Result<ExportResult> run_beside_engine(fz_context* ctx, const ExportRequest& req, const JobControl& job) {
  if (!works_on_session_bytes(req.format)) return Error{not_available(req.format)};
  if (!req.session_bytes) return Error{kSessionBytesRequired};
  if (req.session_bytes->empty()) return Error{"export: the document's bytes are empty"};
  if (job.cancelled()) return Error{"cancelled"};
  return run_pdf(ctx, req, job);
}

void adopt_written(EngineThread& e, const ExportRequest& req) {
  engine::OpenDoc* od = e.find(req.doc_id);
  // The document may have been closed in the meantime, and then nothing is recorded. A path
  // already listed is not added twice, so repeated saves to one file leave one entry.
  if (od && std::find(od->files.begin(), od->files.end(), req.out_path) == od->files.end())
    od->files.push_back(req.out_path);
}

namespace {

Result<ExportResult> run_pdf(fz_context* ctx, const ExportRequest& req, const JobControl& job) {
  if (req.format == ExportFormat::Pdf) {
    // The session bytes are not written directly: what sound_pdf answers is encrypted if asked,
    // then saved.
    auto sound = engine::sound_pdf(ctx, *req.session_bytes);
    if (!sound) return Error{"export: " + sound.error()};
    auto bytes = maybe_encrypt(std::move(*sound), req.encryption);
    if (!bytes) return Error{bytes.error()};
    return write_single(req.out_path, *bytes, std::nullopt);
  }
  if (req.format == ExportFormat::PdfOptimized) {
    const Bytes& input = *req.session_bytes;
    const OptimizeOptions& o = req.options.optimize;
    std::vector<std::string> notes;
    auto optimized = optimize::optimize(ctx, input, o, job, &notes);
    if (!optimized) return Error{optimized.error()};
    // The input is kept when optimising does not make it smaller, unless
    // the user asked for something to go from it.
    const bool removes = o.flatten_forms || o.discard_metadata || o.remove_bookmarks || o.remove_embedded_files;
    // With nothing to remove, 900 bytes that optimise to 950, or to 900 again, are written as they
    // came. With a removal asked for, the 950 are written, or the removed parts would return. The
    // input is copied because the request still owns it.
    Bytes chosen = removes || optimized->size() < input.size() ? std::move(*optimized) : input;
    // Encryption follows the choice, so the bytes it adds do not affect the size comparison.
    auto bytes = maybe_encrypt(std::move(chosen), req.encryption);
    if (!bytes) return Error{bytes.error()};
    if (job.cancelled()) return Error{"cancelled"};
    // The size before is that of the session bytes, whichever version was chosen. The stop flag
    // lets a cancel take effect until the file is in place.
    auto r = write_single(req.out_path, *bytes, input.size(), job.cancel.get());
    if (r) r->notes = std::move(notes);
    return r;
  }
  if (archival::flavour_of(req.format)) {
    const Bytes& input = *req.session_bytes;
    std::vector<std::string> notes;
    auto converted = archival::convert(ctx, input, req.format, req.options, job, &notes);
    if (!converted) return Error{converted.error()};
    if (job.cancelled()) return Error{"cancelled"};
    // The converted bytes are written without the request's encryption; PDF/A, for one, forbids
    // it.
    auto r = write_single(req.out_path, *converted, input.size(), job.cancel.get());
    if (r) r->notes = std::move(notes);
    return r;
  }
  return Error{not_available(req.format)};
}

// Formats with a writer of their own are picked out first, and the rest are looked up in the
// content table. A format in neither place ends in an error, so a new enumerator without a writer
// fails visibly.
Result<ExportResult> run_other(EngineThread& e, const ExportRequest& req, const JobControl& job) {
  switch (req.format) {
    case ExportFormat::Png:
    case ExportFormat::Jpeg:
    case ExportFormat::Tiff:
    case ExportFormat::Jp2:
      return raster::export_images(e, req, job);
    case ExportFormat::Ps:
    case ExportFormat::Eps:
      return ps::export_document(e, req, job);
    case ExportFormat::Pptx:
      return pptx::export_document(e, req, job);
    case ExportFormat::TxtAccessible:
    case ExportFormat::Xml10:
      return structured_export(e, req, job);
    default:
      break;
  }
  auto writer = content_writers().find(req.format);
  if (writer != content_writers().end()) return content_export(e, req, job, writer->second);
  return Error{not_available(req.format)};
}

}  // namespace

}  // namespace qv::exporter
