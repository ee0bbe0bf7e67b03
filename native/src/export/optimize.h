// Size optimisation of a whole PDF: downsampling and JPEG re-encoding of
// over-resolved images, optional removal of metadata, bookmarks, embedded
// files and page thumbnails, recompression of streams and pruning of
// unreferenced objects.
#pragma once

#include "engine/engine.h"
#include "export/request.h"
#include "util/bytes.h"
#include "util/result.h"

#include <atomic>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace qv::exporter::optimize {

// Works on its own parsed copy of `pdf`; answers the rewritten bytes, or an
// "optimize: ..." error (or "cancelled") and nothing else. Progress is
// reported per page, per re-encoded image ("Compressing image 2 of 7"),
// then once as "Compressing structure"; the cancel flag is read in every
// phase. The bytes answered reopen with the source's page count. `notes`,
// when given, gets a line for what the user asked for and did not get
// (form fields that do not print stay fields when the form is flattened).
Result<Bytes> optimize(fz_context* ctx, const Bytes& pdf, const OptimizeOptions& options,
                       const engine::JobControl& job, std::vector<std::string>* notes = nullptr);

// The resizing used for replaced images: a separable triangle filter over
// `channels` interleaved 8-bit samples, rows top to bottom without padding.
// Empty once `stop` is seen set (it is read every few rows).
Bytes resize(const Bytes& samples, int width, int height, int channels, int new_width, int new_height,
             const std::atomic<bool>* stop = nullptr);

// Baseline JPEG of 8-bit gray (channels 1) or RGB (channels 3) samples;
// quality 0 is taken as 1 and anything above 100 as 100. Empty on failure
// and once `stop` is seen set.
Bytes encode_jpeg(const Bytes& samples, int width, int height, int channels, int quality,
                  const std::atomic<bool>* stop = nullptr);

}  // namespace qv::exporter::optimize
