#include "create/sane_scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace qv::create::sane {

namespace {

// A scan larger than this is refused rather than held in memory.
constexpr std::size_t kMaxImageBytes = std::size_t(1) << 30;

std::string status_text(SANE_Status status) { return sane_strstatus(status); }

bool contains_nocase(const std::string& text, const char* word) {
  gchar* lower = g_ascii_strdown(text.c_str(), -1);
  const bool found = std::strstr(lower, word) != nullptr;
  g_free(lower);
  return found;
}

std::string number_text(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
  char buf[32];
  g_ascii_formatd(buf, sizeof buf, "%.2f", v);
  return buf;
}

struct Known {
  const char* name;
  const char* title;
};
constexpr Known kSettings[] = {
    {SANE_NAME_SCAN_SOURCE, "Source"},
    {SANE_NAME_SCAN_MODE, "Mode"},
    {SANE_NAME_SCAN_RESOLUTION, "Resolution"},
};

// Resolutions offered when the device takes any value in a range.
constexpr int kCommonResolutions[] = {75, 100, 150, 200, 300, 600, 1200};

std::mutex init_mutex;
bool started = false;

}  // namespace

std::string Device::label() const {
  std::string text = vendor;
  if (!model.empty()) text += (text.empty() ? "" : " ") + model;
  return text.empty() ? name : text;
}

bool is_camera(const std::string& type) { return contains_nocase(type, "camera"); }

Status start() {
  std::lock_guard lock(init_mutex);
  if (started) return ok_status();
  SANE_Int version = 0;
  const SANE_Status status = sane_init(&version, nullptr);
  if (status != SANE_STATUS_GOOD) return err(status_text(status));
  started = true;
  return ok_status();
}

void stop() {
  std::lock_guard lock(init_mutex);
  if (!started) return;
  sane_exit();
  started = false;
}

Result<std::vector<Device>> list_devices() {
  const SANE_Device** list = nullptr;
  const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
  if (status != SANE_STATUS_GOOD) return err(status_text(status));
  std::vector<Device> out;
  for (std::size_t i = 0; list && list[i]; ++i) {
    const SANE_Device* d = list[i];
    Device device{d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : "",
                  d->type ? d->type : ""};
    if (device.name.empty() || is_camera(device.type)) continue;
    out.push_back(std::move(device));
  }
  return out;
}

Result<std::unique_ptr<Scanner>> Scanner::open(const std::string& device) {
  SANE_Handle handle = nullptr;
  const SANE_Status status = sane_open(device.c_str(), &handle);
  if (status != SANE_STATUS_GOOD) return err(device + ": " + status_text(status));
  return std::unique_ptr<Scanner>(new Scanner(handle));
}

Scanner::Scanner(void* handle) : handle_(handle) {}

Scanner::~Scanner() { sane_close(handle_); }

int Scanner::find_option(const std::string& name) const {
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (!d) return -1;
    if (d->name && name == d->name) return i;
  }
}

std::vector<Setting> Scanner::settings() {
  std::vector<Setting> out;
  for (const Known& known : kSettings) {
    const int index = find_option(known.name);
    if (index < 0) continue;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, index);
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) continue;
    Setting s{known.name, known.title, {}, {}};
    if (d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      for (const SANE_String_Const* v = d->constraint.string_list; *v; ++v) s.values.emplace_back(*v);
      std::vector<char> value(std::size_t(std::max<SANE_Int>(d->size, 1)) + 1, '\0');
      if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD)
        s.current = value.data();
    } else if ((d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word)) {
      const bool fixed = d->type == SANE_TYPE_FIXED;
      auto as_number = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
      std::set<double> numbers;
      if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k) numbers.insert(as_number(d->constraint.word_list[k]));
      } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const double lo = as_number(d->constraint.range->min), hi = as_number(d->constraint.range->max);
        for (int r : kCommonResolutions)
          if (r >= lo && r <= hi) numbers.insert(r);
      }
      SANE_Word current = 0;
      if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, &current, nullptr) == SANE_STATUS_GOOD) {
        numbers.insert(as_number(current));
        s.current = number_text(as_number(current));
      }
      for (double n : numbers) s.values.push_back(number_text(n));
    }
    if (!s.values.empty()) out.push_back(std::move(s));
  }
  return out;
}

Status Scanner::set(const std::string& name, const std::string& value) {
  const int index = find_option(name);
  if (index < 0) return err("the scanner has no " + name + " setting");
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, index);
  SANE_Status status = SANE_STATUS_INVAL;
  if (d->type == SANE_TYPE_STRING) {
    std::vector<char> buf(std::max<std::size_t>(std::size_t(std::max<SANE_Int>(d->size, 0)), value.size() + 1), '\0');
    std::memcpy(buf.data(), value.c_str(), value.size());
    status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
  } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) {
    const double number = g_ascii_strtod(value.c_str(), nullptr);
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(number) : SANE_Word(std::lround(number));
    status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &w, nullptr);
  }
  if (status != SANE_STATUS_GOOD) return err(name + " " + value + ": " + status_text(status));
  return ok_status();
}

bool Scanner::feeder_selected() {
  for (const Setting& s : settings())
    if (s.name == SANE_NAME_SCAN_SOURCE)
      return contains_nocase(s.current, "adf") || contains_nocase(s.current, "feeder");
  return false;
}

namespace {

// One sample of a row as 8 bits: line art's set bits are black.
std::uint8_t sample_at(const std::uint8_t* row, std::size_t i, int depth) {
  switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 0 : 255;
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);  // the host's byte order
      return std::uint8_t(v >> 8);
    }
    default: return row[i];
  }
}

Status add_frame(Image& image, const SANE_Parameters& p, const std::vector<std::uint8_t>& data) {
  if (p.depth != 1 && p.depth != 8 && p.depth != 16) return err("unsupported sample depth " + std::to_string(p.depth));
  const int frame_components = p.format == SANE_FRAME_RGB ? 3 : 1;
  if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0) return err("the scanner sent an empty image");
  const auto width = std::size_t(p.pixels_per_line);
  const auto bpl = std::size_t(p.bytes_per_line);
  if (bpl * 8 < width * std::size_t(frame_components * p.depth)) return err("the scanner sent malformed image lines");
  std::size_t lines = data.size() / bpl;
  if (p.lines >= 0) lines = std::min(lines, std::size_t(p.lines));
  if (lines == 0) return err("the scanner sent an empty image");

  const bool separate = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
  if (separate) {
    if (image.samples.empty()) {
      image.width = std::uint32_t(width);
      image.height = std::uint32_t(lines);
      image.components = 3;
      image.samples.assign(width * lines * 3, 0);
    } else if (image.width != width || image.components != 3) {
      return err("the scanner's colour frames differ in size");
    }
    const int channel = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
    const std::size_t rows = std::min<std::size_t>(lines, image.height);
    for (std::size_t y = 0; y < rows; ++y)
      for (std::size_t x = 0; x < width; ++x)
        image.samples[(y * width + x) * 3 + std::size_t(channel)] = sample_at(&data[y * bpl], x, p.depth);
    return ok_status();
  }
  if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB) return err("unsupported image format");
  image.width = std::uint32_t(width);
  image.height = std::uint32_t(lines);
  image.components = frame_components;
  const std::size_t per_row = width * std::size_t(frame_components);
  image.samples.resize(per_row * lines);
  for (std::size_t y = 0; y < lines; ++y)
    for (std::size_t i = 0; i < per_row; ++i) image.samples[y * per_row + i] = sample_at(&data[y * bpl], i, p.depth);
  return ok_status();
}

}  // namespace

// Nothing when the feeder has no more documents.
Result<std::optional<Image>> Scanner::read_page() {
  SANE_Status status = sane_start(handle_);
  if (status == SANE_STATUS_NO_DOCS) return std::optional<Image>();
  Image image;
  std::vector<std::uint8_t> data;
  std::vector<SANE_Byte> buffer(64 * 1024);
  for (;;) {
    if (status != SANE_STATUS_GOOD) return err(status_text(status));
    SANE_Parameters p;
    status = sane_get_parameters(handle_, &p);
    if (status != SANE_STATUS_GOOD) return err(status_text(status));
    data.clear();
    for (;;) {
      SANE_Int got = 0;
      status = sane_read(handle_, buffer.data(), SANE_Int(buffer.size()), &got);
      if (status == SANE_STATUS_EOF) break;
      if (status != SANE_STATUS_GOOD) return err(status_text(status));
      if (data.size() + std::size_t(got) > kMaxImageBytes) return err("the scanned image is too large");
      data.insert(data.end(), buffer.data(), buffer.data() + got);
    }
    if (Status added = add_frame(image, p, data); !added) return err(added.error());
    if (p.last_frame) break;
    status = sane_start(handle_);
  }
  return std::optional<Image>(std::move(image));
}

Result<int> Scanner::scan(const PageSink& sink) {
  {
    std::lock_guard lock(scanning_mutex_);
    scanning_ = true;
    cancelled_ = false;
  }
  const bool feeder = feeder_selected();
  Result<int> out = 0;
  int pages = 0;
  for (;;) {
    auto page = read_page();
    if (!page) {
      if (!cancelled_) out = err(page.error());
      break;
    }
    if (!page->has_value()) {
      if (pages == 0) out = err(status_text(SANE_STATUS_NO_DOCS));
      break;
    }
    ++pages;
    if (!sink(std::move(**page)) || !feeder || cancelled_) break;
  }
  {
    std::lock_guard lock(scanning_mutex_);
    sane_cancel(handle_);
    scanning_ = false;
  }
  if (!out) return out;
  return pages;
}

void Scanner::cancel() {
  std::lock_guard lock(scanning_mutex_);
  if (!scanning_) return;
  cancelled_ = true;
  sane_cancel(handle_);
}

}  // namespace qv::create::sane
