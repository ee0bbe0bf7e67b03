// The program's whole command surface: the desktop program's commands and
// every area attached as main.cpp attaches them, with the commands not built
// yet, make the bridge's 64, each named once, with the batch renders and the
// Protect dialog's password check.
#include "create/commands/create_commands.h"
#include "engine/commands/engine_commands.h"
#include "export/commands/export_commands.h"
#include "lib/desktop_commands.h"
#include "menu/menu.h"
#include "online/commands/online_commands.h"
#include "ocr/commands/ocr_commands.h"
#include "properties/commands/properties_commands.h"
#include "recents/commands/recents_commands.h"
#include "security/commands/security_commands.h"
#include "signing/commands/signing_commands.h"
#include "updater/plugins.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace qv;

TEST(CommandSurface, IsTheBridgesSixtyFourAndTwoBatchRendersWithSixteenLong) {
  lib::StartupHooks hooks;
  engine::attach(hooks);
  security::attach(hooks);
  properties::attach(hooks);
  exporter::attach(hooks);
  signing::attach(hooks);
  ocr::attach(hooks);
  menu::attach(hooks);
  updater::attach(hooks);
  create::attach(hooks);
  recents::attach(hooks);
  online::attach(hooks);
  const lib::CommandTable table = lib::build_command_table(hooks);

  std::set<std::string> names;
  int async = 0;
  for (const auto& name : table.names()) {
    EXPECT_TRUE(names.insert(name).second) << name;
    async += table.find(name)->lane == lib::Lane::Async;
  }
  for (const auto& spec : lib::pending_commands()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name << " is registered and pending";
    async += spec.lane == lib::Lane::Async;
  }
  // The sixty-four and the commands added beside them: the batch renders of
  // many pages at once and image_to_pdf (Async), check_encryption_passwords,
  // store_vault_file (a checked download into the cloud cache),
  // copy_pdf_as_shown (a file the page library cannot read, written anew).
  // optimize_pdf_bytes runs as a job beside the engine (Async too).
  const std::set<std::string> added = {"render_pages", "render_pages_low", "image_to_pdf", "check_encryption_passwords",
                                       "store_vault_file", "copy_pdf_as_shown"};
  for (const auto& name : added) EXPECT_TRUE(names.count(name)) << name;
  EXPECT_EQ(names.size(), 64u + added.size());
  EXPECT_EQ(async, 14 + 3 + 1);
  for (const char* name : {"open_document", "render_page", "search_page", "encrypt_pdf_bytes", "document_properties", "file_size",
                           "set_has_dirty", "app_ready", "set_doc_context", "export_document"})
    EXPECT_TRUE(table.find(name)) << name;
  EXPECT_EQ(table.find("render_page")->lane, lib::Lane::Engine);
  for (const char* name : {"render_pages", "render_pages_low"}) {
    ASSERT_TRUE(table.find(name)) << name;
    EXPECT_EQ(table.find(name)->lane, lib::Lane::Async) << name;
  }
  EXPECT_EQ(table.find("search_page")->lane, lib::Lane::EngineBackground);
  EXPECT_EQ(table.find("save_document")->lane, lib::Lane::Files);
  EXPECT_EQ(table.find("encrypt_pdf_bytes")->lane, lib::Lane::Worker);
  EXPECT_EQ(table.find("check_encryption_passwords")->lane, lib::Lane::Main);
  EXPECT_EQ(table.find("set_document_metadata")->lane, lib::Lane::Worker);
  EXPECT_EQ(table.find("file_size")->lane, lib::Lane::Main);
  EXPECT_EQ(table.find("export_document")->lane, lib::Lane::Async);
  EXPECT_EQ(table.find("certify_document")->lane, lib::Lane::Async);
  EXPECT_EQ(table.find("sign_identity_info")->lane, lib::Lane::Main);
  EXPECT_EQ(table.find("store_vault_file")->lane, lib::Lane::Engine);
}
