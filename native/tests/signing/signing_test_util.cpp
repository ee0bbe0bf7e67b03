/*
 * Makes the signer the tests share and takes signed PDFs apart so that the openssl tool can judge
 * them. The signed bytes and the CMS are cut out by the file's own /ByteRange, written to the
 * caller's directory and verified as a detached signature. Malformed input throws, which fails the
 * running test.
 */
#include "signing/signing_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "support/run.h"

namespace qv::test {

const signing::Identity& test_identity() {
  static const signing::Identity id = [] {
    auto made = signing::generate_self_signed("Test Signer", 2048);
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }();
  return id;
}

SignedParts signed_parts(const Bytes& pdf) {
  std::string text(pdf.begin(), pdf.end());
  SignedParts p;
  std::size_t br = text.rfind("/ByteRange[");
  if (br == std::string::npos) throw std::runtime_error("no /ByteRange");
  std::smatch m;
  std::string head = text.substr(br, 80);
  if (!std::regex_search(head, m, std::regex(R"(\[(\d+) (\d+) +(\d+) +(\d+) *\])")))
    throw std::runtime_error("unreadable /ByteRange: " + head);
  for (int i = 0; i < 4; ++i) p.range[std::size_t(i)] = std::stoull(m[i + 1]);
  p.signed_bytes.assign(pdf.begin(), pdf.begin() + long(p.range[1]));
  p.signed_bytes.insert(p.signed_bytes.end(), pdf.begin() + long(p.range[2]),
                        pdf.begin() + long(p.range[2] + p.range[3]));
  // The gap runs from '<' to '>', so the hex starts one past range[1] and is two shorter than the
  // gap.
  std::string hex = text.substr(p.range[1] + 1, p.range[2] - p.range[1] - 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) p.cms.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The DER's own length says where the padding starts.
  if (p.cms.size() > 4 && p.cms[0] == 0x30 && (p.cms[1] & 0x80)) {
    // The low seven bits count the length bytes. For 30 82 01 2C, n is 2 and len 300, so 2 + 2 +
    // 300 = 304 bytes are kept.
    std::size_t n = p.cms[1] & 0x7F, len = 0;
    for (std::size_t i = 0; i < n; ++i) len = len << 8 | p.cms[2 + i];
    p.cms.resize(2 + n + len);
  }
  return p;
}

Verdict openssl_verify(const TempDir& dir, const Bytes& pdf, const signing::Identity& id) {
  SignedParts parts = signed_parts(pdf);
  write_file(dir.file("content.bin"), parts.signed_bytes);
  write_file(dir.file("sig.der"), parts.cms);
  write_file(dir.file("ca.der"), id.certs_der[0]);
  // -CAfile expects PEM, so the DER certificate is converted first.
  Run pem = run({"openssl", "x509", "-inform", "DER", "-in", dir.file("ca.der"), "-out", dir.file("ca.pem")});
  Run loose = run({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir.file("sig.der"), "-content",
                   dir.file("content.bin"), "-noverify", "-out", "/dev/null"});
  Run trusted = run({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir.file("sig.der"),
                     "-content", dir.file("content.bin"), "-CAfile", dir.file("ca.pem"), "-purpose", "any", "-out",
                     "/dev/null"});
  return {pem.status == 0 && loose.status == 0 && trusted.status == 0, loose.out + trusted.out};
}

}  // namespace qv::test
