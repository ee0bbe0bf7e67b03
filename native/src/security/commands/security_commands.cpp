// Password protection on the bridge: encrypt, decrypt and the security report.
#include "security/commands/security_commands.h"

#include "security/commands/security_args.h"
#include "security/decrypt.h"

namespace qv::lib {

void register_security_commands(CommandTable& table) {
  table.add("encrypt_pdf_bytes", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto params = c.arg<security::encrypt::EncryptionParams>("params");
    return answer(security::encrypt::encrypt_bytes(bytes, params), bytes_reply);
  });
  // The encryptor's own password rule, for the Protect dialog: null when the
  // method can store both passwords, else the sentence saying why not.
  table.add("check_encryption_passwords", Lane::Main, [](Call& c) {
    auto params = c.arg<security::encrypt::EncryptionParams>("params");
    auto problem = security::encrypt::password_problem(params);
    return problem ? json_reply(Json(*problem)) : null_reply();
  });
  table.add("decrypt_document_bytes", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto password = c.arg<std::string>("password");
    return answer(security::decrypt::decrypt_bytes(bytes, password), bytes_reply);
  });
  table.add("read_security_info", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    return answer(security::decrypt::read_security_info(bytes),
                  [](const security::decrypt::SecurityInfo& info) { return json_reply(to_json(info)); });
  });
}

}  // namespace qv::lib

namespace qv::security {

void attach(lib::StartupHooks& hooks) { hooks.command_areas.push_back(lib::register_security_commands); }

}  // namespace qv::security
