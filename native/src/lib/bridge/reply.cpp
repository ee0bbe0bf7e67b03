/*
 * Builds JSON replies, pairing each byte value with a placeholder that holds its index in the
 * reply's blobs.
 */
#include "lib/bridge/reply.h"

namespace qv::lib {

Reply json_reply(const Json& value) {
  Reply r;
  r.kind = Reply::Kind::Json;
  r.json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

Json JsonReply::bytes(Bytes b) {
  blobs_.push_back(std::move(b));
  // Computed after the push, so the first blob gets index 0.
  return Json{{"$qvbytes", blobs_.size() - 1}};
}

Reply JsonReply::finish(const Json& value) && {
  Reply r = json_reply(value);
  r.blobs = std::move(blobs_);
  return r;
}

Reply bytes_reply(Bytes b) {
  JsonReply r;
  Json placeholder = r.bytes(std::move(b));
  return std::move(r).finish(placeholder);
}

}  // namespace qv::lib
