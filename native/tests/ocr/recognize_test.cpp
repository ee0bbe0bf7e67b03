// Text recognition with real Tesseract on page images the engine renders
// from PDFs the tests make.
#include "ocr/recognize.h"
#include "ocr/scan_pages.h"
#include "support/engine_test.h"
#include "support/run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace qv;

namespace {

constexpr std::uint32_t kA4At300Dpi = 2480;

class Recognize : public test::EngineTest {
 protected:
  Bytes render(const Bytes& pdf, std::uint32_t width) {
    auto png = engine.render_page(open(pdf), 0, width);
    EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error());
    return png.ok() ? *png : Bytes{};
  }
};

std::string all_text(const ocr::Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + "\n";
  return out;
}

// A PNG signature and header chunk announcing width x height, with no pixels.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(std::uint8_t(v >> s));
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  for (int s = 24; s >= 0; s -= 8) png.push_back(std::uint8_t(13u >> s));
  png.insert(png.end(), chunk.begin(), chunk.end());
  std::uint32_t crc = std::uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
  for (int s = 24; s >= 0; s -= 8) png.push_back(std::uint8_t(crc >> s));
  const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  png.insert(png.end(), end.begin(), end.end());
  return png;
}

TEST_F(Recognize, ReadsTheWordsOfARenderedTextPage) {
  const Bytes pdf = test::prose_pdf();
  test::TempDir dir;
  test::write_file(dir.file("prose.pdf"), pdf);
  test::Run own = test::run({"mutool", "draw", "-q", "-F", "txt", "-o", "-", dir.file("prose.pdf")});
  ASSERT_EQ(own.status, 0) << own.out;
  const auto expected = test::words_of(own.out);
  ASSERT_GT(expected.size(), 150u);

  auto lines = ocr::recognize_png(render(pdf, kA4At300Dpi));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_GE(test::word_match(expected, test::words_of(all_text(*lines))), 0.95) << all_text(*lines);

  // One line each, top to bottom, inside the image, starting at the text's
  // left edge; boxes measured from the image's lower-left corner.
  ASSERT_EQ(lines->size(), test::prose_lines().size()) << all_text(*lines);
  float last_y = 2;
  for (const auto& line : *lines) {
    const auto& [x, y, w, h] = line.bbox;
    EXPECT_NEAR(x * test::kA4Width, test::kTextLeft, 2) << line.text;
    EXPECT_GT(w, 0.3f);
    EXPECT_GT(h * test::kA4Height, 7);
    EXPECT_LT(h * test::kA4Height, 16);
    EXPECT_LE(x + w, 1);
    EXPECT_LT(y + h, last_y) << line.text;
    last_y = y;
    EXPECT_GT(line.confidence, 0.8f);
    EXPECT_LE(line.confidence, 1.0f);
    EXPECT_NE(line.text.back(), '\n');
  }
  // The first line's baseline sits at 770 pt above the page's bottom.
  EXPECT_NEAR(lines->front().bbox[1] * test::kA4Height, 770 - 3, 3);
}

TEST_F(Recognize, BlankPageAnswersNoLines) {
  auto lines = ocr::recognize_png(render(test::make_pdf({test::PageSpec{}}), 1000));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_TRUE(lines->empty()) << all_text(*lines);
}

TEST(RecognizeInput, RefusalsNameTheReason) {
  Bytes truncated = png_header_only(100, 100);
  struct Case {
    const char* name;
    Bytes image;
    std::string error;
    bool prefix_only;
  };
  const Case cases[] = {
      {"empty", {}, "cannot run OCR on empty image data", false},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
       "Vision text recognition failed: ", true},
      {"a header without pixels", truncated, "Vision text recognition failed: ", true},
      {"too wide", png_header_only(30000, 10),
       "cannot run OCR on an image of 30000 x 10 pixels: at most 40000000 pixels and 20000 on a side can be "
       "recognised",
       false},
      {"too many pixels", png_header_only(7000, 7000),
       "cannot run OCR on an image of 7000 x 7000 pixels: at most 40000000 pixels and 20000 on a side can be "
       "recognised",
       false},
  };
  for (const Case& c : cases) {
    auto r = ocr::recognize_png(c.image);
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.prefix_only)
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(RecognizeInput, WordsAreAnythingButUnicodeWhiteSpace) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {" \t\r\n", false},
      {"\u00a0\u2003\u3000\u2028", false},
      {"  a  ", true},
      {"\u200b", true},  // zero width space is not White_Space
      {"\u00e9", true},
  };
  for (auto [text, words] : cases) EXPECT_EQ(ocr::has_words(text), words) << text;
}

// Requests started together run at once, each on a thread of its own, up to
// the limit; one beyond it is refused at once, and a slot frees when a
// request ends.
TEST_F(Recognize, RequestsRunOnThreadsOfTheirOwnUpToTheLimit) {
  const Bytes png = render(test::prose_pdf(), 900);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::thread::id, Result<ocr::Lines>>> answers;
  auto record = [&](Result<ocr::Lines> r) {
    std::lock_guard lock(m);
    answers.emplace_back(std::this_thread::get_id(), std::move(r));
    cv.notify_all();
  };
  for (int i = 0; i < ocr::kMaxRunning + 1; ++i) ocr::recognize_on_own_thread(png, record);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(5), [&] { return answers.size() == std::size_t(ocr::kMaxRunning) + 1; }));
  }
  const auto caller = std::this_thread::get_id();
  ASSERT_EQ(answers.front().first, caller);
  ASSERT_FALSE(answers.front().second.ok());
  EXPECT_EQ(answers.front().second.error(), "cannot run more than 4 OCR requests at once; try again when one has finished");
  std::set<std::thread::id> workers;
  for (std::size_t i = 1; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].second.ok()) << answers[i].second.error();
    EXPECT_EQ(*answers[i].second, *answers[1].second);
    EXPECT_FALSE(answers[i].second->empty());
    workers.insert(answers[i].first);
  }
  EXPECT_EQ(workers.size(), std::size_t(ocr::kMaxRunning));
  EXPECT_EQ(workers.count(caller), 0u);

  answers.clear();
  ocr::recognize_on_own_thread(Bytes{}, record);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(5), [&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0].second.error(), ocr::kEmptyImage);
  EXPECT_NE(answers[0].first, caller);
}

// Tesseract's parallel regions stay on the recognising thread, whichever
// thread recognises and however many came before it: OpenMP keeps the
// workers of a team alive beside the thread that started it, so a team
// would show as threads of the process that outlive the recognition.
TEST_F(Recognize, EachRecognitionStartsNoFurtherThreads) {
  const Bytes png = render(test::prose_pdf(), 900);
  auto threads_now = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = threads_now();
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::size_t> during;  // counted on the worker, after its recognition
    bool recognised = false;
    ocr::recognize_on_own_thread(png, [&](Result<ocr::Lines> r) {
      const std::size_t n = threads_now();
      std::lock_guard lock(m);
      recognised = r.ok() && !r->empty();
      during = n;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(10), [&] { return during.has_value(); }));
    EXPECT_TRUE(recognised) << "round " << round;
    // The worker and nothing more (other threads of the process may end meanwhile).
    EXPECT_LE(*during, before + 1) << "round " << round;
    lock.unlock();
    // The worker is detached: let it end before the next round counts.
    for (int i = 0; i < 12000 && threads_now() > before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
