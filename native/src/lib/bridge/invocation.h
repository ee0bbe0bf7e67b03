// One call from a page to the back end, and its one reply.
#pragma once

#include "util/bytes.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::lib {

// One call from a page. Binary values are not JSON: each appears in args_json
// as the object {"$qvbytes": i}, i indexing `blobs` (a plain JSON array of
// numbers 0..255 is accepted too, as the wire format of a `bytes` argument).
struct Invocation {
  std::string command;      // compared byte for byte
  std::string args_json;    // the argument object as JSON text ("{}" when none)
  std::vector<Bytes> blobs;
  std::string window;       // label of the calling window: "main", "print", "wizard"
  std::string origin;       // the calling page's origin (scheme://host[:port])
};

struct Reply {
  enum class Kind { Json, Raw, Null, Error };
  Kind kind = Kind::Null;
  std::string json;          // Kind::Json; byte results appear as {"$qvbytes": i} into blobs
  std::vector<Bytes> blobs;  // Kind::Json
  Bytes raw;                 // Kind::Raw: answered as a binary body (an ArrayBuffer page-side)
  std::string error;         // Kind::Error: the error text, unchanged
};

// Answers one invocation exactly once, always on the GTK main thread.
using Responder = std::function<void(Reply)>;

// The four plain reply kinds. JSON values and byte results: see reply.h.
inline Reply null_reply() { return Reply{}; }
inline Reply error_reply(std::string text) {
  Reply r;
  r.kind = Reply::Kind::Error;
  r.error = std::move(text);
  return r;
}
inline Reply raw_reply(Bytes bytes) {
  Reply r;
  r.kind = Reply::Kind::Raw;
  r.raw = std::move(bytes);
  return r;
}

}  // namespace qv::lib
