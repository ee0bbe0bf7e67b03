/*
 * Fetches a URL asynchronously and hands over the whole body in memory. get starts a Job, on_sent
 * checks where the request ended up and reads the status, then read_next and on_read alternate
 * until the stream ends, fails or passes the limit. The Job travels through the callbacks as a raw
 * pointer, and finish ends each of these paths by calling `done` and freeing it.
 */
#include "updater/https_client.h"

#include "updater/feed.h"

#include <libsoup/soup.h>

#include <memory>

namespace qv::updater {

namespace {

constexpr gsize kChunk = 64 * 1024;

// The state of one request, owning a reference to the message and, once the response has arrived,
// to the stream. It holds no pointer to the HttpsClient.
struct Job {
  std::string url;
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  std::size_t limit = 0;
  DownloadProgress progress;
  std::function<void(Result<HttpAnswer>)> done;
  HttpAnswer answer;
  // Set for a 2xx status, so that the body of an error answer is collected without counting as
  // download progress.
  bool reporting = false;

  ~Job() {
    if (stream) g_object_unref(stream);
    if (msg) g_object_unref(msg);
  }
};

// Takes ownership of `raw`, which callers must not touch afterwards; hence they return at once.
// The Job is still alive while `done` runs.
void finish(Job* raw, Result<HttpAnswer> result) {
  std::unique_ptr<Job> job(raw);
  if (job->stream) g_input_stream_close(job->stream, nullptr, nullptr);
  job->done(std::move(result));
}

// Frees `error` once its message has been copied into the text.
std::string failed(const Job& job, GError* error) {
  std::string text = "could not fetch " + job.url + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

void read_next(Job* job);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) return finish(job, Error{failed(*job, error)});
  gsize n = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &n));
  // A zero-length read marks the end of the stream, whereas a null result above is a read error.
  if (n == 0) {
    g_bytes_unref(bytes);
    return finish(job, std::move(job->answer));
  }
  // Checked before appending, so the body never grows past the limit: with a limit of 100 and 90
  // bytes held, a chunk of 20 fails, while one of 10 still fits.
  if (job->answer.body.size() + n > job->limit) {
    g_bytes_unref(bytes);
    return finish(job, Error{"could not fetch " + job->url + ": the answer is too large"});
  }
  job->answer.body.insert(job->answer.body.end(), p, p + n);
  g_bytes_unref(bytes);
  if (job->reporting && job->progress.chunk) job->progress.chunk(n);
  read_next(job);
}

void read_next(Job* job) {
  g_input_stream_read_bytes_async(job->stream, kChunk, G_PRIORITY_DEFAULT, nullptr, on_read, job);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* error = nullptr;
  job->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!job->stream) return finish(job, Error{failed(*job, error)});
  // A redirect may not leave HTTPS.
  char* final_uri = g_uri_to_string(soup_message_get_uri(job->msg));
  // After redirects the message carries the final URI. Testing it here refuses the answer before
  // its body is read.
  const bool https = is_https_url(final_uri);
  g_free(final_uri);
  if (!https) return finish(job, Error{"could not fetch " + job->url + ": redirected away from HTTPS"});
  job->answer.status = soup_message_get_status(job->msg);
  if (job->answer.status >= 200 && job->answer.status < 300) {
    job->reporting = true;
    SoupMessageHeaders* headers = soup_message_get_response_headers(job->msg);
    std::optional<std::uint64_t> length;
    // A chunked answer, for example, announces no length; `started` is then called with nullopt.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
      length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    if (job->progress.started) job->progress.started(length);
  }
  // Other statuses are read too and reach `done` as an answer, not as an error; judging the status
  // is left to the caller.
  read_next(job);
}

}  // namespace

HttpsClient::HttpsClient(const std::string& ca_file) {
  session_ = soup_session_new();
  soup_session_set_timeout(session_, 60);
  if (!ca_file.empty()) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(ca_file.c_str(), &error);
    if (db) {
      soup_session_set_tls_database(session_, db);
      g_object_unref(db);
    } else {
      // A constructor has no result to return, so the failure is kept and get answers each request
      // with it instead of falling back to the system's certificates.
      setup_error_ = std::string("the certificates in ") + ca_file + " cannot be read: " + error->message;
      g_error_free(error);
    }
  }
}

HttpsClient::~HttpsClient() {
  if (session_) {
    soup_session_abort(session_);
    g_object_unref(session_);
  }
}

// The refusals below call `done` before get returns; once the request is sent, it is called later
// from the main loop.
void HttpsClient::get(const std::string& url, std::size_t limit, DownloadProgress progress,
                      std::function<void(Result<HttpAnswer>)> done) {
  if (!setup_error_.empty()) return done(Error{setup_error_});
  if (!is_https_url(url)) return done(Error{"could not fetch " + url + ": only HTTPS is allowed"});
  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, url.c_str());
  if (!msg) return done(Error{"could not fetch " + url + ": not a valid URL"});
  // The values follow the order of Job's fields. The Job takes over the reference to `msg`.
  auto* job = new Job{url, msg, nullptr, limit, std::move(progress), std::move(done), {}, false};
  soup_session_send_async(session_, msg, G_PRIORITY_DEFAULT, nullptr, on_sent, job);
}

}  // namespace qv::updater
