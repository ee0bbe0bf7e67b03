// Exempi, shared by every writer of XMP packets: initialised once, and used
// by one thread at a time under exempi_lock().
#pragma once

#include <exempi/xmp.h>

#include <mutex>

namespace qv::properties {

struct XmpDeleter {
  void operator()(_Xmp* x) const { xmp_free(x); }
};
struct XmpStringDeleter {
  void operator()(_XmpString* s) const { xmp_string_free(s); }
};

// Initialises Exempi on first use.
std::mutex& exempi_lock();

}  // namespace qv::properties
