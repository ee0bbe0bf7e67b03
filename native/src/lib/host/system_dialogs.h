// The system's file dialogs and message box for the dialog plugin commands.
// Each dialog is shown modal to its window and answers from its "response"
// signal: nothing here runs a nested main loop, so a command that shows a
// dialog returns at once and its reply follows when the user answers.
#pragma once

#include "util/json.h"
#include "util/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace qv::lib {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct FileDialogRequest {
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // a folder, or a file (its folder and name)
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose a folder
};

enum class MessageKind { Info, Warning, Error };

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::vector<std::string> buttons;  // labels, left to right; the first is the default
};

// The arguments of plugin:dialog|open and plugin:dialog|save: {options: {title?,
// defaultPath?, filters?: [{name, extensions}], multiple?, directory?}}.
Result<FileDialogRequest> parse_file_dialog_args(const Json& args, const std::string& command);
// The arguments of plugin:dialog|message: {message, title?, kind?, buttons?}.
Result<MessageRequest> parse_message_args(const Json& args);

// A GTK glob that matches the extension in any letter case ("pdf" → "*.[pP][dD][fF]").
std::string extension_pattern(const std::string& extension);

using DialogAnswer = std::function<void(Json)>;

// Shows the open dialog; answers the chosen path (a list with `multiple`), or
// null when nothing was chosen.
void show_open_dialog(GtkWindow* parent, const FileDialogRequest& request, DialogAnswer answer);
// Shows the save dialog (it asks before replacing a file); answers the path or null.
void show_save_dialog(GtkWindow* parent, const FileDialogRequest& request, DialogAnswer answer);
// Shows the message box; answers the pressed button's label, or null when it
// was closed another way (Escape, the window's close button, its window gone).
void show_message_dialog(GtkWindow* parent, const MessageRequest& request, DialogAnswer answer);

}  // namespace qv::lib
