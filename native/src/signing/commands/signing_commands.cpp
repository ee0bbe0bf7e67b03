/*
 * Registers the bridge commands that report, import and reset the signing identity and that
 * certify a document with it. They share one piece of session state, the imported identity:
 * importing sets it, use_app_identity clears it, and while it is empty the program's own identity
 * is used. Certifying takes the PDF bytes through signable, sign_update and check_signed before
 * the output is written, and the first failure ends the command with its error.
 */
#include "signing/commands/signing_commands.h"

#include "signing/app_identity.h"
#include "signing/sign.h"
#include "util/atomic_file.h"

namespace qv::lib {

// The session's imported identity, as SigningState holds it.
struct SigningIdentity {
  signing::Identity identity;
};

// Lets certify_document read its options with c.arg<signing::SignOptions>. Reason, location and
// contact may be absent, while name, placement and page are required whatever the mode.
template <>
struct Decode<signing::SignOptions> {
  static signing::SignOptions read(Json& v) {
    namespace sg = signing;
    RecordReader r(v, "SignOptions", {"mode", "reason", "location", "contact", "name", "placement", "page"});
    sg::SignOptions o;
    o.mode = sg::SignMode(decode_enum(r.node("mode"), "SignMode", sg::kSignModeNames));
    o.reason = r.optional<std::string>("reason");
    o.location = r.optional<std::string>("location");
    o.contact = r.optional<std::string>("contact");
    o.name = r.required<std::string>("name");
    o.placement = sg::Placement(decode_enum(r.node("placement"), "VisiblePlacement", sg::kPlacementNames));
    o.page = r.required<std::uint64_t>("page");
    return o;
  }
};

namespace {

Reply info_reply(const signing::IdentityInfo& info) { return json_reply(signing::to_json(info)); }

Result<signing::IdentityInfo> describe_app() {
  auto id = signing::app_identity();
  if (!id) return err(id.error());
  return signing::describe(*id, "app");
}

}  // namespace

void register_signing_commands(CommandTable& table) {
  table.add("sign_identity_info", Lane::Main, [](Call& c) {
    auto imported = c.states().signing.get();
    if (imported) return answer(signing::describe(imported->identity, "file"), info_reply);
    return answer(describe_app(), info_reply);
  });
  table.add("import_p12_identity", Lane::Main, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto password = c.arg<std::string>("password");
    auto id = signing::load_p12(bytes, password);
    std::fill(password.begin(), password.end(), '\0');
    if (!id) return error_reply(id.error());
    // Refused now rather than after the save dialog: an identity that cannot
    // make a signature.
    if (auto trial = signing::build_cms(*id, std::array<unsigned char, 32>{}); !trial)
      return error_reply("This digital ID cannot sign: " + trial.error());
    // Described before the move below empties the identity, and stored only once this has
    // succeeded, so a failed import leaves the earlier identity in use.
    auto info = signing::describe(*id, "file");
    if (!info) return error_reply(info.error());
    c.states().signing.set(std::make_shared<const SigningIdentity>(SigningIdentity{std::move(*id)}));
    return info_reply(*info);
  });
  table.add("use_app_identity", Lane::Main, [](Call& c) {
    c.states().signing.clear();
    return answer(describe_app(), info_reply);
  });
  table.add({"certify_document", Lane::Async, "Signing task failed: "}, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto options = c.arg<signing::SignOptions>("options");
    auto out_path = c.arg<FilePath>("outPath").value;
    (void)c.arg<std::optional<std::string>>("bookmark");
    // The shared pointer keeps this identity alive if another command replaces or clears the
    // session's one while the task runs.
    std::shared_ptr<const SigningIdentity> imported = c.states().signing.get();
    Result<signing::Identity> id = imported ? Result<signing::Identity>(imported->identity) : signing::app_identity();
    if (!id) return error_reply(id.error());
    auto pdf = signing::signable(std::move(bytes));
    if (!pdf) return error_reply(pdf.error());
    auto update = signing::sign_update(*pdf, *id, options);
    if (!update) return error_reply(update.error());
    // The signed file is the original bytes followed by the update. They are joined in memory for
    // the check alone; the writer gets the two parts as separate spans in the same order.
    Bytes whole(*pdf);
    whole.insert(whole.end(), update->begin(), update->end());
    if (Status s = signing::check_signed(*pdf, whole); !s) return error_reply(s.error());
    return answer(write_document_atomic(out_path, {std::span<const std::uint8_t>(*pdf), std::span<const std::uint8_t>(*update)}));
  });
}

}  // namespace qv::lib

namespace qv::signing {

void attach(lib::StartupHooks& hooks) { hooks.command_areas.push_back(lib::register_signing_commands); }

}  // namespace qv::signing
