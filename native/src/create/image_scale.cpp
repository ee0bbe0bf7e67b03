// The box filter of image_decode.h: pictures made smaller as their rows
// arrive.
#include "create/image_decode.h"

#include <algorithm>
#include <cmath>

namespace qv::create::images {

Size fit_within(Size size, std::uint64_t pixels) {
  const std::uint64_t area = std::uint64_t(size.width) * size.height;
  if (area <= pixels) return size;
  // Both sides shrink by the root of the area ratio: 10000 x 5000 within 25,000,000 gives s of
  // about 0.7071 and so 7071 x 3535, as fractions are cut off. The area is above the limit here,
  // so it cannot be zero as a divisor.
  const double s = std::sqrt(double(pixels) / double(area));
  Size out{std::max<std::uint32_t>(1, std::uint32_t(size.width * s)),
           std::max<std::uint32_t>(1, std::uint32_t(size.height * s))};
  while (std::uint64_t(out.width) * out.height > pixels && out.width > 1 && out.height > 1) {
    if (out.width >= out.height)
      --out.width;
    else
      --out.height;
  }
  return out;
}

// ---- ScaleDown ----

Status ScaleDown::begin(const Layout& layout) {
  in_ = layout;
  out_ = layout;
  out_.width = std::clamp<std::uint32_t>(target_.width, 1, layout.width);
  out_.height = std::clamp<std::uint32_t>(target_.height, 1, layout.height);
  through_ = out_.width == in_.width && out_.height == in_.height;
  y_ = out_y_ = rows_in_ = 0;
  if (!through_) {
    const int n = in_.channels();
    column_of_.assign(in_.width, 0);
    columns_in_.assign(out_.width, 0);
    for (std::uint32_t x = 0; x < in_.width; ++x) {
      // Spreads the source columns over the output: ten into four go to 0 0 0 1 1 2 2 2 3 3, boxes
      // of three or two. Multiplying by the channels makes each entry the index of the box's first
      // sum, which rows adds to directly. The product is taken in 64 bits because it can exceed
      // 32.
      column_of_[x] = std::uint32_t(std::uint64_t(x) * out_.width / in_.width) * std::uint32_t(n);
      ++columns_in_[column_of_[x] / std::uint32_t(n)];
    }
    sums_.assign(std::size_t(out_.width) * std::size_t(n), 0);
    line_.assign(out_.row_bytes(), 0);
  }
  return next_.begin(out_);
}

Status ScaleDown::flush() {
  const int n = out_.channels();
  const bool wide = out_.depth == 16;
  for (std::uint32_t x = 0; x < out_.width; ++x) {
    const std::uint64_t count = std::uint64_t(columns_in_[x]) * rows_in_;
    for (int c = 0; c < n; ++c) {
      const std::size_t i = std::size_t(x) * std::size_t(n) + std::size_t(c);
      // Adding half the count rounds to the nearest: six samples summing to 100 give (100 + 3) / 6
      // = 17, not 16.
      const std::uint64_t v = count ? (sums_[i] + count / 2) / count : 0;
      if (wide) {
        line_[i * 2] = std::uint8_t(v >> 8);
        line_[i * 2 + 1] = std::uint8_t(v);
      } else {
        line_[i] = std::uint8_t(v);
      }
    }
  }
  std::fill(sums_.begin(), sums_.end(), 0);
  rows_in_ = 0;
  ++out_y_;
  return next_.rows(line_.data(), line_.size(), 1);
}

Status ScaleDown::rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) {
  if (through_) {
    y_ += count;
    return next_.rows(data, stride, count);
  }
  const int n = in_.channels();
  const bool wide = in_.depth == 16;
  for (std::uint32_t r = 0; r < count; ++r, ++y_) {
    if (y_ >= in_.height) return err("more rows than the picture has");
    const std::uint32_t target_row = std::uint32_t(std::uint64_t(y_) * out_.height / in_.height);
    // An output row is complete once a source row falls into a later one. Five rows into two map
    // to 0 0 0 1 1, so the first is sent when y_ reaches 3.
    while (out_y_ < target_row) {
      if (Status sent = flush(); !sent) return sent;
    }
    const std::uint8_t* row = data + std::size_t(r) * stride;
    std::uint64_t* sums = sums_.data();
    for (std::uint32_t x = 0; x < in_.width; ++x) {
      std::uint64_t* cell = sums + column_of_[x];
      if (wide) {
        for (int c = 0; c < n; ++c, row += 2) cell[c] += std::uint32_t(row[0]) << 8 | row[1];
      } else {
        for (int c = 0; c < n; ++c) cell[c] += *row++;
      }
    }
    ++rows_in_;
  }
  return ok_status();
}

Status ScaleDown::end() {
  if (!through_) {
    if (y_ != in_.height) return err("fewer rows than the picture has");
    // No later row arrives to push out the last box, so it is sent here.
    while (out_y_ < out_.height) {
      if (Status sent = flush(); !sent) return sent;
    }
  }
  return next_.end();
}

}  // namespace qv::create::images
