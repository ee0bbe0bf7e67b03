// Exempi, shared by every writer of XMP packets: initialised once, and used
// by one thread at a time under exempi_lock().
#pragma once

#include <exempi/xmp.h>

#include <mutex>
#include <string>

namespace qv::properties {

struct XmpDeleter {
  void operator()(_Xmp* x) const { xmp_free(x); }
};
struct XmpStringDeleter {
  void operator()(_XmpString* s) const { xmp_string_free(s); }
};

// Initialises Exempi on first use.
std::mutex& exempi_lock();

// Serialises x as a packet that editors may rewrite in place (trailer
// end="w"); built says whether every property was set. Throws when it was
// not or the serialisation fails. Called under exempi_lock().
std::string writable_packet(_Xmp* x, _XmpString* out, bool built);

}  // namespace qv::properties
