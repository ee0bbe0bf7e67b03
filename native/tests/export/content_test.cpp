// The content model read from open documents on the engine thread.
#include "engine/engine_thread.h"
#include "export/content.h"
#include "export/export_fixtures.h"

#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace qv;
using namespace qv::exporter;

namespace {

// Runs the extraction as a job, since it needs the EngineThread that only the job's callback
// receives, and gathers the progress reports as text such as "0/0 Converting". Labels pile up over
// successive calls until a test clears them.
struct Engine {
  engine::EngineHandle handle = engine::EngineHandle::start();
  std::vector<std::string> labels;
  // Guards labels while the progress callback appends to it.
  std::mutex mutex;

  engine::DocId open(const Bytes& pdf) { return handle.open_document_bytes(pdf, std::nullopt)->doc_id; }
  Result<DocumentContent> extract(engine::DocId id, const ExportOptions& options, bool cancelled = false) {
    engine::JobControl job;
    // The flag is set before the job is handed over, so a cancelled job is cancelled from the
    // start.
    job.cancel->store(cancelled);
    job.progress = [this](std::uint32_t done, std::uint32_t total, const std::string& label) {
      std::lock_guard lock(mutex);
      labels.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + label);
    };
    return handle.run_job<DocumentContent>(engine::Queue::Interactive, job,
                                           [&](engine::EngineThread& e, const engine::JobControl& j) {
                                             return exporter::extract(e, id, options, j);
                                           });
  }
};

// Two by two pixels of three bytes each make 12 bytes, written as 24 hex digits and closed by ">".
const char* kInlineImage = "BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID 00ff00ff000000ff000000ff> EI";

// Four images are drawn and two are expected: the one 7.9 points wide is too narrow, and the one
// inside the form is not at the top level. The one exactly 8 points wide and the inline one 50
// points wide remain.
TEST(ContentModel, TopLevelImagesOfEightPointsOrMore) {
  test::PageSpec spec = test::text_page("Caption");
  spec.image = true;
  spec.form = std::string("q 50 0 0 50 300 400 cm ") + kInlineImage + " Q";
  spec.content += "\nq 7.9 0 0 50 72 400 cm /Im1 Do Q\nq 8 0 0 50 100 400 cm /Im1 Do Q\n"
                  "q 50 0 0 50 200 400 cm " + std::string(kInlineImage) + " Q\n/Fm1 Do\n";
  Engine e;
  auto id = e.open(test::make_pdf({spec}));
  auto content = e.extract(id, {});
  ASSERT_TRUE(content) << content.error();
  std::vector<const ImageBlock*> images;
  // The pointers lead into content, which must outlive them.
  for (const auto& b : content->pages.at(0).blocks)
    if (auto* i = std::get_if<ImageBlock>(&b)) images.push_back(i);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NEAR(images[0]->x_pts, 100, 0.01);
  // Offsets are measured from the top of the page: on a height of 792 points, an image with its
  // lower edge at 400 and 50 points tall has its top at 792 - 450 = 342.
  EXPECT_NEAR(images[0]->y_pts, 342, 0.01);
  EXPECT_NEAR(images[0]->w_pts, 8, 0.01);
  EXPECT_NEAR(images[0]->h_pts, 50, 0.01);
  EXPECT_EQ(images[0]->px_width, 2u);
  // The second byte of a PNG signature is the letter P.
  EXPECT_EQ(images[0]->png.at(1), 'P');
  EXPECT_NEAR(images[1]->x_pts, 200, 0.01);
  EXPECT_FALSE(images[1]->full_page);
  // The text comes first: its top edge is above the images.
  EXPECT_TRUE(std::holds_alternative<TextBlock>(content->pages[0].blocks[0]));

  ExportOptions no_images;
  // With images left out, the caption is the one block that remains.
  no_images.include_images = false;
  auto bare = e.extract(id, no_images);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pages[0].blocks.size(), 1u);
}

TEST(ContentModel, TitleOutlineHeadingsAndSelection) {
  Engine e;
  auto id = e.open(test::report_pdf());
  auto content = e.extract(id, {});
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(content->title, "Report <2026>");
  EXPECT_EQ(content->body_size, 12.0f);
  ASSERT_EQ(content->outline.size(), 3u);
  EXPECT_EQ(content->outline[1].title, "Details");
  EXPECT_EQ(content->outline[1].depth, 1);
  EXPECT_EQ(content->outline[1].page, 1);
  // An outline entry may have no page, and it is still listed.
  EXPECT_FALSE(content->outline[2].page);
  const auto& first = std::get<TextBlock>(content->pages[0].blocks[0]);
  EXPECT_EQ(first.lines[0].text, "Quarterly Report");
  EXPECT_EQ(first.level, 1);
  EXPECT_EQ(content->pages[0].width_pts, 612.0f);

  // The first extraction has already left its labels, and the check below compares the whole list.
  e.labels.clear();
  ExportOptions none;
  // A list that is set but empty selects no pages, unlike an unset one, which the calls with
  // default options use to get the pages. The body size and the outline are the same as before, so
  // they do not depend on the selection.
  none.pages = std::vector<std::uint16_t>{};
  auto empty = e.extract(id, none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pages.empty());
  EXPECT_EQ(empty->body_size, 12.0f);
  EXPECT_EQ(empty->outline.size(), 3u);
  EXPECT_EQ(e.labels, std::vector<std::string>{"0/0 Converting"});

  // A cancelled job answers with an error and not with the part of the content read so far.
  auto cancelled = e.extract(id, {}, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  auto unknown = e.extract(99, {});
  EXPECT_EQ(unknown.error(), "unknown doc_id 99");
}

}  // namespace
