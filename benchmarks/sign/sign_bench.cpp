// Certifies a file with the identity of a .p12, as certify_document does
// (sign the bytes, write the copy atomically); prints the seconds that took
// and, after them, the seconds reading the file took.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "signing/sign.h"
#include "util/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sign_bench IN.pdf OUT.pdf ID.p12 PASSWORD\n");
    return 2;
  }
  auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    qv::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
  };
  auto id = qv::signing::load_p12(read(argv[3]), argv[4]);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    return 1;
  }
  // The command receives the bytes in memory: reading them is timed apart.
  auto read_start = std::chrono::steady_clock::now();
  qv::Bytes pdf = read(argv[1]);
  auto start = std::chrono::steady_clock::now();
  qv::signing::SignOptions options;
  options.name = "Benchmark";
  auto out = qv::signing::sign_update(pdf, *id, options);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  auto written = qv::write_document_atomic(argv[2], {std::span<const std::uint8_t>(pdf), std::span<const std::uint8_t>(*out)});
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  auto done = std::chrono::steady_clock::now();
  std::printf("%.3f %.3f\n", std::chrono::duration<double>(done - start).count(),
              std::chrono::duration<double>(start - read_start).count());
  return 0;
}
