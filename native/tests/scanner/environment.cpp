/*
 * Prepares the process before the first test: a temporary folder gets a SANE configuration and a
 * small desktop tree, environment variables point the libraries there, and then GTK starts.
 * GoogleTest drives this through a global environment registered during static initialization. The
 * tests reach the same folder through the two functions at the end.
 */
#include "scanner/environment.h"

#include "support/pdf_builder.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qv::test {

namespace {

// Empty until SetUp has run, and both accessors below dereference it, so they may be called from
// running tests but not from static initializers.
std::unique_ptr<TempDir> dir;

class Surroundings : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<TempDir>();
    std::ofstream(dir->file("dll.conf")) << "test\n";
    std::filesystem::copy_file("/etc/sane.d/test.conf", dir->file("test.conf"));
    setenv("SANE_CONFIG_DIR", dir->path().c_str(), 1);

    for (const char* sub : {"data/applications", "home-data", "config"})
      std::filesystem::create_directories(dir->file(sub));
    // The system's MIME database and icons, not its applications.
    for (const char* shared : {"mime", "icons"})
      std::filesystem::create_directory_symlink(std::string("/usr/share/") + shared, dir->file("data/") + shared);
    const std::string viewer = dir->file("fake-viewer");
    // printf adds no newline, so the marker holds exactly the path passed as the first argument.
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << fake_viewer_marker() << "'\n";
    chmod(viewer.c_str(), 0700);
    std::ofstream(dir->file("data/applications/fake-viewer.desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << kFakeViewerName << "\nExec=" << viewer
        << " %f\nMimeType=application/pdf;\n";
    // The index update-desktop-database keeps, which GIO looks types up in.
    std::ofstream(dir->file("data/applications/mimeinfo.cache"))
        << "[MIME Cache]\napplication/pdf=fake-viewer.desktop;\n";
    setenv("XDG_DATA_DIRS", dir->file("data").c_str(), 1);
    setenv("XDG_DATA_HOME", dir->file("home-data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir->file("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir->file("config").c_str(), 1);

    // Comes after the setenv calls because the libraries may keep what they read at startup.
    gtk_init(nullptr, nullptr);
    // This thread is the main loop's, as in the program.
    g_main_context_acquire(nullptr);
  }
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* const kSurroundings = ::testing::AddGlobalTestEnvironment(new Surroundings);

}  // namespace

std::string fake_viewer_marker() { return dir->file("viewer-was-given"); }

std::string environment_dir() { return dir->path(); }

}  // namespace qv::test
