// Password protection on the bridge: encrypt, decrypt and the security report.
#include "lib/commands.h"
#include "security/decrypt.h"
#include "security/encrypt.h"

namespace qv::lib {

// Converts the "params" argument of encrypt_pdf_bytes. read returns the value itself, so a failed
// Result can only leave it as a DecodeError, which carries the parser's message.
template <>
struct Decode<security::encrypt::EncryptionParams> {
  static security::encrypt::EncryptionParams read(Json& v) {
    auto params = security::encrypt::encryption_params_from_json(v);
    if (!params) throw DecodeError(params.error());
    return std::move(params).value();
  }
};

// Each handler takes its arguments first and then passes the Result to answer, along with the
// function that shapes a success: bytes_reply for the two that yield a document, JSON for the
// report.
void register_security_commands(CommandTable& table) {
  table.add("encrypt_pdf_bytes", Lane::Main, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto params = c.arg<security::encrypt::EncryptionParams>("params");
    return answer(security::encrypt::encrypt_bytes(bytes, params), bytes_reply);
  });
  table.add("decrypt_document_bytes", Lane::Main, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto password = c.arg<std::string>("password");
    return answer(security::decrypt::decrypt_bytes(bytes, password), bytes_reply);
  });
  table.add("read_security_info", Lane::Main, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    return answer(security::decrypt::read_security_info(bytes),
                  [](const security::decrypt::SecurityInfo& info) { return json_reply(to_json(info)); });
  });
}

}  // namespace qv::lib
