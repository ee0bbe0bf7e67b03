/*
 * Turns request bodies into argument text and binary blobs, and replies into a header value, a
 * content type and body chunks. read_request_body chooses by content type: a plain body is
 * argument text as a whole, while a frame is walked field by field, in the order its writer laid
 * it down. Input arrives through the ReadSome callback, and a read that fails becomes an Error for
 * the caller. On the way out, encode_reply and encode_frame share frame_header, so both produce
 * the same layout.
 */
#include "lib/bridge/wire.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace qv::lib {

namespace {

// The low byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would not fit after moving up by 24.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// ReadSome may deliver fewer bytes than asked, so this loops until n is used up. End of body (0)
// and a failed read (negative) both give false; n of 0 succeeds without a read.
bool read_exact(const ReadSome& read, std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    const long long got = read(dst, n);
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The frame's header (json length, JSON, count, lengths), without the blobs.
Bytes frame_header(std::string_view json, const std::vector<Bytes>& blobs) {
  Bytes out;
  // 8 covers the two u32 fields, the JSON length and the blob count. "{}" with two blobs takes 8 +
  // 2 + 8 = 18 bytes.
  out.reserve(8 + json.size() + 4 * blobs.size());
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  put_u32(out, static_cast<std::uint32_t>(blobs.size()));
  for (const auto& b : blobs) put_u32(out, static_cast<std::uint32_t>(b.size()));
  return out;
}

// Appends n bytes read from the body to out. The buffer grows with what
// actually arrives, so a length claimed in a header costs nothing until the
// bytes are there.
template <typename Buffer>
bool read_into(const ReadSome& read, Buffer& out, std::size_t n) {
  // The first step is at most 1 MiB and later ones at most as much as has already arrived, so 5
  // MiB is read in steps of 1, 1, 2 and 1 MiB.
  constexpr std::size_t kStep = std::size_t(1) << 20;
  const std::size_t start = out.size();
  for (std::size_t got = 0; got < n;) {
    const std::size_t take = std::min(n - got, std::max(kStep, got));
    out.resize(start + got + take);
    // After a failure the buffer keeps its enlarged size with an unfilled tail, so the caller must
    // drop it, as read_body does by returning an Error.
    if (!read_exact(read, reinterpret_cast<std::uint8_t*>(out.data()) + start + got, take)) return false;
    got += take;
  }
  return true;
}

bool is_frame_type(std::string_view type) {
  // Ignore parameters ("; charset=...") and letter case.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (type.size() != kFrameContentType.size()) return false;
  // Only the incoming type is lowered, so kFrameContentType itself has to stay in lower case to
  // match.
  for (std::size_t i = 0; i < type.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != kFrameContentType[i]) return false;
  return true;
}

Error too_large() {
  return Error{"bridge request arguments are larger than " + std::to_string(kMaxArgumentText >> 20) + " MiB"};
}

Result<RequestBody> read_body(std::string_view content_type, const ReadSome& read) {
  RequestBody body;
  if (!is_frame_type(content_type)) {
    std::string text;
    std::uint8_t buf[16384];
    for (;;) {
      const long long got = read(buf, sizeof buf);
      if (got < 0) return Error{"bridge request body could not be read"};
      if (got == 0) break;
      text.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
      // The size is checked after each append, so the text passes the limit by at most one
      // 16384-byte buffer before it is refused.
      if (text.size() > kMaxArgumentText) return too_large();
    }
    // An empty body leaves the default "{}" in place, so the commands still get a JSON object.
    if (!text.empty()) body.args_json = std::move(text);
    return body;
  }
  std::uint8_t word[4];
  if (!read_exact(read, word, 4)) return Error{"bridge request frame is truncated"};
  // read_into appends, so the default "{}" has to go first or it would stand in front of the real
  // JSON.
  body.args_json.clear();
  if (get_u32(word) > kMaxArgumentText) return too_large();
  // The left side runs first and has used the JSON length by the time word is overwritten with the
  // blob count.
  if (!read_into(read, body.args_json, get_u32(word)) || !read_exact(read, word, 4))
    return Error{"bridge request frame is truncated"};
  const std::uint32_t count = get_u32(word);
  std::vector<std::uint32_t> lengths;
  // The list grows as lengths arrive; a large count alone allocates nothing.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_exact(read, word, 4)) return Error{"bridge request frame is truncated"};
    lengths.push_back(get_u32(word));
  }
  // The blobs follow in the order of their lengths, which keeps the index in {"$qvbytes": i} equal
  // to the position in body.blobs.
  for (std::uint32_t n : lengths) {
    Bytes blob;
    if (!read_into(read, blob, n)) return Error{"bridge request frame is truncated"};
    body.blobs.push_back(std::move(blob));
  }
  std::uint8_t extra;
  // The body must end exactly here: the read has to return 0.
  if (read(&extra, 1) != 0) return Error{"bridge request frame has trailing bytes"};
  if (body.args_json.empty()) body.args_json = "{}";
  return body;
}

}  // namespace

Result<RequestBody> read_request_body(std::string_view content_type, const ReadSome& read) {
  try {
    return read_body(content_type, read);
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory to read the bridge request"};
  }
}

std::size_t WireReply::size() const {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.size();
  return n;
}

WireReply encode_reply(Reply reply) {
  // A frame holds each blob length in 32 bits, so a larger blob is answered with an error instead
  // of a length that has lost its high bits.
  for (const auto& b : reply.blobs)
    if (b.size() > UINT32_MAX) return encode_reply(error_reply("reply too large for the bridge"));
  WireReply out;
  switch (reply.kind) {
    case Reply::Kind::Null:
      out.kind = "json";
      out.content_type = "application/json";
      out.chunks.push_back(Bytes{'n', 'u', 'l', 'l'});
      break;
    case Reply::Kind::Json:
      if (reply.blobs.empty()) {
        out.kind = "json";
        out.content_type = "application/json";
        out.chunks.emplace_back(reply.json.begin(), reply.json.end());
      } else {
        out.kind = "frame";
        out.content_type = std::string(kFrameContentType);
        // The header has to be built before the loop below, because it reads the blob sizes and
        // the loop moves the blobs away.
        out.chunks.push_back(frame_header(reply.json, reply.blobs));
        for (auto& b : reply.blobs) out.chunks.push_back(std::move(b));
      }
      break;
    case Reply::Kind::Raw:
      out.kind = "raw";
      out.content_type = "application/octet-stream";
      out.chunks.push_back(std::move(reply.raw));
      break;
    case Reply::Kind::Error:
      out.kind = "error";
      out.content_type = "text/plain; charset=utf-8";
      out.chunks.emplace_back(reply.error.begin(), reply.error.end());
      break;
  }
  return out;
}

// Unlike encode_reply, this copies the blobs behind the header: "{}" with one blob of 3 bytes
// gives 4 + 2 + 4 + 4 + 3 = 17 bytes.
Bytes encode_frame(std::string_view json, const std::vector<Bytes>& blobs) {
  Bytes out = frame_header(json, blobs);
  for (const auto& b : blobs) out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace qv::lib
