// Running a program from a test (qpdf, for example, to read back what the
// program wrote).
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct Run {
  int status = -1;  // exit code
  std::string out;  // standard output and error
};

// Runs a program (looked up on PATH) with its arguments.
Run run(const std::vector<std::string>& argv);

}  // namespace qv::test
