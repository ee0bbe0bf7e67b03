/*
 * Runs an update in two steps that share the offers_ map. check fetches the feed, stores a newer
 * release under a fresh rid and hands that rid out; download_and_install looks the rid up, fetches
 * the package, verifies it and replaces the executable. Results arrive through the done callbacks,
 * some of them before the call returns. The request callbacks capture this, so the Updater must
 * still exist when they run.
 */
#include "updater/updater.h"

#include "updater/install.h"
#include "updater/signature.h"

#include <cstdlib>

namespace qv::updater {

namespace {

constexpr std::size_t kFeedLimit = 1u << 20;
constexpr std::size_t kPackageLimit = std::size_t{1} << 30;

// A variable that is set but empty counts as unset and yields the fallback.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

Json event(std::uint32_t rid, const char* name, Json data = nullptr) {
  Json e = Json::object();
  e["rid"] = rid;
  e["event"] = name;
  // A null payload leaves the "data" key out altogether, as for "Finished". An unknown content
  // length is different: there "data" is an object whose contentLength is null.
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

}  // namespace

UpdaterSettings settings_from_context(const lib::AppContext& context) {
  UpdaterSettings s;
  // Only the first configured endpoint is used; with none configured the endpoint is empty.
  s.endpoint = env_or("QVPDF_UPDATER_ENDPOINT", context.updater.endpoints.empty() ? "" : context.updater.endpoints[0]);
  s.pubkey = context.updater.pubkey;
  s.current = context.version;
  s.ca_file = env_or("QVPDF_UPDATER_CA_FILE", "");
  // When the path cannot be found the field stays empty, and download_and_install refuses on that.
  if (auto exe = running_executable()) s.executable = *exe;
  return s;
}

// http_ reads settings_, not the moved-from parameter. This relies on settings_ being declared
// before http_, since members are initialised in declaration order.
Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)), http_(settings_.ca_file) {}

void Updater::check(std::function<void(Result<Json>)> done) {
  const std::string url = feed_url(settings_.endpoint, settings_.target, settings_.current.text());
  http_.get(url, kFeedLimit, {}, [this, done = std::move(done)](Result<HttpAnswer> answer) {
    if (!answer) return done(Error{answer.error()});
    const std::string body(answer->body.begin(), answer->body.end());
    auto release = read_feed_answer(answer->status, body, settings_.current);
    if (!release) return done(Error{release.error()});
    // A successful answer without a release means nothing newer, reported as JSON null rather than
    // an error.
    if (!*release) return done(Json());
    // Each offer gets its own number, 1, then 2, and earlier offers stay in the map, so an older
    // rid still works after another check.
    const std::uint32_t rid = next_rid_++;
    Json offer = Json::object();
    offer["rid"] = rid;
    offer["currentVersion"] = settings_.current.text();
    offer["version"] = (*release)->version;
    offer["date"] = (*release)->date;
    offer["body"] = (*release)->notes;
    // The move comes last because the fields above are copied out of the release.
    offers_[rid] = std::move(**release);
    done(std::move(offer));
  });
}

void Updater::download_and_install(std::uint32_t rid, std::function<void(Json)> progress,
                                   std::function<void(Status)> done) {
  auto it = offers_.find(rid);
  if (it == offers_.end()) return done(Error{"no such update: " + std::to_string(rid)});
  // One install at a time, whichever rid is asked for.
  if (installing_) return done(Error{"an update is being installed already"});
  if (settings_.executable.empty()) return done(Error{"cannot find the running program"});
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return done(Error{key.error()});
  // Set only after the refusals above, so none of them can leave the flag stuck.
  installing_ = true;
  const Release release = it->second;
  // Three callbacks report progress, so they share one function object instead of each holding a
  // copy.
  auto report = std::make_shared<std::function<void(Json)>>(std::move(progress));
  DownloadProgress hooks;
  hooks.started = [report, rid](std::optional<std::uint64_t> length) {
    (*report)(event(rid, "Started", Json{{"contentLength", length ? Json(*length) : Json()}}));
  };
  hooks.chunk = [report, rid](std::size_t n) { (*report)(event(rid, "Progress", Json{{"chunkLength", n}})); };
  http_.get(release.url, kPackageLimit, std::move(hooks),
            [this, rid, release, key = *key, report, done = std::move(done)](Result<HttpAnswer> answer) {
              // Cleared before any outcome is handled, so a failed download, status or signature
              // leaves the updater ready for another try.
              installing_ = false;
              if (!answer) return done(Error{answer.error()});
              if (answer->status != 200)
                return done(Error{"the package download answered HTTP " + std::to_string(answer->status)});
              (*report)(event(rid, "Finished"));
              // Nothing is written before the signature holds.
              if (Status verified = verify_package(key, release.signature, answer->body); !verified)
                return done(verified);
              // The bytes installed are the same in-memory buffer that was just verified.
              done(replace_executable(settings_.executable, answer->body));
            });
}

}  // namespace qv::updater
