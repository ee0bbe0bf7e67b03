// engine_bench: drives the engine exactly as the program does, so that its
// rendering, text layout and search can be compared with other tools.
//
//   engine_bench render FILE [options]  pages to PNG (all, or --pages A-B)
//   engine_bench first FILE [options]   open, then the first page to PNG
//   engine_bench layout FILE            text layout of every page
//   engine_bench search FILE WORD       the word searched on every page
//
// Options of render and first: --dpi N | --width PX, --password PW,
// --out DIR (writes page-N.png there), and for render --pages A-B (1-based,
// inclusive) and --threads N (the page workers that draw and encode the
// pages of each batch, as the pages panel asks for them).
#include "engine/engine.h"
#include "engine/page_workers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qv::engine::EngineHandle;

namespace {

// Text layout or search of every page; prints the count and the time taken.
int text_command(bool layout, const std::string& file, const std::string& word) {
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open(file, std::nullopt);
  if (!info) {
    std::printf("%s\n", info.error().c_str());
    return 1;
  }
  std::size_t found = 0;
  for (std::uint16_t i = 0; i < info->page_count; ++i) {
    if (layout) {
      auto t = engine.get_text_layout(info->doc_id, i, 1);
      if (!t) return std::printf("%s\n", t.error().c_str()), 1;
      for (const auto& p : t->paragraphs) found += p.lines.size();
    } else {
      auto hits = engine.search_page(info->doc_id, i, word, {});
      if (!hits) return std::printf("%s\n", hits.error().c_str()), 1;
      found += hits->size();
    }
  }
  std::printf("pages %u, %s %zu\n", unsigned(info->page_count), layout ? "lines" : "hits", found);
  return 0;
}

int usage() {
  std::fputs("usage: engine_bench render FILE [--dpi N | --width PX] [--pages A-B] [--threads N]\n"
             "                           [--password PW] [--out DIR]\n"
             "       engine_bench first FILE [--dpi N | --width PX] [--password PW] [--out DIR]\n"
             "       engine_bench layout FILE\n"
             "       engine_bench search FILE WORD\n",
             stderr);
  return 2;
}

// Width and height from a PNG's IHDR.
bool png_size(const qv::Bytes& png, std::uint32_t& w, std::uint32_t& h) {
  if (png.size() < 24) return false;
  auto be = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
  };
  w = be(16);
  h = be(20);
  return true;
}

bool parse_uint(const char* s, unsigned long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(s, &end, 10);
  return errno == 0 && end && *end == '\0' && *s != '\0' && *s != '-';
}

// "A-B" or "A", 1-based.
bool parse_range(const std::string& s, unsigned long& first, unsigned long& last) {
  std::size_t dash = s.find('-');
  if (dash == std::string::npos) return parse_uint(s.c_str(), first) && (last = first) > 0;
  return parse_uint(s.substr(0, dash).c_str(), first) &&
         parse_uint(s.substr(dash + 1).c_str(), last) && first > 0 && first <= last;
}

struct Options {
  std::string file;
  std::optional<unsigned long> dpi, width;
  std::optional<std::string> password, out_dir;
  unsigned long first = 1, last = 0;  // last 0: to the end
  unsigned long threads = 1;
};

std::optional<Options> parse_options(int argc, char** argv, bool many_pages) {
  Options o;
  o.file = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* v = argv[++i];
    unsigned long n = 0;
    if (a == "--dpi" && parse_uint(v, n) && n > 0) o.dpi = n;
    else if (a == "--width" && parse_uint(v, n) && n > 0) o.width = n;
    else if (a == "--password") o.password = v;
    else if (a == "--out") o.out_dir = v;
    else if (many_pages && a == "--pages" && parse_range(v, o.first, o.last)) continue;
    else if (many_pages && a == "--threads" && parse_uint(v, n) && n > 0 && n <= 256) o.threads = n;
    else return std::nullopt;
  }
  if (o.dpi && o.width) return std::nullopt;
  if (!o.dpi && !o.width) o.dpi = 150;
  return o;
}

// Writes the bytes to DIR/page-N.png; an error text on failure.
std::optional<std::string> write_page(const std::string& dir, unsigned page, const qv::Bytes& png) {
  std::string path = dir + "/page-" + std::to_string(page) + ".png";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (ok) return std::nullopt;
  return "could not write " + path + ": " + std::strerror(errno);
}

// Renders pages [first, last] (0-based): the first page alone with
// render_page, else in batches on `threads` drawing threads; prints one line
// a page, in page order, and the totals.
int render_pages(const Options& o, bool first_only) {
  qv::engine::set_page_workers(unsigned(o.threads));
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open(o.file, o.password);
  if (!info) {
    std::printf("%s\n", info.error().c_str());
    return 1;
  }
  unsigned first = unsigned(o.first - 1);
  unsigned last = first_only ? 0 : o.last ? unsigned(o.last - 1) : info->page_count - 1u;
  if (last >= info->page_count) {
    std::printf("the document has %u pages\n", unsigned(info->page_count));
    return 1;
  }
  struct Done {
    std::uint32_t w = 0, h = 0;
    std::size_t bytes = 0;
    std::string error;
  };
  std::vector<Done> done(last - first + 1);
  auto width_of = [&](unsigned i) {
    if (o.width) return std::uint32_t(*o.width);
    float w_pts = i < info->page_sizes.size() ? info->page_sizes[i].width_pts : 612.f;
    return std::uint32_t(std::lround(double(w_pts) * double(*o.dpi) / 72.0));
  };
  auto keep = [&](unsigned i, qv::Result<qv::Bytes> png) {
    Done& d = done[i - first];
    if (!png) {
      d.error = png.error();
      return;
    }
    png_size(*png, d.w, d.h);
    d.bytes = png->size();
    if (o.out_dir)
      if (auto err = write_page(*o.out_dir, i + 1, *png)) d.error = *err;
  };
  if (first_only) {
    keep(0, engine.render_page(info->doc_id, 0, width_of(0)));
  } else {
    // Batches of the most pages a call may ask for, the next one asked while
    // one is drawn, as the pages panel asks for them. A batch's pages are
    // written out, by as many threads as draw them, while the next is drawn.
    const unsigned batch = unsigned(qv::engine::kMaxBatchPages);
    struct Asked {
      unsigned from = 0, to = 0;
      qv::Result<qv::engine::PagePngs> pngs = qv::Error{"not asked"};
      std::thread asking;
    };
    std::deque<std::unique_ptr<Asked>> asked;
    unsigned next = first;
    auto ask = [&] {
      if (next > last) return;
      auto a = std::make_unique<Asked>();
      a->from = next;
      a->to = std::min(last, next + batch - 1);
      next = a->to + 1;
      std::vector<qv::engine::PageWidth> pages;
      for (unsigned i = a->from; i <= a->to; ++i) pages.push_back({std::uint16_t(i), width_of(i)});
      Asked* at = a.get();
      a->asking = std::thread([&engine, &info, at, pages = std::move(pages)]() mutable {
        at->pngs = engine.render_pages_low(info->doc_id, std::move(pages));
      });
      asked.push_back(std::move(a));
    };
    std::string failure;
    std::vector<std::thread> writers;
    auto join_writers = [&writers] {
      for (auto& w : writers) w.join();
      writers.clear();
    };
    ask();
    ask();
    while (!asked.empty()) {
      std::unique_ptr<Asked> a = std::move(asked.front());
      asked.pop_front();
      a->asking.join();
      if (failure.empty()) ask();
      join_writers();
      if (!a->pngs) {
        if (failure.empty()) failure = a->pngs.error();
        continue;
      }
      auto drawn = std::make_shared<qv::engine::PagePngs>(std::move(a->pngs).value());
      const unsigned from = a->from, to = a->to;
      const unsigned n = unsigned(std::min<unsigned long>(o.threads, to - from + 1));
      for (unsigned w = 0; w < n; ++w)
        writers.emplace_back([&keep, from, to, n, w, drawn] {
          for (unsigned i = from + w; i <= to; i += n) keep(i, std::move((*drawn)[i - from]));
        });
    }
    join_writers();
    if (!failure.empty()) {
      std::printf("%s\n", failure.c_str());
      return 1;
    }
  }

  std::size_t total = 0;
  for (unsigned i = first; i <= last; ++i) {
    const Done& d = done[i - first];
    if (!d.error.empty()) {
      std::printf("page %u: %s\n", i + 1, d.error.c_str());
      return 1;
    }
    std::printf("page %u %ux%u %zu bytes\n", i + 1, d.w, d.h, d.bytes);
    total += d.bytes;
  }
  std::printf("pages %u, %zu bytes\n", last - first + 1, total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "layout") == 0) return text_command(true, argv[2], "");
  if (argc == 4 && std::strcmp(argv[1], "search") == 0) return text_command(false, argv[2], argv[3]);
  if (argc < 3) return usage();
  bool render = std::strcmp(argv[1], "render") == 0;
  if (!render && std::strcmp(argv[1], "first") != 0) return usage();
  auto options = parse_options(argc, argv, render);
  if (!options) return usage();
  return render_pages(*options, !render);
}
