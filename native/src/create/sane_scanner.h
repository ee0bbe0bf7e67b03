// Scanners through SANE: the devices (cameras left out), a device's scan
// settings, and scanning pages into 8-bit images. Every call blocks; they
// are made from one worker thread (see ScanWorker), except cancel().
#pragma once

#include "util/result.h"

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::create::sane {

struct Device {
  std::string name;  // what sane_open takes: "test:0", "epson2:net:..."
  std::string vendor, model, type;
  // "Vendor Model", or the name when both are empty.
  std::string label() const;
};

// True for the types of cameras ("still camera", "video camera", ...).
bool is_camera(const std::string& type);

// Starts SANE for the process; a second call while started does nothing.
Status start();
// Ends SANE; start() may start it again.
void stop();

// Local and network scanners, cameras left out.
Result<std::vector<Device>> list_devices();

// A scan setting the panel offers: the device's option `name` with the values
// it accepts, as text ("Color", "300").
struct Setting {
  std::string name;   // "source", "mode", "resolution"
  std::string title;  // "Source", "Mode", "Resolution"
  std::vector<std::string> values;
  std::string current;
};

// One page: rows from the top, `components` 8-bit samples a pixel (1 grey,
// 3 RGB), no padding.
struct Image {
  std::uint32_t width = 0, height = 0;
  int components = 1;
  std::vector<std::uint8_t> samples;
};

// Called with each page as it has been read; answer false to stop.
using PageSink = std::function<bool(Image)>;

// An open device. cancel() may be called from any thread while a scan runs.
class Scanner {
 public:
  // Opens the device: its name in the error on failure.
  static Result<std::unique_ptr<Scanner>> open(const std::string& device);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Source, mode and resolution, those the device has and lets be set.
  std::vector<Setting> settings();
  // Sets the option to the value (text of one of the setting's values).
  Status set(const std::string& name, const std::string& value);

  // Scans one page, or from a document feeder every page until it is empty,
  // handing each to sink. Answers the number of pages; cancelled scans end
  // with the pages read so far.
  Result<int> scan(const PageSink& sink);
  void cancel();

 private:
  explicit Scanner(void* handle);
  int find_option(const std::string& name) const;
  bool feeder_selected();
  Result<std::optional<Image>> read_page();

  void* handle_;
  std::mutex scanning_mutex_;
  bool scanning_ = false;
  std::atomic<bool> cancelled_{false};
};

}  // namespace qv::create::sane
