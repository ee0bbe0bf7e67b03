// The embedded front end: a table of brotli-compressed assets built into the
// executable, and how a request path of the asset scheme resolves to one.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

// One asset: its key (its path in the built front end, beginning with "/")
// and its body as one brotli stream.
struct Asset {
  std::string_view key;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> assets);
  // Exact lookup; nullptr when absent.
  const Asset* find(std::string_view key) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<Asset> assets_;  // sorted by key
};

// The table the build embedded into the executable.
const AssetTable& embedded_assets();

// The placeholders a page carries where each load's nonce goes.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QVPDF_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__QVPDF_SCRIPT_NONCE__";

// The policy of the HTML pages: the base policy, script hashes for every page
// and per page key.
struct PagePolicy {
  std::string csp;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};

struct AssetResponse {
  std::string key;  // the key that answered
  Bytes body;
  std::string content_type;
  std::string csp;  // the Content-Security-Policy header; empty for non-pages
};

// A fresh random 64-bit number for each nonce.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t secure_random_u64();

// Answers a request path (after scheme and host, without the query; still
// percent-encoded). Fails with "asset not found" when nothing matches.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  const PagePolicy& policy,
                                  const NonceSource& nonce = secure_random_u64);

// Adds nonces and hashes to a policy: each non-empty list goes into its
// directive, created when missing, with 'self' first when it lacks it.
std::string complete_policy(std::string_view csp, const std::vector<std::string>& style_sources,
                            const std::vector<std::string>& script_sources);

// The content type from the body's signature, else from the key's extension.
std::string asset_content_type(std::string_view key, const Bytes& body);

// Decompresses one brotli stream; an error when it is not a complete stream.
Result<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size);

// Percent-decodes a path as UTF-8, replacing invalid sequences.
std::string percent_decode_path(std::string_view path);

}  // namespace qv::lib
