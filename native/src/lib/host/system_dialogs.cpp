/*
 * Turns JSON arguments into dialog requests and shows them as GTK file choosers or message boxes.
 * The parsers stop at the first malformed value and return an error naming it. The show functions
 * don't wait for the user: they move the callback into a heap record, which the signal handlers
 * later use to answer and then free. A file dialog answers with a path, an array of paths or null,
 * a message box with the pressed button's label or null.
 */
#include "lib/host/system_dialogs.h"

#include "lib/bridge/args.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace qv::lib {

namespace {

Error bad_args(const std::string& key, const std::string& command, const std::string& why) {
  return err("invalid args `" + key + "` for command " + command + ": " + why);
}

// A missing key and a null both count as absent. A wrong type also returns nothing, so only `bad`
// tells it apart; the flag is set but never cleared here, and callers test it after each read.
std::optional<std::string> optional_text(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool optional_flag(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    bad = true;
    return false;
  }
  return it->get<bool>();
}

// Button labels are shown as written: an underscore is not a mnemonic.
std::string literal_label(const std::string& label) {
  // GTK reads a doubled underscore as a literal one, so "save_as" becomes "save__as".
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// The chooser takes over each new filter's floating reference, so nothing is unreferenced here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Takes ownership of a GLib string and frees it; null becomes an empty string.
std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Where the dialog starts: a folder is opened; for a file, its folder is
// opened and (when saving) its name suggested.
void set_start(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  const std::string dir = take_string(g_path_get_dirname(path->c_str()));
  const std::string name = take_string(g_path_get_basename(path->c_str()));
  // For a bare name such as "report.pdf", g_path_get_dirname gives ".", which would pass the
  // folder test and move the chooser to the process's working directory. Requiring a slash
  // prevents that.
  const bool has_dir = path->find('/') != std::string::npos;
  if (has_dir && g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  if (saving) {
    // A name to save under need not exist yet, so it is set as text, while opening selects only a
    // file that is there.
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_select_filename(chooser, path->c_str());
  }
}

struct FilePending {
  DialogAnswer answer;
  bool multiple = false;
};

// Takes the record back from the signal data, so it is freed on return. Any response other than
// accept answers null.
void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<FilePending> pending(static_cast<FilePending*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      result = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      // take_string frees each name, which leaves only the list cells for g_slist_free.
      for (GSList* n = names; n; n = n->next) result.push_back(take_string(static_cast<gchar*>(n->data)));
      g_slist_free(names);
      // An accepted dialog without names answers like a cancelled one, so callers never get an
      // empty array.
      if (result.empty()) result = nullptr;
    } else {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      if (name) result = take_string(name);
    }
  }
  // Drops the reference from gtk_file_chooser_native_new; the names were copied out above, as the
  // dialog may be gone after this handler.
  g_object_unref(dialog);
  pending->answer(std::move(result));
}

// `saving` takes precedence over request.directory in the action, the title and the button label.
void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request, DialogAnswer answer, bool saving) {
  GtkFileChooserAction action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = saving ? "Save" : request.directory ? "Choose a Folder" : "Open";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : fallback_title, parent, action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // GTK doesn't allow multiple selection with the save action, so the setting is made only in the
  // other branch.
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  else gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  add_filters(chooser, request.filters);
  set_start(chooser, request.default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // `multiple` is forced off when saving, so a save dialog answers with a single path even if the
  // request asked for several.
  auto* pending = new FilePending{std::move(answer), !saving && request.multiple};
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// One record serves both the response and the destroy handler. `answered` lets only the first of
// them reach the callback, and it is set before the call so that a nested finish() does nothing.
struct MessagePending {
  DialogAnswer answer;
  std::vector<std::string> labels;
  bool answered = false;

  void finish(Json value) {
    if (answered) return;
    answered = true;
    answer(std::move(value));
  }
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<MessagePending*>(data);
  // Response ids are indexes into labels. GTK's own ids, such as the one for closing the window,
  // are negative and answer null.
  if (response >= 0 && static_cast<std::size_t>(response) < pending->labels.size())
    pending->finish(pending->labels[static_cast<std::size_t>(response)]);
  else
    pending->finish(nullptr);
  // Must come after finish(): destroying the box runs on_message_destroy, which would otherwise
  // answer null first. It also frees pending, so pending must not be used below.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed with its window before an answer: the call still gets one.
void on_message_destroy(GtkWidget*, gpointer data) {
  // The sole owner that frees the record. After a button press the finish() below has no effect.
  std::unique_ptr<MessagePending> pending(static_cast<MessagePending*>(data));
  pending->finish(nullptr);
}

}  // namespace

// Builds a glob that ignores ASCII case by giving each letter both forms: "pdf" becomes
// "*.[pP][dD][fF]" and "7z" becomes "*.7[zZ]". Glob characters are bracketed to match themselves,
// and bytes outside ASCII pass through unchanged. A lone "*" stays as it is and matches names
// without a dot too.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += static_cast<char>(g_ascii_tolower(c));
      out += static_cast<char>(g_ascii_toupper(c));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<FileDialogRequest> parse_file_dialog_args(const Json& args, const std::string& command) {
  FileDialogRequest req;
  auto it = args.find("options");
  // Options are optional as a whole: missing or null gives a default request.
  if (it == args.end() || it->is_null()) return req;
  const Json& o = *it;
  if (!o.is_object()) return bad_args("options", command, "invalid type: " + describe_json(o) + ", expected a map");
  bool bad = false;
  req.title = optional_text(o, "title", bad);
  if (bad) return bad_args("options.title", command, "expected a string");
  req.default_path = optional_text(o, "defaultPath", bad);
  if (bad) return bad_args("options.defaultPath", command, "expected a string");
  req.multiple = optional_flag(o, "multiple", bad);
  if (bad) return bad_args("options.multiple", command, "expected a boolean");
  req.directory = optional_flag(o, "directory", bad);
  if (bad) return bad_args("options.directory", command, "expected a boolean");
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    if (!f->is_array()) return bad_args("options.filters", command, "expected an array");
    for (const auto& entry : *f) {
      // The tests run left to right, so a key is read only once the entry is known to be an object
      // that has it.
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
          !entry.contains("extensions") || !entry["extensions"].is_array())
        return bad_args("options.filters", command, "expected {name, extensions}");
      FileFilter filter{entry["name"].get<std::string>(), {}};
      for (const auto& ext : entry["extensions"]) {
        // An empty extension would give the pattern "*.", which matches only names ending in a
        // dot.
        if (!ext.is_string() || ext.get<std::string>().empty())
          return bad_args("options.filters", command, "an extension must be a non-empty string");
        filter.extensions.push_back(ext.get<std::string>());
      }
      req.filters.push_back(std::move(filter));
    }
  }
  return req;
}

// Only the message is required. An absent kind keeps the default of MessageRequest, while an
// unknown one is an error.
Result<MessageRequest> parse_message_args(const Json& args) {
  const std::string command = "plugin:dialog|message";
  MessageRequest req;
  auto m = args.find("message");
  if (m == args.end() || !m->is_string()) return bad_args("message", command, "expected a string");
  req.message = m->get<std::string>();
  bool bad = false;
  req.title = optional_text(args, "title", bad);
  if (bad) return bad_args("title", command, "expected a string");
  auto kind = optional_text(args, "kind", bad);
  if (bad) return bad_args("kind", command, "expected a string");
  if (kind) {
    if (*kind == "info") req.kind = MessageKind::Info;
    else if (*kind == "warning") req.kind = MessageKind::Warning;
    else if (*kind == "error") req.kind = MessageKind::Error;
    else return bad_args("kind", command, "expected \"info\", \"warning\" or \"error\"");
  }
  if (auto b = args.find("buttons"); b != args.end() && !b->is_null()) {
    if (!b->is_array()) return bad_args("buttons", command, "expected an array of labels");
    for (const auto& label : *b) {
      if (!label.is_string() || label.get<std::string>().empty())
        return bad_args("buttons", command, "a label must be a non-empty string");
      req.buttons.push_back(label.get<std::string>());
    }
  }
  // Covers missing, null and empty button lists alike, so a parsed request has a button with id 0,
  // which show_message_dialog focuses.
  if (req.buttons.empty()) req.buttons.push_back("OK");
  return req;
}

void show_open_dialog(GtkWindow* parent, const FileDialogRequest& request, DialogAnswer answer) {
  show_file_dialog(parent, request, std::move(answer), false);
}

void show_save_dialog(GtkWindow* parent, const FileDialogRequest& request, DialogAnswer answer) {
  show_file_dialog(parent, request, std::move(answer), true);
}

// request.buttons must hold at least one label. The request is needed only during the call, since
// the labels are copied into the pending record.
void show_message_dialog(GtkWindow* parent, const MessageRequest& request, DialogAnswer answer) {
  const GtkMessageType type = request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : request.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                                   : GTK_MESSAGE_INFO;
  // The title is the box's bold first line (and its window title), the text below it.
  const std::string& primary = request.title ? *request.title : request.message;
  // The text goes through "%s" so that percent signs in it are not read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", primary.c_str());
  // Without a title the message is already the first line, so no second text is added.
  if (request.title) {
    gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  }
  // The first button is the main one: rightmost, the default and focused;
  // the others follow to its left in their order.
  for (std::size_t i = request.buttons.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request.buttons[i]).c_str(), static_cast<int>(i));
  // With the labels Save, Discard and Cancel, the loop adds ids 2, 1 and 0; pressing Discard sends
  // 1, which on_message_response turns back into its label.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0));
  auto* pending = new MessagePending{std::move(answer), request.buttons};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroy), pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace qv::lib
