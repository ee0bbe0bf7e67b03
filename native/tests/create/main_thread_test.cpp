// The main-thread hand-off: the worker gets the one result, or a clear text
// when the main thread's work drops it unanswered.
#include "create/main_thread.h"

#include "support/bridge_harness.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

using namespace qv;

namespace {

// Posts to the default main context, as the dispatcher does.
void post_to_default(std::function<void()> f) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs the hand-off on a worker while this thread serves the main context.
Result<int> hand_off(std::function<void(create::Done<int>)> work) {
  std::optional<Result<int>> result;
  std::thread worker([&] { result.emplace(create::run_on_main_thread<int>(post_to_default, "sums", work)); });
  EXPECT_TRUE(test::spin_until([&] { return result.has_value(); }));
  worker.join();
  return *result;
}

}  // namespace

TEST(MainThreadHandOff, AnswersTheFirstResultOrSaysTheWorkVanished) {
  const auto main_thread = std::this_thread::get_id();
  EXPECT_EQ(*hand_off([&](create::Done<int> done) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    done(41 + 1);
    done(7);
  }),
            42);
  // Answered later, from the main loop.
  EXPECT_EQ(hand_off([](create::Done<int> done) { post_to_default([done] { done(err("failed later")); }); }).error(),
            "failed later");
  EXPECT_EQ(hand_off([](create::Done<int>) {}).error(), "the sums worker terminated without producing a result");
}
