/*
 * Registers the open, save and message dialogs as plugin commands. Each handler parses the
 * arguments to a JSON object, turns that into a typed request and shows the dialog. Bad arguments
 * are answered at once; otherwise the responder moves into the dialog's callback and answers when
 * the dialog delivers its value.
 */
#include "lib/host/dialog_plugin.h"

#include "lib/bridge/args.h"
#include "lib/bridge/reply.h"
#include "lib/host/system_dialogs.h"

namespace qv::lib {

namespace {

// The call's argument object; nullopt (after answering) when it does not parse.
std::optional<Json> object_args(const PluginCall& call, Responder& respond) {
  std::string why = "the arguments are not valid JSON";
  try {
    Json args = Json::parse(call.inv.args_json);
    if (args.is_object()) return args;
    why = "invalid type: " + describe_json(args) + ", expected a map";
  } catch (const std::exception&) {
  }
  respond(error_reply("invalid args for command " + call.inv.command + ": " + why));
  return std::nullopt;
}

// A call without a window gives a null parent.
GtkWindow* parent_of(const PluginCall& call) { return call.window ? call.window->window : nullptr; }

// The answer goes back through the responder, which may be called once only.
DialogAnswer reply_with(Responder respond) {
  // The responder moves into the returned function, so the handler must not use its own
  // afterwards. A null value becomes a null reply, and other values go out as JSON.
  return [respond = std::move(respond)](Json value) mutable {
    respond(value.is_null() ? null_reply() : json_reply(value));
  };
}

// The handler keeps name as a bare pointer, so it must outlive the registration; the string
// literals passed below do.
void file_command(Plugins& plugins, const char* name, bool saving) {
  plugins.add(name, [name, saving](PluginCall& call, Responder respond) {
    // The responder goes in by reference and is moved only once the request is valid, because the
    // error paths still need it.
    auto args = object_args(call, respond);
    if (!args) return;
    auto request = parse_file_dialog_args(*args, name);
    if (!request) {
      respond(error_reply(request.error()));
      return;
    }
    if (saving)
      show_save_dialog(parent_of(call), *request, reply_with(std::move(respond)));
    else
      show_open_dialog(parent_of(call), *request, reply_with(std::move(respond)));
  });
}

}  // namespace

void register_dialog_plugin(Plugins& plugins) {
  file_command(plugins, "plugin:dialog|open", false);
  file_command(plugins, "plugin:dialog|save", true);
  plugins.add("plugin:dialog|message", [](PluginCall& call, Responder respond) {
    auto args = object_args(call, respond);
    if (!args) return;
    auto request = parse_message_args(*args);
    if (!request) {
      respond(error_reply(request.error()));
      return;
    }
    show_message_dialog(parent_of(call), *request, reply_with(std::move(respond)));
  });
}

}  // namespace qv::lib
