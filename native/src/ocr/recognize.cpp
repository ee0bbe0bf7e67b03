#include "ocr/recognize.h"

#include "util/unicode.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace qv::ocr {

namespace {

struct PixDrop {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using OwnedPix = std::unique_ptr<Pix, PixDrop>;

struct TextDrop {
  void operator()(char* p) const { delete[] p; }
};

// Set once: Leptonica's and Tesseract's diagnostics go to stderr by default.
void set_up_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

// Tesseract's OpenMP teams spin while they wait for each other, which on a
// busy machine, or beside other recognitions, costs many times what it
// saves. The limit on active parallel levels belongs to each thread's own
// data environment, so every recognising thread sets it for itself before
// Tesseract runs: its parallel regions then run on that thread alone.
void run_parallel_regions_on_this_thread() {
  omp_set_max_active_levels(0);
  omp_set_num_threads(1);
}

Error failed(const std::string& reason) { return Error{kRecognitionFailed + reason}; }

// The image decoded into a form Tesseract reads: 1, 8 or 32 bits, no
// colour map, alpha composed over white.
Result<OwnedPix> decode(const Bytes& image) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(image.data(), image.size(), &format, &w, &h, &bps, &spp, &cmap) != 0)
    return failed("the data is not an image in a format that can be read");
  if (w <= 0 || h <= 0 || std::uint32_t(w) > kMaxImageSide || std::uint32_t(h) > kMaxImageSide ||
      std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels)
    return Error{"cannot run OCR on an image of " + std::to_string(w) + " x " + std::to_string(h) +
                 " pixels: at most " + std::to_string(kMaxImagePixels) + " pixels and " +
                 std::to_string(kMaxImageSide) + " on a side can be recognised"};
  OwnedPix pix(pixReadMem(image.data(), image.size()));
  if (!pix) return failed("the image data could not be decoded");
  auto replace = [&](Pix* next) {
    if (!next) return false;
    pix.reset(next);
    return true;
  };
  bool ok = true;
  if (pixGetColormap(pix.get())) ok = replace(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
  if (ok && pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4)
    ok = replace(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  l_int32 depth = ok ? pixGetDepth(pix.get()) : 0;
  if (ok && depth != 1 && depth != 8 && depth != 32) ok = replace(pixConvertTo8(pix.get(), 0));
  if (!ok) return failed("the image could not be converted for recognition");
  return pix;
}

std::atomic<int> running{0};

}  // namespace

bool has_words(std::string_view utf8) {
  for (char32_t c : from_utf8(utf8))
    if (!is_white_space(c)) return true;
  return false;
}

Result<Lines> recognize_png(const Bytes& image) {
  if (image.empty()) return Error{kEmptyImage};
  set_up_libraries();
  run_parallel_regions_on_this_thread();
  auto pix = decode(image);
  if (!pix) return Error{pix.error()};
  const float width = float(pixGetWidth(pix->get()));
  const float height = float(pixGetHeight(pix->get()));

  tesseract::TessBaseAPI api;
  // Tesseract's defaults otherwise: its neural-network recogniser where the
  // language data has it, with the dictionary's language correction.
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
    return failed("the English language data could not be loaded");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(pix->get());
  if (api.Recognize(nullptr) != 0) return failed("Tesseract could not recognise the image");

  Lines lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  constexpr auto kWord = tesseract::RIL_WORD;
  auto box_of = [&](tesseract::PageIteratorLevel level, std::array<float, 4>& box) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(level, &left, &top, &right, &bottom)) return false;
    box = {float(left) / width, (height - float(bottom)) / height, float(right - left) / width,
           float(bottom - top) / height};
    return true;
  };
  // Word by word: a line starts at its first word, and each word's own box
  // goes with its line.
  bool in_line = false;  // the current line was kept
  do {
    if (it->IsAtBeginningOf(kLine)) {
      in_line = false;
      if (it->Empty(kLine)) continue;
      std::unique_ptr<char[], TextDrop> raw(it->GetUTF8Text(kLine));
      if (!raw) continue;
      std::string text(raw.get());
      // Tesseract ends each line with its line (and paragraph) separators.
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (!has_words(text)) continue;
      OcrLine line;
      if (!box_of(kLine, line.bbox)) continue;
      line.text = std::move(text);
      line.confidence = std::clamp(it->Confidence(kLine) / 100.0f, 0.0f, 1.0f);
      lines.push_back(std::move(line));
      in_line = true;
    }
    if (!in_line || it->Empty(kWord)) continue;
    std::unique_ptr<char[], TextDrop> raw(it->GetUTF8Text(kWord));
    OcrWord word;
    if (!raw || !has_words(raw.get()) || !box_of(kWord, word.bbox)) continue;
    word.text = raw.get();
    lines.back().words.push_back(std::move(word));
  } while (it->Next(kWord));
  return lines;
}

void recognize_on_own_thread(Bytes image, std::function<void(Result<Lines>)> done) {
  if (running.fetch_add(1) >= kMaxRunning) {
    running.fetch_sub(1);
    return done(Error{"cannot run more than " + std::to_string(kMaxRunning) +
                      " OCR requests at once; try again when one has finished"});
  }
  auto work = [image = std::move(image), done]() mutable {
    Result<Lines> result = Error{kWorkerLost};
    try {
      result = recognize_png(image);
    } catch (const std::exception& e) {
      result = failed(e.what());
    } catch (...) {
      result = Error{kWorkerLost};
    }
    image = Bytes();
    running.fetch_sub(1);
    done(std::move(result));
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    running.fetch_sub(1);
    done(Error{std::string("could not start the OCR worker thread: ") + e.what()});
  }
}

}  // namespace qv::ocr
