// GET over HTTPS on the main loop (libsoup): the feed's answer and the update
// package, with the download's progress. Plain HTTP is refused, redirects
// included.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct _SoupSession SoupSession;

namespace qv::updater {

struct HttpAnswer {
  unsigned status = 0;
  Bytes body;
};

struct DownloadProgress {
  // The announced length of a successful answer (none when not announced).
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::size_t chunk)> chunk;
};

class HttpsClient {
 public:
  // ca_file: the certificates to trust instead of the system's (empty: the
  // system's own).
  explicit HttpsClient(const std::string& ca_file = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Runs on the calling thread's main context; `done` is called once there.
  // A body longer than `limit` bytes fails.
  void get(const std::string& url, std::size_t limit, DownloadProgress progress,
           std::function<void(Result<HttpAnswer>)> done);

 private:
  SoupSession* session_ = nullptr;
  std::string setup_error_;
};

}  // namespace qv::updater
