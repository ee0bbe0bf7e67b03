/*
 * Turns a request path into a response from the embedded assets. serve_asset decodes the path,
 * tries a short list of keys in the table and decompresses what it finds. For an HTML page it then
 * writes fresh nonces into the text and has complete_policy put the same nonces and the script
 * hashes into the policy, so body and policy of one response belong together. Other assets go out
 * with an empty policy. A missing asset gives an error Result, while a failing random source
 * throws.
 */
#include "lib/assets.h"

#include <brotli/decode.h>
#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv::lib {

// Copies only the entries, not the bytes they point to, so keys and bodies must outlive the table.
// The binary search in find relies on this sort.
AssetTable::AssetTable(std::span<const Asset> assets) : assets_(assets.begin(), assets.end()) {
  std::sort(assets_.begin(), assets_.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
}

const Asset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

std::uint64_t secure_random_u64() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on until all eight are
  // filled; a call interrupted by a signal is repeated.
  while (got < sizeof value) {
    const ssize_t n = getrandom(out + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No secure source: no nonce is better than a guessable one.
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

Result<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Error{"brotli: out of memory"};
  Bytes out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    // The first round gets size * 4 + 1024 bytes, then the buffer doubles: 100 compressed bytes
    // give 1424, then 2848. Resizing can move the buffer, so next_out is worked out anew each
    // round.
    out.resize(std::max<std::size_t>(used * 2, size * 4 + 1024));
    std::size_t avail_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream leaves the loop still wanting input, and bytes after the end of the stream
  // leave avail_in above zero; both are errors.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return Error{"brotli: invalid compressed stream"};
  return out;
}

std::string percent_decode_path(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both hex digits must be present and valid, otherwise the % stays as it is. Decoding happens
    // once: "%2541" becomes "%41", because the scan goes on after the escape it consumed.
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 &&
        hex(path[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      raw.push_back(path[i]);
    }
  }
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

void add_sources(std::vector<Directive>& policy, const std::string& name,
                 const std::vector<std::string>& sources) {
  // With nothing to add, a missing directive is not created, so default-src keeps governing that
  // kind of content.
  if (sources.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back({name, {}});
    it = std::prev(policy.end());
  }
  // A new script-src takes over from default-src for scripts, so without 'self' the page's own
  // script files that carry no nonce or hash would be blocked.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  for (const auto& s : sources) it->sources.push_back(s);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) ==
         0;
}

// Replaces every occurrence of the placeholder; true when there was one.
bool replace_all(std::string& text, std::string_view token, const std::string& value) {
  bool found = false;
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
    found = true;
  }
  return found;
}

}  // namespace

std::string complete_policy(std::string_view csp, const std::vector<std::string>& style_sources,
                            const std::vector<std::string>& script_sources) {
  std::vector<Directive> policy;
  std::size_t start = 0;
  // The last piece ends at size(), which sets start to size() + 1 and stops the loop. Empty pieces
  // are dropped: "a b;; c" comes out as "a b; c".
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    auto tokens = split_ws(csp.substr(start, end - start));
    if (!tokens.empty()) {
      Directive d{tokens.front(), {}};
      d.sources.assign(tokens.begin() + 1, tokens.end());
      policy.push_back(std::move(d));
    }
    start = end + 1;
  }
  add_sources(policy, "style-src", style_sources);
  add_sources(policy, "script-src", script_sources);
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string asset_content_type(std::string_view key, const Bytes& body) {
  auto starts = [&](std::string_view sig) {
    return body.size() >= sig.size() && std::memcmp(body.data(), sig.data(), sig.size()) == 0;
  };
  // The signature goes first, so a PNG stored under a .jpg key is still image/png; the extension
  // decides only for other bodies.
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},      {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},     {".ico", "image/x-icon"},
      {".txt", "text/plain"},      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  for (const auto& [ext, type] : by_extension)
    if (ends_with_ci(key, ext)) return std::string(type);
  return "application/octet-stream";
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  const PagePolicy& policy, const NonceSource& nonce) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_path(path);
  std::string name;
  if (decoded.empty())
    name = "index.html";
  else
    name = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  const std::string key = "/" + name;

  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  // The last one answers unknown paths with the start page, so the error below is reached only
  // when that page is missing or cannot be decompressed.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const Asset* asset = table.find(candidate);
    if (!asset) continue;
    auto body = brotli_decompress(asset->data, asset->size);
    // An entry that fails to decompress counts as absent, and the next key gets its turn.
    if (!body) continue;

    AssetResponse response;
    response.key = candidate;
    response.content_type = asset_content_type(candidate, *body);
    if (ends_with_ci(candidate, ".html")) {
      std::string page(body->begin(), body->end());
      std::vector<std::string> style, script;
      // Made only when the page has the placeholder: under CSP a nonce in style-src switches off
      // 'unsafe-inline' there, so adding one regardless would block plain inline styles. One
      // number serves every style placeholder in the page.
      if (page.find(kStyleNoncePlaceholder) != std::string::npos) {
        const std::string n = std::to_string(nonce());
        replace_all(page, kStyleNoncePlaceholder, n);
        style.push_back("'nonce-" + n + "'");
      }
      if (page.find(kScriptNoncePlaceholder) != std::string::npos) {
        const std::string n = std::to_string(nonce());
        replace_all(page, kScriptNoncePlaceholder, n);
        script.push_back("'nonce-" + n + "'");
      }
      script.insert(script.end(), policy.script_hashes.begin(), policy.script_hashes.end());
      // Looked up by the key that answered, not by the requested path: "/docs" served from
      // "/docs.html" gets the hashes of "/docs.html".
      if (auto it = policy.page_script_hashes.find(candidate);
          it != policy.page_script_hashes.end())
        script.insert(script.end(), it->second.begin(), it->second.end());
      response.csp = complete_policy(policy.csp, style, script);
      response.body.assign(page.begin(), page.end());
    } else {
      response.body = std::move(*body);
    }
    return response;
  }
  return Error{"asset not found"};
}

}  // namespace qv::lib
