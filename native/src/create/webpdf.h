// Web pages and HTML documents printed to PDF through an off-screen web view,
// one conversion at a time in the whole process.
#pragma once

#include "create/main_thread.h"
#include "create/page_setup.h"
#include "util/bytes.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::create {

inline constexpr const char* kRenderBusy = "A page is still being converted — try again in a moment.";
inline constexpr const char* kBadWebAddress = "Enter a web address that starts with http:// or https://";
inline constexpr const char* kDroppedRedirect =
    "The page failed to load: it redirected to an address that a web page may not open (such as a file on this "
    "computer).";

inline constexpr const char* kAttachmentPage =
    "The page failed to load: the address sent it as a file to download, not as a page to show.";
inline constexpr const char* kBrokenWebPdf =
    "The PDF at this address is damaged or incomplete: it does not read as a whole file.";

// The largest PDF a web address may answer with.
inline constexpr std::uint64_t kMaxWebPdfBytes = std::uint64_t(512) << 20;

// What the web view loads: a web address, or an HTML document with no base address.
struct RenderSource {
  enum class Kind { Url, Html } kind = Kind::Html;
  std::string text;
};

struct RenderLimits {
  std::chrono::milliseconds load{30000};
  std::chrono::milliseconds print{30000};
};

// From a worker thread: claims the one conversion slot (or answers
// kRenderBusy at once), has the main thread render the source and waits.
Result<Bytes> render(const PostToMain& post, const RenderSource& source, const PageSetup& setup,
                     const RenderLimits& limits = {});

// The scheme check (http or https, any letter case), then render(). An
// address that answers with a PDF gives that PDF's bytes, fetched under the
// load's deadline, instead of a print of a viewer; `fetched`, when given,
// says which it was.
Result<Bytes> render_url_to_pdf(const PostToMain& post, const std::string& url, const PageSetup& setup,
                                const RenderLimits& limits = {}, bool* fetched = nullptr);

// Main thread only: loads the source in a fresh off-screen web view and prints
// it to a scratch PDF, then calls done with its bytes (the scratch file is
// gone by then). Returns at once; the main loop runs on meanwhile.
void render_on_main_thread(const RenderSource& source, const PageSetup& setup, const RenderLimits& limits,
                           Done<Bytes> done, std::shared_ptr<bool> fetched = {});

}  // namespace qv::create
