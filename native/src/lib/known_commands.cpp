// The bridge's commands with their threading class (for engine commands, the
// engine queue they are served from); each area registers the body of its own
// (dispatcher.h).
#include "lib/dispatcher.h"

namespace qv::lib {

// Answers one fixed table that gives each command name its lane and a text. The lane separates
// work of the same kind too: render_page is on Engine while render_page_low is on
// EngineBackground, beside page search and text layout. The text is filled in only for Async
// entries, suggest_form_fields being the one Async entry without it, and is worded as the start of
// a failure message, with a closing colon and space for the reason to follow. The bodies are added
// elsewhere under the same names, so a renamed entry needs its registration renamed with it.
const std::vector<KnownCommand>& known_commands() {
  // Built on the first call and kept until the process ends; C++ makes that first construction
  // happen once even if several threads arrive together. When moving a command to another lane,
  // change its registration as well: set_has_dirty and cancel_export, for instance, are added with
  // Lane::Main in shell_commands.cpp, matching their entries here.
  static const std::vector<KnownCommand> commands = {
      // Engine: open documents and pages.
      {"open_document", Lane::Engine, ""},
      {"open_document_bytes", Lane::Engine, ""},
      {"close_document", Lane::Engine, ""},
      {"reload_document", Lane::Engine, ""},
      {"render_page", Lane::Engine, ""},
      {"render_page_low", Lane::EngineBackground, ""},
      {"search_page", Lane::EngineBackground, ""},
      {"get_form_fields", Lane::Engine, ""},
      {"list_attachments", Lane::Engine, ""},
      {"read_attachment", Lane::Engine, ""},
      {"get_text_layout", Lane::EngineBackground, ""},
      {"apply_text_edit", Lane::Engine, ""},
      {"ocr_recognize", Lane::Async, "Vision text recognition failed: "},
      {"apply_ocr_lines", Lane::Engine, ""},
      {"suggest_form_fields", Lane::Async, ""},
      // Start-up and windows.
      {"app_ready", Lane::Main, ""},
      {"get_app_config", Lane::Main, ""},
      {"take_pending_open_files", Lane::Main, ""},
      {"close_main_window", Lane::Main, ""},
      {"open_print_window", Lane::Main, ""},
      {"print_current_window", Lane::Async, "print setup failed: "},
      {"set_has_dirty", Lane::Main, ""},
      // Files.
      {"save_document", Lane::Files, ""},
      {"read_document_bytes", Lane::Files, ""},
      {"file_size", Lane::Main, ""},
      {"path_exists", Lane::Main, ""},
      {"file_metadata", Lane::Main, ""},
      {"make_security_bookmark", Lane::Main, ""},
      {"get_hostname", Lane::Main, ""},
      {"save_recent_thumb", Lane::EngineBackground, ""},
      {"get_recent_thumbs", Lane::Main, ""},
      // Menu.
      {"set_doc_context", Lane::Main, ""},
      {"update_recents_menu", Lane::Main, ""},
      {"set_theme_checked", Lane::Main, ""},
      // Export and rewriting.
      {"export_document", Lane::Async, "export task failed: "},
      {"cancel_export", Lane::Main, ""},
      {"archival_preflight", Lane::Async, "archival pre-flight task failed: "},
      {"embed_page_thumbnails", Lane::Async, "embed thumbnails task failed: "},
      {"optimize_pdf_bytes", Lane::Engine, ""},
      // Security, signing and properties.
      {"set_document_metadata", Lane::Main, ""},
      {"document_properties", Lane::Main, ""},
      {"read_security_info", Lane::Worker, ""},
      {"decrypt_document_bytes", Lane::Worker, ""},
      {"encrypt_pdf_bytes", Lane::Worker, ""},
      {"import_p12_identity", Lane::Main, ""},
      {"sign_identity_info", Lane::Main, ""},
      {"use_app_identity", Lane::Main, ""},
      {"certify_document", Lane::Async, "Signing task failed: "},
      // Document creation and sharing.
      {"image_to_png", Lane::Async, "image conversion task failed: "},
      {"create_pdf_from_web_page", Lane::Async, "PDF from Web Page task failed: "},
      {"create_pdf_from_text_file", Lane::Async, "PDF from text task failed: "},
      {"create_pdf_from_rtf_file", Lane::Async, "PDF from RTF task failed: "},
      {"create_pdf_from_clipboard", Lane::Async, "PDF from clipboard task failed: "},
      {"create_pdf_from_capture", Lane::Async, "Screen capture task failed: "},
      {"create_pdf_portfolio", Lane::Async, "portfolio build task failed: "},
      {"show_share_sheet", Lane::Main, ""},
      {"open_scanner_panel", Lane::Main, ""},
      // Online services.
      {"get_api_token", Lane::Main, ""},
      {"set_api_token", Lane::Main, ""},
      {"clear_api_token", Lane::Main, ""},
      {"vault_cache_path", Lane::Main, ""},
      {"remove_vault_cache_file", Lane::Main, ""},
      {"open_wizard_window", Lane::Main, ""},
      {"close_wizard_window", Lane::Main, ""},
  };
  // Callers get a reference to the one table, not a copy. It is const after construction, so it
  // can be read from several threads without a lock, and pointers to its entries stay valid.
  return commands;
}

}  // namespace qv::lib
