// The gateway to MuPDF: contexts cloned for threads that work at once on
// real documents, C++ exceptions crossing back through MuPDF, and the file
// reader documents opened from a path read through.
#include "engine/mupdf.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

// What one pass over a document gives: every page drawn in RGB, and the
// page count of the document written out and parsed again.
struct Pass {
  std::vector<Bytes> pixels;
  int reread_pages = 0;
  bool operator==(const Pass&) const = default;
};

Pass pass_over(fz_context* ctx, const Bytes& pdf) {
  Pass out;
  mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  int n = mu::call(ctx, [&] { return pdf_count_pages(ctx, d); });
  for (int i = 0; i < n; ++i) {
    mu::Page page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, d, i); }));
    pdf_page* p = page.get();
    mu::Pixmap pix(ctx, mu::call(ctx, [&] {
                     return fz_new_pixmap_from_page(ctx, &p->super, fz_scale(0.5f, 0.5f),
                                                    fz_device_rgb(ctx), 0);
                   }));
    out.pixels.emplace_back(pix->samples, pix->samples + std::size_t(pix->stride) * pix->h);
  }
  Bytes written = mu::write_pdf(ctx, d, pdf_default_write_options, pdf.size());
  mu::Document again = mu::open_pdf_memory(ctx, written.data(), written.size());
  pdf_document* a = again.get();
  out.reread_pages = mu::call(ctx, [&] { return pdf_count_pages(ctx, a); });
  return out;
}

// Pages that load fonts (standard, embedded, Type 3), decode an image and
// fill the glyph cache: what the contexts share.
Bytes busy_document() {
  std::vector<test::PageSpec> pages;
  for (int i = 0; i < 4; ++i) {
    test::PageSpec p;
    p.more_fonts = true;
    p.image = true;
    p.content = "BT /F1 18 Tf 72 700 Td (Page " + std::to_string(i) + " Helvetica) Tj ET\n"
                "BT /F2 14 Tf 72 660 Td (Times Roman text) Tj /F3 12 Tf 0 -20 Td (Courier) Tj "
                "/F4 12 Tf 0 -20 Td (Embedded bold) Tj /T3 20 Tf 0 -30 Td (abcabc) Tj ET\n"
                "q 200 0 0 100 72 400 cm /Im1 Do Q\n";
    pages.push_back(p);
  }
  return test::make_pdf(pages);
}

TEST(Gateway, ClonedContextsWorkAtOnceOnRealDocuments) {
  const Bytes pdf = busy_document();
  mu::Context main = mu::Context::clone_for_thread();
  ASSERT_TRUE(main);
  const Pass expected = pass_over(main.get(), pdf);
  ASSERT_EQ(expected.pixels.size(), 4u);
  ASSERT_EQ(expected.reread_pages, 4);

  constexpr int kThreads = 6, kRounds = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<fz_context*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      mu::Context ctx = mu::Context::clone_for_thread();
      seen[std::size_t(t)] = ctx.get();
      if (!ctx) {
        failures[std::size_t(t)] = "no context";
        return;
      }
      try {
        for (int round = 0; round < kRounds; ++round)
          if (!(pass_over(ctx.get(), pdf) == expected))
            failures[std::size_t(t)] = "round " + std::to_string(round) + " differs";
      } catch (const mu::Error& e) {
        failures[std::size_t(t)] = e.what();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[std::size_t(t)], "") << "thread " << t;
  std::set<fz_context*> distinct(seen.begin(), seen.end());
  distinct.insert(main.get());
  EXPECT_EQ(distinct.size(), std::size_t(kThreads + 1));
}

// A limit counts back every block freed, whatever its size and however it
// was grown or shrunk, so work far past the limit in total fits while what
// is held at once stays under it; a block past it fails and says so.
TEST(Gateway, AnAllocationLimitCountsBackWhatIsFreed) {
  mu::Context context = mu::Context::clone_for_thread();
  ASSERT_TRUE(context);
  fz_context* ctx = context.get();
  constexpr std::size_t kLimit = std::size_t(4) << 20;
  mu::AllocationLimit limit(kLimit);
  for (int round = 0; round < 200; ++round) {
    // Small blocks (kept for reuse), one large, and reallocations across
    // the sizes; 200 rounds hold about 40 times the limit in total.
    std::vector<void*> small;
    for (std::size_t i = 0; i < 2000; ++i) small.push_back(fz_malloc_no_throw(ctx, 1 + i % 300));
    void* large = fz_malloc_no_throw(ctx, 512 * 1024);
    auto* grown = static_cast<unsigned char*>(fz_malloc_no_throw(ctx, 10));
    ASSERT_TRUE(large && grown) << "round " << round;
    for (void* p : small) ASSERT_TRUE(p) << "round " << round;
    std::memcpy(grown, "0123456789", 10);
    for (std::size_t size : {40u, 250u, 70000u, 300000u, 20u, 5u, 600u}) {
      grown = static_cast<unsigned char*>(fz_realloc_no_throw(ctx, grown, size));
      ASSERT_TRUE(grown) << "round " << round << ", " << size << " bytes";
      ASSERT_EQ(std::memcmp(grown, "01234", 5), 0) << "round " << round << ", " << size << " bytes";
    }
    for (void* p : small) fz_free(ctx, p);
    fz_free(ctx, large);
    fz_free(ctx, grown);
  }
  EXPECT_FALSE(limit.reached());
  void* past = fz_malloc_no_throw(ctx, kLimit + 1);
  EXPECT_EQ(past, nullptr);
  EXPECT_TRUE(limit.reached());
  fz_free(ctx, past);
}

// An output whose writes run `thrower` inside mu::guard, as every callback does.
struct Thrower {
  void (*thrower)();
};

void guarded_write(fz_context* ctx, void* state, const void*, size_t) {
  auto* t = static_cast<Thrower*>(state);
  mu::guard(ctx, [&] { t->thrower(); });
}

TEST(Gateway, CallbackExceptionsComeBackAsMuPdfErrors) {
  struct Case {
    const char* name;
    void (*thrower)();
    int code;
    std::string message;
  } cases[] = {
      {"memory", [] { throw std::bad_alloc(); }, FZ_ERROR_MEMORY, "out of memory"},
      {"library error keeps its code",
       [] { throw mu::Error(FZ_ERROR_SYNTAX, "bad token"); }, FZ_ERROR_SYNTAX, "bad token"},
      {"standard exception", [] { throw std::runtime_error("boom"); }, FZ_ERROR_GENERIC, "boom"},
      {"anything else", [] { throw 5; }, FZ_ERROR_GENERIC, "unknown failure"},
  };
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thrower state{c.thrower};
    mu::Output out(ctx, mu::call(ctx, [&] {
                     return fz_new_output(ctx, 0, &state, guarded_write, nullptr, nullptr);
                   }));
    fz_output* o = out.get();
    try {
      mu::call(ctx, [&] { fz_write_string(ctx, o, "x"); });
      ADD_FAILURE() << "no error";
    } catch (const mu::Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The context is still good for more work.
  const Bytes pdf = test::make_pdf({test::text_page("after")});
  mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  EXPECT_EQ(mu::call(ctx, [&] { return pdf_count_pages(ctx, doc.get()); }), 1);
}

// What a stream answers to one seek and read: where it says it is before
// and after, and the bytes it gave.
struct Step {
  std::int64_t told_before, told_after;
  std::string bytes;
  bool operator==(const Step&) const = default;
};

Step step(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence, std::size_t len) {
  Step s;
  std::string buf(len, '\0');
  char* data = buf.data();
  struct Told {
    std::int64_t before, after;
    std::size_t got;
  };
  Told t = mu::call(ctx, [&] {
    fz_seek(ctx, stm, offset, whence);
    Told out;
    out.before = fz_tell(ctx, stm);
    out.got = fz_read(ctx, stm, reinterpret_cast<unsigned char*>(data), len);
    out.after = fz_tell(ctx, stm);
    return out;
  });
  s.told_before = t.before;
  s.told_after = t.after;
  buf.resize(t.got);
  s.bytes = std::move(buf);
  return s;
}

TEST(Gateway, TheFileReaderReadsWhatTheFileHoldsWhereverItSeeks) {
  // 100 kB of bytes that differ from place to place, several reader buffers long.
  std::mt19937 random(7);
  Bytes file(100 * 1024);
  for (auto& b : file) b = std::uint8_t(random());
  test::TempDir dir;
  test::write_file(dir.file("f.bin"), file);
  int fd = ::open(dir.file("f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  mu::Stream reader = mu::open_file_reader(ctx, fd);
  // MuPDF's own file stream over the same file is what the reader must match.
  const std::string path = dir.file("f.bin");
  mu::Stream plain(ctx, mu::call(ctx, [&] { return fz_open_file(ctx, path.c_str()); }));

  struct Case {
    const char* name;
    std::int64_t offset;
    int whence;
    std::size_t len;
  };
  std::vector<Case> cases = {
      {"start", 0, SEEK_SET, 100},
      {"a little ahead, inside what was read", 300, SEEK_SET, 50},
      {"back, inside what was read", 10, SEEK_SET, 50},
      {"across the end of what was read", 16000, SEEK_SET, 1000},
      {"far ahead", 70000, SEEK_SET, 20},
      {"back before what was read", 5, SEEK_SET, 20},
      {"from here", 4000, SEEK_CUR, 10},
      {"from the end", -30, SEEK_END, 100},
      {"at the end", 0, SEEK_END, 10},
      {"past the end", 200000, SEEK_SET, 10},
      {"a long read from the middle", 40000, SEEK_SET, 50000},
  };
  // And a run of short hops back and forth, as an object lookup makes.
  for (int i = 0; i < 200; ++i)
    cases.push_back({"hop", std::int64_t(random() % file.size()), SEEK_SET, std::size_t(1 + random() % 600)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step want = step(ctx, plain.get(), c.offset, c.whence, c.len);
    Step got = step(ctx, reader.get(), c.offset, c.whence, c.len);
    EXPECT_EQ(got.told_before, want.told_before);
    EXPECT_EQ(got.told_after, want.told_after);
    EXPECT_TRUE(got.bytes == want.bytes) << got.bytes.size() << " bytes, want " << want.bytes.size();
  }
  // A seek before the start is an error, and the reader reads on afterwards.
  fz_stream* r = reader.get();
  EXPECT_THROW(mu::call(ctx, [&] { fz_seek(ctx, r, -5, SEEK_SET); }), mu::Error);
  EXPECT_TRUE(step(ctx, r, 1, SEEK_SET, 8) == step(ctx, plain.get(), 1, SEEK_SET, 8));
  reader.reset();
  ::close(fd);
}

}  // namespace
