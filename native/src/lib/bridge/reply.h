// Replies built from results: JSON values (with byte values carried as
// binary blobs), byte results, and Result<T> / Status passed through.
#pragma once

#include "lib/bridge/invocation.h"
#include "util/json.h"
#include "util/result.h"

#include <utility>

namespace qv::lib {

// A JSON value as a reply. Strings that are not valid UTF-8 (paths from the
// file system) are written with the replacement character.
Reply json_reply(const Json& value);

// A JSON reply that carries byte values: each goes out as a binary blob and
// appears in the JSON as {"$qvbytes": i}.
//   JsonReply r;
//   Json v = {{"name", name}, {"data", r.bytes(std::move(data))}};
//   return std::move(r).finish(v);
class JsonReply {
 public:
  // The placeholder to put where the bytes belong.
  Json bytes(Bytes b);
  Reply finish(const Json& value) &&;

 private:
  std::vector<Bytes> blobs_;
};

// A byte result (document bytes, a converted image): one blob, the JSON
// value being its placeholder. Never a JSON array of numbers.
Reply bytes_reply(Bytes b);

// The error text of a failed result, unchanged; otherwise to_reply(value).
//   return answer(engine.render_page(id, page, width), raw_reply);
template <typename T, typename F>
Reply answer(Result<T> result, F&& to_reply) {
  if (!result.ok()) return error_reply(result.error());
  return std::forward<F>(to_reply)(std::move(result).value());
}

// Null, or the error text unchanged.
inline Reply answer(const Status& status) {
  return status.ok() ? null_reply() : error_reply(status.error());
}

}  // namespace qv::lib
