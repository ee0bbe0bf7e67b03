// The bridge's wire format between the page-side shim and the back end:
// request bodies (JSON, or a frame of JSON and binary blobs) and reply bodies.
//
// Frame: u32 json length | JSON | u32 blob count | u32 length per blob |
// the blobs, little-endian; each blob appears in the JSON as {"$qvbytes": i}.
#pragma once

#include "lib/bridge/invocation.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

inline constexpr std::string_view kFrameContentType = "application/x-qvpdf-frame";
inline constexpr std::string_view kReplyHeader = "X-Qvpdf-Reply";

struct RequestBody {
  std::string args_json = "{}";
  std::vector<Bytes> blobs;
};

using ReadSome = std::function<long long(std::uint8_t* dst, std::size_t n)>;

// The largest argument text (the JSON, byte values apart) a call may send;
// no command has a use for more, and reading it holds the main loop.
inline constexpr std::size_t kMaxArgumentText = std::size_t(32) << 20;

// Reads a request body of the given content type. Blobs are read straight
// into their own buffers. An empty JSON body means no arguments; one whose
// JSON is longer than kMaxArgumentText is refused before it is read.
Result<RequestBody> read_request_body(std::string_view content_type, const ReadSome& read);

// One reply as the transport sends it: the reply header's value, the content
// type and the body in pieces (sent one after another, without copying).
struct WireReply {
  std::string kind;  // "json", "frame", "raw" or "error"
  std::string content_type;
  std::vector<Bytes> chunks;
  std::size_t size() const;
};

WireReply encode_reply(Reply reply);

// A frame of JSON text and blobs (as one buffer: for tests and small bodies).
Bytes encode_frame(std::string_view json, const std::vector<Bytes>& blobs);

}  // namespace qv::lib
