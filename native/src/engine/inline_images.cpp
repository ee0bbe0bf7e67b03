/*
 * Finds the inline images MuPDF fails to load and builds a copy of the content with a harmless
 * image in the place of each. readable_content reads the joined content, find_inline_images scans
 * it token by token and notes the failing byte ranges, and the copy is then spliced from those
 * ranges. Ranges, places and original bytes are recorded in the same order, which is what lets
 * original_of turn an image's place into an index.
 */
#include "engine/inline_images.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv::engine {

// A binary search, so stand_ins must stay ascending. With stand_ins {1, 4}, place 4 gives index 1
// and place 2 gives nothing.
std::optional<std::size_t> ReadableContent::original_of(std::size_t place) const {
  auto it = std::lower_bound(stand_ins.begin(), stand_ins.end(), place);
  if (it == stand_ins.end() || *it != place) return std::nullopt;
  return std::size_t(it - stand_ins.begin());
}

namespace {

// Draws nothing: one unmarked sample of an image mask.
constexpr char kStandIn[] = " BI /IM true /W 1 /H 1 /BPC 1 ID \xff EI ";

// A half-open byte range of the content: `to` is the first byte after it.
struct Span {
  std::size_t from = 0, to = 0;
};

// Where the inline images of the content start and end, and which of them
// MuPDF cannot read: found as its interpreter finds them (the dictionary up
// to ID, one white-space byte, the image's data, then the first EI that
// stands alone).
struct Found {
  // Runs parallel to `places`: entry i of both describes the same image.
  std::vector<Span> broken;
  std::vector<std::size_t> places;
};

// These two errors say nothing about the content, so they are passed on; other errors are taken as
// damage in what was read.
bool fatal(int code) { return code == FZ_ERROR_MEMORY || code == FZ_ERROR_ABORT; }

struct Lexbuf {
  fz_context* ctx;
  pdf_lexbuf buf;
  explicit Lexbuf(fz_context* c) : ctx(c) { pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL); }
  ~Lexbuf() { pdf_lexbuf_fin(ctx, &buf); }
  Lexbuf(const Lexbuf&) = delete;
  Lexbuf& operator=(const Lexbuf&) = delete;
};

void find_inline_images(fz_context* ctx, pdf_document* doc, pdf_obj* resources, fz_buffer* content, Found& out) {
  mu::Stream stm(ctx, mu::call(ctx, [&] { return fz_open_buffer(ctx, content); }));
  fz_stream* s = stm.get();
  Lexbuf lex(ctx);
  pdf_lexbuf* buf = &lex.buf;
  for (std::size_t place = 0;;) {
    const pdf_token tok = mu::call(ctx, [&] { return pdf_lex(ctx, s, buf); });
    if (tok == PDF_TOK_EOF) return;
    // Working on tokens keeps the letters BI inside a string or a longer word from passing for an
    // image.
    if (tok != PDF_TOK_KEYWORD || std::strcmp(buf->scratch, "BI") != 0) continue;
    // The stream stands just after the keyword, so two bytes back is its B: a position of 12 gives
    // 10.
    const std::size_t from = std::size_t(mu::call(ctx, [&] { return fz_tell(ctx, s); })) - 2;
    mu::Object dict(ctx, mu::call(ctx, [&] {
                      pdf_obj* d = pdf_parse_dict(ctx, doc, s, buf);
                      // One white-space byte separates ID from the data, and a CR LF pair counts
                      // as one. Leaving the LF unread would shift the data by a byte.
                      if (fz_read_byte(ctx, s) == '\r' && fz_peek_byte(ctx, s) == '\n') fz_read_byte(ctx, s);
                      return d;
                    }));
    pdf_obj* d = dict.get();
    bool broken = false;
    try {
      // The image is loaded only to learn whether it can be, and dropped at once.
      mu::call(ctx, [&] { fz_drop_image(ctx, pdf_load_inline_image(ctx, doc, resources, d, s)); });
    } catch (const mu::Error& e) {
      if (fatal(e.code())) throw;
      broken = true;
    }
    // The EI that ends it.
    const bool ended = mu::call(ctx, [&] {
      int ch = fz_read_byte(ctx, s);
      while (ch != EOF) {
        while (ch != 'E' && ch != EOF) ch = fz_read_byte(ctx, s);
        if (ch == EOF) break;
        ch = fz_read_byte(ctx, s);
        // The byte just read goes back to the loop's test, so in "EEI" the second E can still
        // begin the EI.
        if (ch != 'I') continue;
        ch = fz_peek_byte(ctx, s);
        // The following byte is only peeked at, so the recorded range ends right after the I.
        if (ch == EOF || ch <= 32 || ch == '<' || ch == '/') return true;
      }
      return false;
    });
    if (broken) {
      out.broken.push_back({from, std::size_t(mu::call(ctx, [&] { return fz_tell(ctx, s); }))});
      out.places.push_back(place);
    }
    // Readable images are counted too, since places number the content's inline images as a whole.
    ++place;
    if (!ended) return;
  }
}

}  // namespace

std::optional<ReadableContent> readable_content(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                                                pdf_obj* contents) {
  Found found;
  // Declared outside the try because its bytes are still needed when the scan stops on an error
  // partway.
  mu::Buffer all;
  try {
    all = mu::Buffer(ctx, mu::call(ctx, [&] {
                       fz_stream* stm = pdf_open_contents_stream(ctx, doc, contents);
                       fz_buffer* buf = nullptr;
                       fz_try(ctx) buf = fz_read_all(ctx, stm, 0);
                       fz_always(ctx) fz_drop_stream(ctx, stm);
                       fz_catch(ctx) fz_rethrow(ctx);
                       return buf;
                     }));
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, all.get(), &data);
    // Most content has no inline image at all.
    const char bi[] = "BI";
    if (std::search(data, data + len, bi, bi + 2) == data + len) return std::nullopt;
    find_inline_images(ctx, doc, resources, all.get(), found);
  } catch (const mu::Error& e) {
    if (fatal(e.code())) throw;
    // Images found before the scan failed are still worth replacing, so only an empty list gives
    // up here.
    if (found.broken.empty()) return std::nullopt;
  }
  if (found.broken.empty()) return std::nullopt;
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx, all.get(), &data);
  ReadableContent out;
  out.stand_ins = std::move(found.places);
  std::string text;
  text.reserve(len);
  std::size_t at = 0;
  for (const Span& s : found.broken) {
    text.append(reinterpret_cast<const char*>(data) + at, s.from - at);
    // The length is given explicitly, leaving out the array's closing zero byte.
    text += std::string(kStandIn, sizeof kStandIn - 1);
    out.originals.emplace_back(reinterpret_cast<const char*>(data) + s.from, s.to - s.from);
    at = s.to;
  }
  text.append(reinterpret_cast<const char*>(data) + at, len - at);
  out.content = mu::Buffer(ctx, mu::call(ctx, [&] {
                             return fz_new_buffer_from_copied_data(
                                 ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
                           }));
  return out;
}

}  // namespace qv::engine
