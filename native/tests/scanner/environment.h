// The test process's surroundings, set before GTK, GIO and SANE first read
// them: SANE's test backend, and desktop data folders of the test's own whose
// only application for PDF files is a fake viewer.
#pragma once

#include <string>

namespace qv::test {

inline constexpr const char* kFakeViewerName = "Fake PDF Viewer";

// The file the fake viewer writes the path it was given into.
std::string fake_viewer_marker();

// A folder of the test's own, for further fakes.
std::string environment_dir();

}  // namespace qv::test
