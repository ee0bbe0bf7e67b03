// Page workers: batches drawn on threads of their own, each with its own copy
// of the document. The same pixels as the engine thread draws, from every
// kind of open document; a cancel that reaches every worker; copies and pages
// in flight bounded by the workers, not the pages.
#include "engine/documents.h"
#include "engine/engine.h"
#include "engine/page_workers.h"
#include "engine/render_budget.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <optional>
#include <stdexcept>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using engine::EngineHandle;

namespace page_workers_test {

// Pages of different kinds: text, an image with soft transparency, a turned
// page, a crop box, a form XObject, more fonts and an annotation.
std::vector<test::PageSpec> mixed_pages(const std::string& tag) {
  std::vector<test::PageSpec> pages;
  pages.push_back(test::text_page(tag + " plain text page"));
  test::PageSpec image;
  image.image = true;
  image.content = "q 300 0 0 200 100 400 cm /Im1 Do Q q /GS50 gs 0 0 1 rg 50 50 400 300 re f Q";
  pages.push_back(image);
  test::PageSpec turned = test::text_page(tag + " turned", 612, 792);
  turned.rotate = 90;
  pages.push_back(turned);
  test::PageSpec cropped = test::text_page(tag + " cropped");
  cropped.crop = test::Box{50, 100, 450, 700};
  pages.push_back(cropped);
  test::PageSpec form;
  form.form = "BT /F1 30 Tf 80 500 Td (" + tag + " in a form) Tj ET";
  form.content = "q 0.8 0 0 0.8 40 40 cm /Fm1 Do Q";
  pages.push_back(form);
  test::PageSpec fonts;
  fonts.more_fonts = true;
  fonts.content = "BT /F2 20 Tf 72 700 Td (Times) Tj /F3 20 Tf 0 -30 Td (Courier) Tj /F4 20 Tf 0 -30 Td (Bold) Tj "
                  "/T3 40 Tf 0 -60 Td (abc) Tj ET";
  pages.push_back(fonts);
  test::PageSpec noted = test::text_page(tag + " with a square");
  noted.annots.push_back("<< /Type /Annot /Subtype /Square /Rect [100 100 300 250] /C [1 0 0] /IC [0 1 0] /F 4 >>");
  pages.push_back(noted);
  return pages;
}

// The batch's PNGs are the engine thread's own, byte for byte; a page past
// the end answers the engine's own error.
void expect_same_as_engine(EngineHandle& engine, engine::DocId id, std::size_t pages) {
  std::vector<engine::PageWidth> asked;
  for (std::uint16_t p = 0; p < pages; ++p) asked.push_back({p, std::uint32_t(300 + 97 * p)});
  asked.push_back({std::uint16_t(pages), 400});
  auto batch = engine.render_pages(id, asked);
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << asked[i].page << " at " << asked[i].width_px);
    auto single = engine.render_page(id, asked[i].page, asked[i].width_px);
    ASSERT_EQ((*batch)[i].ok(), single.ok()) << ((*batch)[i].ok() ? single.error() : (*batch)[i].error());
    if (single.ok())
      EXPECT_TRUE(*(*batch)[i] == *single);
    else
      EXPECT_EQ((*batch)[i].error(), single.error());
  }
}

// Seven pages of different widths, each with a square of its own, under
// two /Pages nodes; with `odd`, the second node lists two of its pages in an
// array among its kids, a tree the engine rebuilds and MuPDF's own lookup
// does not read.
Bytes two_level_tree(bool odd) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 7 >>",
                                   "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 7 0 R 8 0 R] /Count 4 >>",
                                   std::string("<< /Type /Pages /Parent 2 0 R /Kids ") +
                                       (odd ? "[9 0 R [10 0 R 11 0 R]]" : "[9 0 R 10 0 R 11 0 R]") + " /Count 3 >>"};
  for (int k = 0; k < 7; ++k)
    objs.push_back("<< /Type /Page /Parent " + std::string(k < 4 ? "3" : "4") + " 0 R /MediaBox [0 0 " +
                   std::to_string(200 + 50 * k) + " 300] /Contents " + std::to_string(12 + k) + " 0 R >>");
  for (int k = 0; k < 7; ++k) {
    const std::string at = std::to_string(10 + 20 * k);
    objs.push_back(test::stream_object("", "0 0 1 rg " + at + " " + at + " 40 40 re f"));
  }
  return test::raw_pdf(objs, "/Root 1 0 R");
}

TEST(PageWorkers, BatchRendersDrawTheEngineThreadsPixelsForEveryKindOfOpenDocument) {
  test::TempDir dir;
  const Bytes plain = test::make_pdf(mixed_pages("Plain"));
  test::WriteSpec locked;
  locked.encrypt = test::Encrypt::Aes256;
  locked.user_password = "s3cret";
  locked.owner_password = "owner";
  const Bytes encrypted = test::make_pdf(mixed_pages("Locked"), locked);
  const Bytes other = test::make_pdf({test::text_page("Replaced on disk")});

  struct Case {
    const char* name;
    std::function<Result<engine::DocInfo>(EngineHandle&)> open;
  };
  const std::vector<Case> cases = {
      {"read from its file", [&](EngineHandle& e) {
         test::write_file(dir.file("a.pdf"), plain);
         return e.open(dir.file("a.pdf"), std::nullopt);
       }},
      {"read from its file, then replaced on disk", [&](EngineHandle& e) {
         test::write_file(dir.file("b.pdf"), plain);
         auto info = e.open(dir.file("b.pdf"), std::nullopt);
         // A new file under the name: the document still reads the one it opened.
         test::write_file(dir.file("b2.pdf"), other);
         std::filesystem::rename(dir.file("b2.pdf"), dir.file("b.pdf"));
         return info;
       }},
      {"from bytes", [&](EngineHandle& e) { return e.open_document_bytes(plain, std::nullopt); }},
      {"encrypted, opened with its password", [&](EngineHandle& e) {
         test::write_file(dir.file("c.pdf"), encrypted);
         return e.open(dir.file("c.pdf"), std::string("s3cret"));
       }},
      {"reloaded with other bytes", [&](EngineHandle& e) -> Result<engine::DocInfo> {
         auto info = e.open_document_bytes(other, std::nullopt);
         if (!info) return info;
         return e.reload(info->doc_id, plain);
       }},
      // A tree kept as the file has it, and one the copies must rebuild as the engine did.
      {"a page tree of two levels, kept as filed", [&](EngineHandle& e) {
         test::write_file(dir.file("d.pdf"), two_level_tree(false));
         return e.open(dir.file("d.pdf"), std::nullopt);
       }},
      {"a page tree the engine rebuilds", [&](EngineHandle& e) {
         return e.open_document_bytes(two_level_tree(true), std::nullopt);
       }},
      {"reloaded from a kept tree to a rebuilt one", [&](EngineHandle& e) -> Result<engine::DocInfo> {
         auto info = e.open_document_bytes(two_level_tree(false), std::nullopt);
         if (!info) return info;
         if (auto drawn = e.render_pages(info->doc_id, {{5, 100}, {6, 100}}); !drawn) return Error{drawn.error()};
         return e.reload(info->doc_id, two_level_tree(true));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHandle engine = EngineHandle::start();
    auto info = c.open(engine);
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ(info->page_count, 7);
    expect_same_as_engine(engine, info->doc_id, info->page_count);
  }
}

// Copies a batch leaves are taken up by the next batch of the same document
// only: after a reload, a close and a new open, or a batch of another
// document, every batch still draws what the engine shows now.
TEST(PageWorkers, CopiesKeptBetweenBatchesShowTheDocumentAsItIsNow) {
  test::TempDir dir;
  const Bytes first = test::make_pdf(mixed_pages("First"));
  const Bytes second = test::make_pdf(mixed_pages("Second"));
  test::write_file(dir.file("a.pdf"), first);
  EngineHandle engine = EngineHandle::start();
  auto a = engine.open(dir.file("a.pdf"), std::nullopt);
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = engine.open_document_bytes(second, std::nullopt);
  ASSERT_TRUE(b.ok()) << b.error();
  auto page_one = [&](engine::DocId id) {
    auto r = engine.render_pages(id, {{0, 300}});
    EXPECT_TRUE(r.ok() && (*r)[0].ok());
    return r.ok() && (*r)[0].ok() ? *(*r)[0] : Bytes{};
  };
  const Bytes a_before = page_one(a->doc_id);

  struct Step {
    const char* name;
    std::function<engine::DocId()> act;  // answers the document to draw next
  };
  engine::DocId reopened = 0;
  const std::vector<Step> steps = {
      {"the same document again", [&] { return a->doc_id; }},
      {"another document between", [&] { return b->doc_id; }},
      {"the first one after it", [&] { return a->doc_id; }},
      {"reloaded with other bytes", [&] {
         EXPECT_TRUE(engine.reload(a->doc_id, second).ok());
         return a->doc_id;
       }},
      {"reloaded back", [&] {
         EXPECT_TRUE(engine.reload(a->doc_id, first).ok());
         return a->doc_id;
       }},
      {"closed, its file changed and opened again", [&] {
         EXPECT_TRUE(engine.close(a->doc_id).ok());
         test::write_file(dir.file("a.pdf"), second);
         auto again = engine.open(dir.file("a.pdf"), std::nullopt);
         EXPECT_TRUE(again.ok());
         reopened = again.ok() ? again->doc_id : 0;
         return reopened;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const engine::DocId id = step.act();
    expect_same_as_engine(engine, id, 7);
  }
  // The content changed where it should have: the first page reads "Second" now.
  EXPECT_FALSE(page_one(reopened) == a_before);
  EXPECT_TRUE(page_one(reopened) == page_one(b->doc_id));
}

TEST(PageWorkers, ABatchOfAClosedDocumentAnswersItsId) {
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(test::make_pdf({test::text_page("x")}), std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(engine.close(info->doc_id).ok());
  auto batch = engine.render_pages(info->doc_id, {{0, 100}});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error(), "unknown doc_id " + std::to_string(info->doc_id));
}

// A document of n text pages in memory, as a source.
engine::DocSource pages_source(int n) {
  std::vector<test::PageSpec> pages;
  for (int i = 0; i < n; ++i) pages.push_back(test::text_page("Page " + std::to_string(i + 1)));
  return engine::DocSource::of_bytes(std::make_shared<const Bytes>(test::make_pdf(pages)));
}

// Items that wait until `workers` of them are under way at once, so every
// worker holds one when the test acts.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned inside = 0, most = 0, started = 0;
  bool open = false;
  std::set<pdf_document*> copies;

  void enter(pdf_document* copy) {
    std::unique_lock lock(mutex);
    ++started;
    copies.insert(copy);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --inside;
  }
  void wait_for(unsigned n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The answer of a batch started with start_batch, once it comes.
struct BatchAnswer {
  std::mutex mutex;
  std::condition_variable came;
  std::optional<Status> status;

  std::function<void(Status)> done() {
    return [this](Status s) {
      std::lock_guard lock(mutex);
      status = std::move(s);
      came.notify_all();
    };
  }
  Status wait() {
    std::unique_lock lock(mutex);
    came.wait(lock, [&] { return status.has_value(); });
    return *status;
  }
};

TEST(PageWorkers, ACancelReachesEveryWorkerAndNoItemStartsAfterIt) {
  const unsigned workers = 4;
  Gate gate;
  engine::BatchControl control;
  control.workers = workers;
  control.cancel = std::make_shared<std::atomic<bool>>(false);
  BatchAnswer answer;
  engine::start_batch(
      pages_source(8), 100,
      [&](engine::DocCopy& copy, std::size_t) -> Status {
        gate.enter(copy.doc());
        return ok_status();
      },
      answer.done(), control);
  gate.wait_for(workers);
  control.cancel->store(true);
  gate.release();
  const Status s = answer.wait();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cancelled");
  // Every worker was stopped with the item it held: none took another.
  EXPECT_EQ(gate.started, workers);
  EXPECT_EQ(gate.copies.size(), workers);
}

// A batch started by a thread running a job (an export, a print run) runs
// under that job's budget on every worker: the job's cancel, with no cancel
// of the batch's own, stops the drawings under way and every later item.
TEST(PageWorkers, EveryWorkerCarriesTheBudgetOfTheJobThatStartedTheBatch) {
  const unsigned workers = 3;
  Gate gate;
  engine::BatchControl control;
  control.workers = workers;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  BatchAnswer answer;
  std::mutex drawn_mutex;
  std::vector<std::string> drawn;  // each drawing's answer
  {
    engine::JobBudget job(cancel, engine::job_memory(0));
    engine::start_batch(
        pages_source(8), 100,
        [&](engine::DocCopy& copy, std::size_t item) -> Status {
          gate.enter(copy.doc());
          auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), std::uint16_t(item % 8), 300, false);
          std::lock_guard lock(drawn_mutex);
          drawn.push_back(image ? "drawn" : image.error());
          return ok_status();
        },
        answer.done(), control);
  }
  gate.wait_for(workers);
  cancel->store(true);
  gate.release();
  const Status s = answer.wait();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cancelled");
  EXPECT_EQ(gate.started, workers);
  ASSERT_EQ(drawn.size(), workers);
  for (const std::string& d : drawn) EXPECT_NE(d, "drawn") << "a worker drew on past its job's cancel";

  // Without a job the same batch draws every page.
  std::atomic<int> pages{0};
  Status whole = engine::run_batch(pages_source(8), 8, [&](engine::DocCopy& copy, std::size_t item) -> Status {
    auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), std::uint16_t(item), 300, false);
    if (!image) return Error{image.error()};
    ++pages;
    return ok_status();
  });
  EXPECT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(pages.load(), 8);
}

TEST(PageWorkers, CopiesAndItemsInFlightAreBoundedByTheWorkersNotThePages) {
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    std::mutex mutex;
    unsigned inside = 0, most = 0;
    std::set<pdf_document*> copies;
    std::vector<int> seen(40, 0);
    engine::BatchControl control;
    control.workers = workers;
    std::vector<std::size_t> started;
    control.started = [&](std::size_t item) { started.push_back(item); };
    Status s = engine::run_batch(
        pages_source(40), 40,
        [&](engine::DocCopy& copy, std::size_t item) -> Status {
          {
            std::lock_guard lock(mutex);
            copies.insert(copy.doc());
            most = std::max(most, ++inside);
            ++seen[item];
          }
          // Real work on the worker's own copy: the page drawn.
          auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), std::uint16_t(item), 200, false);
          std::lock_guard lock(mutex);
          --inside;
          return image.ok() ? ok_status() : Status(Error{image.error()});
        },
        control);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(seen, std::vector<int>(40, 1)) << "every item once";
    EXPECT_LE(most, workers);
    EXPECT_LE(copies.size(), workers) << "one copy a worker, kept for all its pages";
    std::vector<std::size_t> in_order(40);
    for (std::size_t i = 0; i < 40; ++i) in_order[i] = i;
    EXPECT_EQ(started, in_order) << "the started hook runs in item order";
  }
}

TEST(PageWorkers, TheLowestFailingItemIsAnsweredAndNothingStartsAfterAFailure) {
  std::mutex mutex;
  std::vector<std::size_t> ran;
  engine::BatchControl control;
  control.workers = 1;
  Status s = engine::run_batch(
      pages_source(2), 10,
      [&](engine::DocCopy&, std::size_t item) -> Status {
        {
          std::lock_guard lock(mutex);
          ran.push_back(item);
        }
        if (item == 3) return Error{"item 3 failed"};
        if (item == 6) throw std::runtime_error("item 6 threw");
        return ok_status();
      },
      control);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "item 3 failed");
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));

  // With many workers the answer is still the lowest item that failed.
  for (int round = 0; round < 5; ++round) {
    control.workers = 4;
    Status many = engine::run_batch(
        pages_source(2), 40,
        [&](engine::DocCopy&, std::size_t item) -> Status {
          if (item == 9 || item == 10 || item == 30) return Error{"item " + std::to_string(item) + " failed"};
          return ok_status();
        },
        control);
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error(), "item 9 failed");
  }
}

TEST(PageWorkers, ACopyThatCannotBeOpenedFailsTheBatch) {
  auto source = engine::DocSource::of_bytes(std::make_shared<const Bytes>(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'P', 'D', 'F'}));
  Status s = engine::run_batch(source, 3, [](engine::DocCopy&, std::size_t) { return ok_status(); });
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with(engine::kCopyFailed)) << s.error();
  EXPECT_TRUE(engine::run_batch(source, 0, [](engine::DocCopy&, std::size_t) { return ok_status(); }).ok())
      << "no items: nothing to open";
}

// The nice value of the calling thread.
int own_nice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, id_t(gettid()));
}

TEST(PageWorkers, ABackgroundBatchsWorkersRunNicerAndTheStarterStaysAsItWas) {
  auto source = pages_source(6);
  const int starter = own_nice();
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "interactive");
    std::mutex mutex;
    std::set<int> seen;
    engine::BatchControl control;
    control.background = background;
    control.workers = 3;
    Status s = engine::run_batch(
        source, 6,
        [&](engine::DocCopy&, std::size_t) {
          std::lock_guard lock(mutex);
          seen.insert(own_nice());
          return ok_status();
        },
        control);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(seen, std::set<int>{background ? std::min(19, starter + engine::kBackgroundNice) : starter});
    EXPECT_EQ(own_nice(), starter);
  }
}

// Batches asked one after another by one thread while the first is drawn,
// as the pages panel keeps one ahead: served in the order they came (no item
// of one is taken before every item of the one before it), by the same
// workers, never more of them at once than page_workers().
TEST(PageWorkers, BatchesAskedWhileOthersAreDrawnAreServedInTurnByTheSameWorkers) {
  engine::set_page_workers(3);
  auto source = pages_source(4);
  std::mutex mutex;
  unsigned inside = 0, most = 0, next = 0;
  const std::vector<std::size_t> sizes{12, 9, 6};
  std::vector<std::vector<unsigned>> order(sizes.size());  // when each item was taken
  std::vector<BatchAnswer> answers(sizes.size());
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    engine::BatchControl control;
    control.started = [&, b](std::size_t) {
      std::lock_guard lock(mutex);
      order[b].push_back(next++);
    };
    engine::start_batch(
        source, sizes[b],
        [&](engine::DocCopy& copy, std::size_t item) -> Status {
          {
            std::lock_guard lock(mutex);
            most = std::max(most, ++inside);
          }
          auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), std::uint16_t(item % 4), 300, false);
          std::lock_guard lock(mutex);
          --inside;
          return image.ok() ? ok_status() : Status(Error{image.error()});
        },
        answers[b].done(), control);
  }
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    const Status s = answers[b].wait();
    EXPECT_TRUE(s.ok()) << s.error();
  }
  engine::set_page_workers(0);
  EXPECT_LE(most, 3u);
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    ASSERT_EQ(order[b].size(), sizes[b]);
    if (b > 0)
      EXPECT_LT(*std::max_element(order[b - 1].begin(), order[b - 1].end()),
                *std::min_element(order[b].begin(), order[b].end()))
          << "batch " << b << " was taken from before batch " << b - 1 << " was all taken";
  }
}

// Every worker of the group held by a batch that waits: a batch of another
// thread (an export beside the pages panel) is served at once all the same,
// and a batch of the same thread waiting its turn answers a cancel that
// came meanwhile without running anything.
TEST(PageWorkers, WhileEveryWorkerIsHeldOtherStartersAreServedAndAWaitingBatchCanBeCancelled) {
  engine::set_page_workers(2);
  Gate gate;
  BatchAnswer held;
  engine::start_batch(
      pages_source(2), 2,
      [&](engine::DocCopy& copy, std::size_t) -> Status {
        gate.enter(copy.doc());
        return ok_status();
      },
      held.done());
  gate.wait_for(2);

  engine::BatchControl waiting;
  waiting.cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> waiting_ran{0};
  BatchAnswer queued;
  engine::start_batch(
      pages_source(2), 3,
      [&](engine::DocCopy&, std::size_t) -> Status {
        ++waiting_ran;
        return ok_status();
      },
      queued.done(), waiting);

  std::atomic<int> other_ran{0};
  Status other = Error{"not run"};
  std::thread([&] {
    other = engine::run_batch(pages_source(2), 4, [&](engine::DocCopy&, std::size_t) -> Status {
      ++other_ran;
      return ok_status();
    });
  }).join();
  EXPECT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other_ran.load(), 4);
  EXPECT_EQ(gate.inside, 2u) << "the held batch is still held";

  waiting.cancel->store(true);
  gate.release();
  EXPECT_TRUE(held.wait().ok());
  const Status cancelled = queued.wait();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(waiting_ran.load(), 0);
  engine::set_page_workers(0);
}

TEST(PageWorkers, TheWorkerCountComesFromTheMachineWithinTheCap) {
  engine::set_page_workers(0);
  const unsigned machine = engine::page_workers();
  EXPECT_GE(machine, 1u);
  EXPECT_LE(machine, engine::kMaxPageWorkers);
  engine::set_page_workers(1000);
  EXPECT_EQ(engine::page_workers(), engine::kMaxPageWorkers);
  engine::set_page_workers(2);
  EXPECT_EQ(engine::page_workers(), 2u);
  engine::set_page_workers(0);
  EXPECT_EQ(engine::page_workers(), machine);
}

}  // namespace page_workers_test
