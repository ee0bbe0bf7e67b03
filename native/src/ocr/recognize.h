// Text recognition of a page image with Tesseract (English language data).
#pragma once

#include "ocr/ocr_line.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace qv::ocr {

using Lines = std::vector<OcrLine>;

// The largest image recognised, and how many recognitions may run at once:
// each one holds the decoded image and Tesseract's own copies of it.
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;  // A4 at 600 dpi fits
inline constexpr std::uint32_t kMaxImageSide = 20'000;
inline constexpr int kMaxRunning = 4;

inline constexpr const char* kEmptyImage = "cannot run OCR on empty image data";
inline constexpr const char* kRecognitionFailed = "Vision text recognition failed: ";
inline constexpr const char* kWorkerLost = "the OCR worker thread terminated without producing a result";

// The lines of an encoded image (PNG, JPEG, TIFF, ... as Leptonica reads
// them) in Tesseract's reading order; lines of only white space are left
// out. A blank image answers an empty list. Errors: kEmptyImage, an image
// beyond the size limits, and kRecognitionFailed with the reason. Blocks for
// the whole recognition; call it on a thread of its own.
Result<Lines> recognize_png(const Bytes& image);

// Runs recognize_png on a new thread and returns at once; `done` is called
// once, on that thread, with its result. When kMaxRunning recognitions are
// running already, or the thread cannot start, `done` is called at once on
// the calling thread with the reason.
void recognize_on_own_thread(Bytes image, std::function<void(Result<Lines>)> done);

// True when the text holds a character outside Unicode's White_Space.
bool has_words(std::string_view utf8);

}  // namespace qv::ocr
