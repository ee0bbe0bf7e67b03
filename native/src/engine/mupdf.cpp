#include "engine/mupdf.h"

namespace mu {

void throw_caught(fz_context* ctx) {
  int code = fz_caught(ctx);
  std::string message = fz_caught_message(ctx);
  throw Error(code, std::move(message));
}

namespace {
void quiet(void*, const char*) {}
}  // namespace

Context Context::create() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return Context();
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  return Context(ctx);
}

void Context::reset() {
  if (ctx_) fz_drop_context(std::exchange(ctx_, nullptr));
}

qv::Bytes buffer_bytes(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx, buf, &data);
  return qv::Bytes(data, data + len);
}

}  // namespace mu
