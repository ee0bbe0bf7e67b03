// Requests whose headers claim more than they carry, and requests that run
// out of memory. This suite replaces the global allocator to watch the
// largest single allocation and to fail the ones above a limit.
#include "support/bridge_harness.h"

#include "lib/bridge/wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// The replaced allocator pairs malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// The replaced operator new reports to the two atomics here: one keeps the largest size asked for
// since the last reset, the other makes bigger requests throw std::bad_alloc. A MemoryLimit sets
// both for a scope. Inside it the tests feed bodies to read_request_body or commands to a Bridge
// and compare the error text. Large inputs are built before the guard, so that the limit falls on
// the code under test and not on the setup.
std::atomic<std::size_t> largest{0};
// 1 TiB, in effect no limit: outside a MemoryLimit new behaves as usual.
std::atomic<std::size_t> limit{std::size_t(1) << 40};

}  // namespace

void* operator new(std::size_t n) {
  // The size is recorded before the limit is checked, so a refused request counts too. A failed
  // exchange reloads seen, so with 10 and 30 racing the result is 30.
  std::size_t seen = largest.load();
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
  if (n > limit.load()) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace qv;
using namespace qv::lib;

namespace {

// Allocations above `bytes` fail while it lives; largest is counted afresh.
struct MemoryLimit {
  explicit MemoryLimit(std::size_t bytes) {
    largest = 0;
    limit = bytes;
  }
  // Puts back the default, not the previous limit, so guards must not be nested.
  ~MemoryLimit() { limit = std::size_t(1) << 40; }
};

ReadSome reader(const Bytes& data) {
  // The offset is shared, so copies of the callable go on from the same place. The bytes are held
  // by reference and must outlive it.
  auto at = std::make_shared<std::size_t>(0);
  return [&data, at](std::uint8_t* dst, std::size_t n) -> long long {
    const std::size_t k = std::min(n, data.size() - *at);
    std::memcpy(dst, data.data() + *at, k);
    *at += k;
    return static_cast<long long>(k);
  };
}

// Little-endian words and text, one after another.
void append(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// Each part's type picks its append: frame_of(2u, "{}") gives 02 00 00 00 7B 7D.
template <typename... Parts>
Bytes frame_of(Parts... parts) {
  Bytes out;
  (append(out, parts), ...);
  return out;
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(RequestMemory, ClaimedLengthsCostOnlyWhatArrives) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* error;
  };
  const Case cases[] = {
      {"json length", frame_of(0xFFFFFFF0u, R"({"path":"/a.pdf"})"), "bridge request arguments are larger than 32 MiB"},
      {"blob length", frame_of(2u, "{}", 1u, 0xFFFFFFF0u, "0123456789"), "bridge request frame is truncated"},
      {"blob count", frame_of(2u, "{}", 0xFFFFFFFFu, 5u, 5u), "bridge request frame is truncated"},
  };
  for (const auto& [name, frame, error] : cases) {
    // A guard for each case starts the peak at zero again.
    MemoryLimit guard(512 * kMiB);
    auto body = read_request_body(kFrameContentType, reader(frame));
    ASSERT_FALSE(body.ok()) << name;
    EXPECT_EQ(body.error(), error) << name;
    EXPECT_LT(largest.load(), 4 * kMiB) << name;
  }
}

TEST(RequestMemory, ABodyThatDoesNotFitAnswersAnError) {
  const std::string json = R"({"v":")" + std::string(8 * kMiB, 'x') + R"("})";
  const Bytes plain(json.begin(), json.end());
  const Bytes frame = encode_frame(json, {});
  MemoryLimit guard(2 * kMiB);
  for (auto [type, data] : {std::pair{std::string_view("application/json"), &plain},
                            std::pair{kFrameContentType, &frame}}) {
    auto body = read_request_body(type, reader(*data));
    ASSERT_FALSE(body.ok()) << type;
    EXPECT_EQ(body.error(), "not enough memory to read the bridge request") << type;
  }
}

TEST(RequestMemory, ACommandThatRunsOutOfMemoryAnswersAnError) {
  test::Bridge bridge(
      [](CommandTable& t) {
        for (auto [name, lane] : {std::pair{"t_main", Lane::Main}, std::pair{"t_worker", Lane::Worker}})
          t.add(name, lane, [](Call&) {
            // 64 GiB is far over the 256 MiB limit, so the allocation throws before any element is
            // written.
            std::vector<std::uint8_t> huge(std::size_t(64) << 30);
            return json_reply(huge.size());
          });
        t.add("t_small", Lane::Main, [](Call&) { return json_reply(1); });
      },
      false);
  MemoryLimit guard(256 * kMiB);
  EXPECT_EQ(test::error_of(bridge.call("t_main", "{}")), "not enough memory for command `t_main`");
  EXPECT_EQ(test::error_of(bridge.call("t_worker", "{}")), "not enough memory for command `t_worker`");
  // The same bridge must still answer after both failures.
  EXPECT_EQ(test::json_of(bridge.call("t_small", "{}")), "1");
}

}  // namespace
