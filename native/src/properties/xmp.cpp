// The XMP packet: a fresh one written with Exempi, and its merge into the
// packet a document already holds.
#include "properties/properties.h"

#include "properties/exempi.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qv::properties {

std::mutex& exempi_lock() {
  static std::mutex m;
  static bool ready = xmp_init();
  (void)ready;
  return m;
}

namespace {

constexpr std::string_view kReadOnlyTrailer = "<?xpacket end=\"r\"?>";
constexpr std::string_view kWritableTrailer = "<?xpacket end=\"w\"?>";

}  // namespace

std::string writable_packet(_Xmp* x, _XmpString* out, bool built) {
  if (!built || !xmp_serialize(x, out, XMP_SERIAL_READONLYPACKET, 0))
    throw std::runtime_error("the XMP packet could not be written (error " + std::to_string(xmp_get_error()) + ")");
  std::string packet = xmp_string_cstr(out);
  if (packet.ends_with(kReadOnlyTrailer)) packet.resize(packet.size() - kReadOnlyTrailer.size());
  packet += '\n';
  packet += kWritableTrailer;
  return packet;
}

namespace {

constexpr std::string_view kOpen = "<rdf:Description";
constexpr std::string_view kClose = "</rdf:Description>";
constexpr std::string_view kEmptyAbout = "rdf:about=\"\"";

// In the order they are removed from an existing packet.
constexpr std::array<std::string_view, 9> kOwned = {
    "dc:title",        "dc:creator",   "dc:description", "pdf:Keywords",    "xmp:CreatorTool",
    "pdf:Producer",    "xmp:CreateDate", "xmp:ModifyDate", "xmp:MetadataDate"};


bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_owned(std::string_view name) {
  for (auto o : kOwned)
    if (o == name) return true;
  return false;
}

// The '>' that ends the tag whose text goes on at `from`, outside quoted values.
std::size_t tag_end(std::string_view s, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The next "<rdf:Description" start tag (not a longer element name).
std::size_t find_open(std::string_view s, std::size_t from) {
  for (std::size_t at = s.find(kOpen, from); at != std::string_view::npos; at = s.find(kOpen, at + 1)) {
    std::size_t after = at + kOpen.size();
    if (after < s.size() && (is_space(s[after]) || s[after] == '>' || s[after] == '/')) return at;
  }
  return std::string_view::npos;
}

// The "</rdf:Description>" that closes a description whose content starts at
// `from`, nested descriptions (struct values) counted.
std::size_t matching_close(std::string_view s, std::size_t from) {
  int depth = 1;
  for (std::size_t i = from;;) {
    std::size_t open = find_open(s, i), close = s.find(kClose, i);
    if (close == std::string_view::npos) return close;
    if (open != std::string_view::npos && open < close) {
      std::size_t g = tag_end(s, open + kOpen.size());
      if (g == std::string_view::npos) return g;
      if (s[g - 1] != '/') ++depth;
      i = g + 1;
    } else {
      if (--depth == 0) return close;
      i = close + kClose.size();
    }
  }
}

// Each attribute of a start tag's attribute text, in order, until the first
// thing that is not one: `f` gets its name, its value without quotes and its
// whole text (with the white space before it). Answers where it stopped.
template <typename F>
std::size_t each_attribute(std::string_view attrs, F&& f) {
  std::size_t i = 0, n = attrs.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && is_space(attrs[j])) ++j;
    std::size_t name_at = j;
    while (j < n && !is_space(attrs[j]) && attrs[j] != '=' && attrs[j] != '>' && attrs[j] != '/') ++j;
    if (j == name_at) break;
    std::string_view name = attrs.substr(name_at, j - name_at);
    while (j < n && is_space(attrs[j])) ++j;
    if (j >= n || attrs[j] != '=') break;
    ++j;
    while (j < n && is_space(attrs[j])) ++j;
    if (j >= n || (attrs[j] != '"' && attrs[j] != '\'')) break;
    std::size_t end = attrs.find(attrs[j], j + 1);
    if (end == std::string_view::npos) break;
    f(name, attrs.substr(j + 1, end - j - 1), attrs.substr(i, end + 1 - i));
    i = end + 1;
  }
  return i;
}

// The attribute text of a start tag without the owned properties written as
// attributes; from the first thing that is not an attribute on, unchanged.
std::string without_owned_attributes(std::string_view attrs) {
  std::string out;
  const std::size_t stop = each_attribute(attrs, [&](std::string_view name, std::string_view, std::string_view raw) {
    if (!is_owned(name)) out.append(raw);
  });
  out.append(attrs.substr(stop));
  return out;
}

// The namespace prefixes declared ("xmlns:pdf" -> its URI) in the start tags
// of `head`: attributes named exactly so, not text that contains the name.
std::map<std::string, std::string, std::less<>> declarations(std::string_view head) {
  std::map<std::string, std::string, std::less<>> out;
  for (std::size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
    if (at + 1 >= head.size() || std::strchr("?!/", head[at + 1])) continue;
    std::size_t name_end = at + 1;
    while (name_end < head.size() && !is_space(head[name_end]) && head[name_end] != '>' && head[name_end] != '/')
      ++name_end;
    std::size_t g = tag_end(head, name_end);
    std::string_view attrs = head.substr(name_end, (g == std::string_view::npos ? head.size() : g) - name_end);
    each_attribute(attrs, [&](std::string_view name, std::string_view value, std::string_view) {
      if (name.starts_with("xmlns:")) out.emplace(std::string(name), std::string(value));
    });
    if (g == std::string_view::npos) break;
    at = g;
  }
  return out;
}

// Takes every owned property element out of a description's content.
void remove_owned_elements(std::string& body) {
  for (auto name : kOwned) {
    const std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    std::size_t from = 0;
    for (;;) {
      std::size_t at = body.find(open, from);
      if (at == std::string::npos) break;
      std::size_t after = at + open.size();
      if (after >= body.size() || !std::strchr("\t\n\r />", body[after])) {
        from = at + 1;
        continue;
      }
      std::size_t g = tag_end(body, after);
      if (g == std::string::npos) break;
      std::size_t end;
      if (body[g - 1] == '/') {
        end = g + 1;
      } else {
        std::size_t c = body.find(close, g + 1);
        if (c == std::string::npos) break;
        end = c + close.size();
      }
      body.erase(at, end - at);
      from = 0;
    }
  }
}

// The descriptions after the first: their owned properties are taken out so
// that the merged packet holds each of them once.
std::string strip_later_descriptions(std::string_view rest) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    std::size_t open = find_open(rest, i);
    if (open == std::string_view::npos) break;
    std::size_t g = tag_end(rest, open + kOpen.size());
    if (g == std::string_view::npos) break;
    bool self_closing = rest[g - 1] == '/';
    std::size_t attrs_end = self_closing ? g - 1 : g;
    std::size_t close = self_closing ? g : matching_close(rest, g + 1);
    if (close == std::string_view::npos) break;
    out.append(rest.substr(i, open + kOpen.size() - i));
    out += without_owned_attributes(rest.substr(open + kOpen.size(), attrs_end - open - kOpen.size()));
    if (self_closing) {
      out += "/>";
      i = g + 1;
      continue;
    }
    out += '>';
    std::string body(rest.substr(g + 1, close - g - 1));
    remove_owned_elements(body);
    out += body;
    out += kClose;
    i = close + kClose.size();
  }
  out.append(rest.substr(i));
  return out;
}

bool set_text(_Xmp* x, const char* ns, const char* name, const std::string& value) {
  return xmp_set_property(x, ns, name, value.c_str(), 0);
}

}  // namespace

std::string build_packet(const OwnedValues& v) {
  std::lock_guard<std::mutex> lock(exempi_lock());
  std::unique_ptr<_Xmp, XmpDeleter> x(xmp_new_empty());
  std::unique_ptr<_XmpString, XmpStringDeleter> out(xmp_string_new());
  if (!x || !out) throw std::runtime_error("the XMP writer could not start");
  bool ok = true;
  if (v.title) ok &= xmp_set_localized_text(x.get(), NS_DC, "title", "", "x-default", v.title->c_str(), 0);
  if (v.author)
    ok &= xmp_append_array_item(x.get(), NS_DC, "creator", XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED,
                                v.author->c_str(), 0);
  if (v.subject)
    ok &= xmp_set_localized_text(x.get(), NS_DC, "description", "", "x-default", v.subject->c_str(), 0);
  if (v.keywords) ok &= set_text(x.get(), NS_PDF, "Keywords", *v.keywords);
  if (v.creator) ok &= set_text(x.get(), NS_XAP, "CreatorTool", *v.creator);
  ok &= set_text(x.get(), NS_PDF, "Producer", v.producer);
  ok &= set_text(x.get(), NS_XAP, "ModifyDate", xmp_date(v.now));
  ok &= set_text(x.get(), NS_XAP, "MetadataDate", xmp_date(v.now));
  if (v.created) ok &= set_text(x.get(), NS_XAP, "CreateDate", xmp_date(*v.created));
  return writable_packet(x.get(), out.get(), ok);
}

std::optional<std::string> merge_packet(std::string_view existing, std::string_view fresh) {
  const auto npos = std::string_view::npos;
  // The fresh packet's declarations and property elements.
  std::size_t ns = find_open(fresh, 0);
  if (ns == npos) return std::nullopt;
  std::size_t ng = tag_end(fresh, ns + kOpen.size());
  std::size_t nc = fresh.find(kClose);
  std::size_t about = fresh.find(kEmptyAbout);
  if (ng == npos || nc == npos || about == npos || about < ns || about + kEmptyAbout.size() > ng || ng >= nc)
    return std::nullopt;
  std::string_view decls = fresh.substr(about + kEmptyAbout.size(), ng - about - kEmptyAbout.size());
  std::string_view owned_body = fresh.substr(ng + 1, nc - ng - 1);

  std::size_t s = find_open(existing, 0);
  if (s == npos) return std::nullopt;
  std::size_t g = tag_end(existing, s + kOpen.size());
  if (g == npos) return std::nullopt;
  bool self_closing = existing[g - 1] == '/';
  std::size_t attrs_end = self_closing ? g - 1 : g;
  std::size_t c = self_closing ? g : matching_close(existing, g + 1);
  if (c == npos) return std::nullopt;

  std::string out(existing.substr(0, s + kOpen.size()));
  out += without_owned_attributes(existing.substr(s + kOpen.size(), attrs_end - s - kOpen.size()));
  // The fresh packet's namespaces that the existing one does not declare
  // yet; one it binds to another namespace cannot be merged.
  const auto declared = declarations(existing.substr(0, g));
  bool clash = false;
  each_attribute(decls, [&](std::string_view name, std::string_view uri, std::string_view) {
    if (!name.starts_with("xmlns:")) return;
    auto it = declared.find(name);
    if (it == declared.end()) {
      out += ' ';
      out += name;
      out += "=\"";
      out += uri;
      out += '"';
    } else if (it->second != uri) {
      clash = true;
    }
  });
  if (clash) return std::nullopt;
  out += '>';
  if (!self_closing) {
    std::string body(existing.substr(g + 1, c - g - 1));
    remove_owned_elements(body);
    out += body;
  }
  out += owned_body;
  if (self_closing) {
    out += kClose;
    out += strip_later_descriptions(existing.substr(g + 1));
  } else {
    out += kClose;
    out += strip_later_descriptions(existing.substr(c + kClose.size()));
  }
  return out;
}

}  // namespace qv::properties
