// engine_bench: drives the engine exactly as the program does, so that its
// rendering, text layout and search can be compared with other tools.
//
//   engine_bench render FILE [--dpi N | --width PX] [--password PW] [--out DIR]
//   engine_bench layout FILE          text layout of every page
//   engine_bench search FILE WORD     the word searched on every page
#include "engine/engine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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
  std::fputs("usage: engine_bench render FILE [--dpi N | --width PX] [--password PW] [--out DIR]\n"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "layout") == 0) return text_command(true, argv[2], "");
  if (argc == 4 && std::strcmp(argv[1], "search") == 0) return text_command(false, argv[2], argv[3]);
  if (argc < 3 || std::strcmp(argv[1], "render") != 0) return usage();
  std::string file = argv[2];
  std::optional<unsigned long> dpi, width;
  std::optional<std::string> password, out_dir;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    unsigned long n = 0;
    if (a == "--dpi" && parse_uint(v, n) && n > 0) dpi = n;
    else if (a == "--width" && parse_uint(v, n) && n > 0) width = n;
    else if (a == "--password") password = v;
    else if (a == "--out") out_dir = v;
    else return usage();
  }
  if (dpi && width) return usage();
  if (!dpi && !width) dpi = 150;

  EngineHandle engine = EngineHandle::start();
  auto info = engine.open(file, password);
  if (!info) {
    std::printf("%s\n", info.error().c_str());
    return 1;
  }
  for (std::uint16_t i = 0; i < info->page_count; ++i) {
    std::uint32_t px;
    if (width) {
      px = std::uint32_t(*width);
    } else {
      float w_pts = i < info->page_sizes.size() ? info->page_sizes[i].width_pts : 612.f;
      px = std::uint32_t(std::lround(double(w_pts) * double(*dpi) / 72.0));
    }
    auto png = engine.render_page(info->doc_id, i, px);
    if (!png) {
      std::printf("%s\n", png.error().c_str());
      return 1;
    }
    std::uint32_t w = 0, h = 0;
    png_size(*png, w, h);
    if (out_dir) {
      std::string path = *out_dir + "/page-" + std::to_string(i + 1) + ".png";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(png->data(), 1, png->size(), f) != png->size()) {
        std::printf("could not write %s: %s\n", path.c_str(), std::strerror(errno));
        if (f) std::fclose(f);
        return 1;
      }
      if (std::fclose(f) != 0) {
        std::printf("could not write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
      }
    }
    std::printf("page %u %ux%u\n", unsigned(i) + 1, w, h);
  }
  std::printf("pages %u\n", unsigned(info->page_count));
  return 0;
}
