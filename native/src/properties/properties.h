// Document properties read from a PDF's bytes, and the five description
// fields written back into its Info dictionary and XMP packet.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::properties {

// The producer written into every document apply_metadata rewrites.
inline constexpr const char* kProducerName = "Quorvane PDF Editor";

struct DescriptionFields {
  std::optional<std::string> title, author, subject, keywords, creator, producer, creation_date,
      mod_date;
};

struct PageDim {
  float width_pts = 612;
  float height_pts = 792;
  std::optional<std::string> label;
};

struct FontInfo {
  std::string name;
  std::string subtype;
  std::optional<std::string> encoding;
  bool embedded = false;
  bool subset = false;
};

struct DocumentProperties {
  DescriptionFields description;
  std::string pdf_version;
  std::uint64_t page_count = 0;
  std::vector<PageDim> page_sizes;
  std::vector<FontInfo> fonts;
  bool tagged = false;
  bool fast_web_view = false;
  std::vector<std::pair<std::string, std::string>> custom;
  bool has_xmp = false;
};

// Each field: absent leaves the entry, empty removes it, any other text sets it.
struct MetadataPatch {
  std::optional<std::string> title, author, subject, keywords, creator;
};

// What the document says about itself. Fails with "Could not read the PDF: "
// and the cause, also for a document that still needs a password.
Result<DocumentProperties> read_properties(const Bytes& bytes);

// The document rewritten with the patch applied to its Info dictionary, the
// Producer and ModDate set, and its XMP packet made to agree. `now` is seconds
// since the Unix epoch (negative counts as 0). Protected input that still
// needs a password is refused, never rewritten.
Result<Bytes> apply_metadata(const Bytes& bytes, const MetadataPatch& patch, std::int64_t now);
Result<Bytes> apply_metadata(const Bytes& bytes, const MetadataPatch& patch);

// Calendar date-time in UTC (proleptic Gregorian, no leap seconds).
struct CalendarTime {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const CalendarTime&) const = default;
};

CalendarTime calendar_from_unix(std::int64_t seconds);
std::int64_t unix_from_calendar(const CalendarTime& t);

// "D:YYYYMMDDHHmmSS..." → its fields as written; nothing when the text has no
// eight leading digits.
std::optional<CalendarTime> parse_pdf_date(std::string_view text);
// The time-zone suffix starting at `zone` ("Z", "+HH'mm", "-HH'mm") in minutes.
std::optional<int> parse_pdf_date_offset_minutes(std::string_view zone);
// A local date-time at `offset_minutes` east of UTC, in UTC.
CalendarTime utc_from_offset_local(const CalendarTime& local, int offset_minutes);
// The CreationDate text as UTC (offset applied), or nothing.
std::optional<CalendarTime> pdf_date_in_utc(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string xmp_date(const CalendarTime& t);
// "D:YYYYMMDDHHmmSSZ".
std::string pdf_date(const CalendarTime& t);

std::string roman_numeral(std::int64_t value, bool upper);
// The label of a page numbered `number` in a range with `style` (its S name,
// or none) and `prefix`.
std::string page_label_text(const std::string& prefix, const std::optional<std::string>& style,
                            std::int64_t number);

// The values the XMP packet is made from.
struct OwnedValues {
  std::optional<std::string> title, author, subject, keywords, creator;
  std::string producer;
  CalendarTime now;
  std::optional<CalendarTime> created;
};

// A fresh packet holding the owned properties, ending with a writable trailer.
std::string build_packet(const OwnedValues& values);
// The existing packet with every owned property taken out of each of its
// descriptions and the fresh packet's ones added to its first, with the
// namespaces it does not declare yet; nothing when either packet lacks a
// usable rdf:Description or the existing one binds a prefix of the fresh one
// to another namespace.
std::optional<std::string> merge_packet(std::string_view existing, std::string_view fresh);

}  // namespace qv::properties
