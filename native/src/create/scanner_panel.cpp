/*
 * Shows the scanner window and carries its work between two threads. Each user action posts a job
 * to the scanner thread, and the job posts its result back to the main thread, where the widgets
 * are updated: finding devices leads to choosing one, then to its settings, then to scanning. Jobs
 * and results hold a shared reference to State, so it outlives the Panel while any are pending,
 * and results check `open` before touching widgets. Pages are encoded and written on the scanner
 * thread but announced on the main thread.
 */
#include "create/scanner_panel.h"

#include "codec/png.h"
#include "create/sane_scanner.h"
#include "create/scan_worker.h"
#include "create/scanner.h"
#include "util/os_error.h"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace qv::create::scanner {

namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "open_scanner_panel: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string pages_text(int n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

// Writes bytes to a new file (never an existing one or through a link).
Status write_new_file(const std::string& path, const Bytes& bytes) {
  // O_EXCL makes the open fail when the name is taken, and 0600 keeps the page readable by its
  // owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  std::size_t done = 0;
  // A write may take only part of the data: of 10000 bytes the first may take 4096, and the next
  // then starts at offset 4096 with 5904 left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err(os_error_text(e));
    }
    done += std::size_t(n);
  }
  // Some file systems report a failed write only at close, so the file counts as written only
  // after this succeeds.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return err(os_error_text(e));
  }
  return ok_status();
}

}  // namespace

struct Panel::State : std::enable_shared_from_this<State> {
  lib::EventSink* events = nullptr;
  // Set before the first job is posted and not changed after, so the scanner thread reads it
  // without a lock.
  std::string dir;
  std::function<void()> closing;

  // Main thread only.
  GtkWindow* window = nullptr;
  GtkListBox* devices = nullptr;
  GtkWidget* refresh = nullptr;
  GtkGrid* settings = nullptr;
  GtkWidget* scan_button = nullptr;
  GtkLabel* status = nullptr;
  std::vector<sane::Device> device_list;
  // Empty while nothing is connected, also during connecting; show_settings fills it once the
  // device has answered.
  std::string chosen_device;
  // Option name and its box, in the order the device's settings were listed. The pointers are
  // valid only until clear_settings destroys the boxes.
  std::vector<std::pair<std::string, GtkComboBoxText*>> combos;
  std::uint64_t selection = 0;  // counts choices, so a late answer for an earlier one is dropped
  bool open = true;
  bool scanning = false;
  int pages_this_scan = 0;

  // Shared with the scanner thread.
  std::mutex write_mutex;
  bool closed = false;  // no page file is written once set
  // Guards the pointer below, not the use of the device. It is held only briefly, so
  // window_closing on the main thread need not wait for a scan to end before it can cancel it.
  std::mutex scanner_mutex;
  std::shared_ptr<sane::Scanner> scanner;
  // Runs on over all scans of this panel, so a second scan does not reuse the names of the first:
  // after scan-1.png and scan-2.png comes scan-3.png.
  std::uint64_t next_page = 1;  // scanner thread

  void set_status(const std::string& text) { gtk_label_set_text(status, text.c_str()); }

  void set_controls(bool sensitive) {
    gtk_widget_set_sensitive(scan_button, sensitive && !chosen_device.empty());
    gtk_widget_set_sensitive(GTK_WIDGET(devices), sensitive);
    gtk_widget_set_sensitive(refresh, sensitive);
    for (auto& [name, combo] : combos) gtk_widget_set_sensitive(GTK_WIDGET(combo), sensitive);
  }

  void build() {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, kPanelTitle);
    gtk_window_set_default_size(window, 720, 560);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* hint = gtk_label_new(kPanelHint);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);

    // The device list.
    GtkWidget* list_frame = gtk_frame_new("Scanners");
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroller, -1, 150);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    devices = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(devices, GTK_SELECTION_BROWSE);
    gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(devices));
    gtk_container_add(GTK_CONTAINER(list_frame), scroller);
    gtk_box_pack_start(GTK_BOX(box), list_frame, FALSE, FALSE, 0);
    GtkWidget* list_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    refresh = gtk_button_new_with_label("Refresh");
    gtk_box_pack_end(GTK_BOX(list_buttons), refresh, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), list_buttons, FALSE, FALSE, 0);

    // The chosen scanner's settings.
    GtkWidget* settings_frame = gtk_frame_new("Scan Settings");
    settings = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(settings, 8);
    gtk_grid_set_column_spacing(settings, 12);
    gtk_container_set_border_width(GTK_CONTAINER(settings), 12);
    gtk_container_add(GTK_CONTAINER(settings_frame), GTK_WIDGET(settings));
    gtk_box_pack_start(GTK_BOX(box), settings_frame, TRUE, TRUE, 0);

    GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    status = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(status, 0);
    gtk_label_set_ellipsize(status, PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(actions), GTK_WIDGET(status), TRUE, TRUE, 0);
    scan_button = gtk_button_new_with_label("Scan");
    gtk_widget_set_can_default(scan_button, TRUE);
    gtk_window_set_default(window, scan_button);
    gtk_widget_set_sensitive(scan_button, FALSE);
    gtk_box_pack_end(GTK_BOX(actions), scan_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), actions, FALSE, FALSE, 0);

    // GTK sends a null row when the selection is cleared. The row's index is also the index into
    // device_list, because show_devices adds the rows in that order.
    g_signal_connect(devices, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                       if (row) static_cast<State*>(self)->choose_device(std::size_t(gtk_list_box_row_get_index(row)));
                     }), this);
    g_signal_connect(refresh, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<State*>(self)->look_for_devices(); }), this);
    g_signal_connect(scan_button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<State*>(self)->start_scan(); }), this);
    // Reached both when the user closes the window and when ~Panel destroys it.
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<State*>(self)->window_closing(); }), this);
  }

  // Refresh stays off until show_devices runs, so searches do not pile up. Needs State to be owned
  // by a shared_ptr already, which is why Panel's constructor calls it and State itself does not.
  void look_for_devices() {
    gtk_widget_set_sensitive(refresh, FALSE);
    set_status("Looking for scanners…");
    post_scan_job([self = shared_from_this()] {
      Status started = sane::start();
      // A failed start takes the same way as a failed search, so show_devices reports both.
      auto found = started ? sane::list_devices() : Result<std::vector<sane::Device>>(err(started.error()));
      on_main_thread([self, found = std::move(found)]() mutable { self->show_devices(std::move(found)); });
    });
  }

  void show_devices(Result<std::vector<sane::Device>> found) {
    if (!open) return;
    // A scan can be started while a search is still queued or running. Refresh then stays off
    // here, and scan_done turns it on again.
    gtk_widget_set_sensitive(refresh, !scanning);
    if (!found) {
      log_line("device browser error: " + found.error());
      set_status("Couldn't look for scanners: " + found.error());
      return;
    }
    device_list = std::move(*found);
    // The returned list is a copy owned by the caller, so destroying rows does not disturb the
    // walk.
    GList* rows = gtk_container_get_children(GTK_CONTAINER(devices));
    for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
    g_list_free(rows);
    // The row to select afterwards: with "test:1" chosen and found second, keep is 1; if it has
    // gone, the first row is taken.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < device_list.size(); ++i) {
      const auto& d = device_list[i];
      const std::string text = d.label() + " (" + d.name + ")";
      GtkWidget* label = gtk_label_new(text.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_widget_set_margin_start(label, 8);
      gtk_widget_set_margin_top(label, 4);
      gtk_widget_set_margin_bottom(label, 4);
      gtk_container_add(GTK_CONTAINER(devices), label);
      if (d.name == chosen_device) keep = i;
    }
    gtk_widget_show_all(GTK_WIDGET(devices));
    if (device_list.empty()) {
      chosen_device.clear();
      clear_settings();
      set_status("No scanners found.");
      return;
    }
    set_status("");
    // Selecting the row emits "row-selected", which calls choose_device. This connects the first
    // scanner without a click, and does nothing more for one already connected with its settings
    // shown. The status is cleared before, as choose_device writes its own.
    gtk_list_box_select_row(devices, gtk_list_box_get_row_at_index(devices, int(keep)));
  }

  void clear_settings() {
    GList* children = gtk_container_get_children(GTK_CONTAINER(settings));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    // The boxes are destroyed above, so their pointers must go too.
    combos.clear();
    gtk_widget_set_sensitive(scan_button, FALSE);
  }

  void choose_device(std::size_t index) {
    if (index >= device_list.size() || scanning) return;
    // A copy, because a new search may replace device_list before the job runs.
    const sane::Device device = device_list[index];
    if (device.name == chosen_device && !combos.empty()) return;
    chosen_device.clear();
    clear_settings();
    // Choosing a second device before the first has answered makes selection 2; the answer
    // carrying choice 1 then no longer matches and show_settings drops it.
    const std::uint64_t choice = ++selection;
    set_status("Connecting to " + device.label() + "…");
    post_scan_job([self = shared_from_this(), device, choice] {
      {
        // Earlier scan jobs have ended on this thread and given up their references, so the old
        // device is let go before the next is opened. The lock ends before open(), which may
        // block.
        std::lock_guard lock(self->scanner_mutex);
        self->scanner.reset();
      }
      auto opened = sane::Scanner::open(device.name);
      Result<std::vector<sane::Setting>> settings = opened ? Result<std::vector<sane::Setting>>((*opened)->settings())
                                                           : Result<std::vector<sane::Setting>>(err(opened.error()));
      if (opened) {
        std::lock_guard lock(self->scanner_mutex);
        self->scanner = std::move(*opened);
      }
      on_main_thread([self, device, choice, settings = std::move(settings)]() mutable {
        self->show_settings(device, choice, std::move(settings));
      });
    });
  }

  void show_settings(const sane::Device& device, std::uint64_t choice, Result<std::vector<sane::Setting>> found) {
    // Nothing may be touched after closing, as the widgets are gone.
    if (!open || choice != selection) return;
    if (!found) {
      log_line("scanner error: " + found.error());
      set_status("Couldn't connect to the scanner: " + found.error());
      return;
    }
    chosen_device = device.name;
    int row = 0;
    for (const auto& s : *found) {
      GtkWidget* label = gtk_label_new(s.title.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 1);
      GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(gtk_combo_box_text_new());
      // The first value is shown when the current one is not among those offered.
      int active = 0;
      for (std::size_t i = 0; i < s.values.size(); ++i) {
        const std::string shown = s.name == "resolution" ? s.values[i] + " dpi" : s.values[i];
        // The id is the bare value and the text is for the user: "300" is shown as "300 dpi", but
        // start_scan reads back "300", which the device accepts.
        gtk_combo_box_text_append(combo, s.values[i].c_str(), shown.c_str());
        if (s.values[i] == s.current) active = int(i);
      }
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
      gtk_grid_attach(settings, label, 0, row, 1, 1);
      gtk_grid_attach(settings, GTK_WIDGET(combo), 1, row, 1, 1);
      combos.emplace_back(s.name, combo);
      ++row;
    }
    gtk_widget_show_all(GTK_WIDGET(settings));
    gtk_widget_set_sensitive(scan_button, TRUE);
    // Return scans.
    gtk_widget_grab_focus(scan_button);
    set_status("Ready to scan with " + device.label() + ".");
  }

  void start_scan() {
    if (scanning || chosen_device.empty()) return;
    // Read here, because the boxes belong to the main thread; the job gets a copy of the texts. A
    // box with nothing active has no id and is left out.
    std::vector<std::pair<std::string, std::string>> values;
    for (auto& [name, combo] : combos)
      if (const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo))) values.emplace_back(name, id);
    scanning = true;
    pages_this_scan = 0;
    set_controls(false);
    set_status("Scanning…");
    post_scan_job([self = shared_from_this(), values] {
      std::shared_ptr<sane::Scanner> device;
      {
        std::lock_guard lock(self->scanner_mutex);
        // Its own reference keeps the device open through the scan even when window_closing takes
        // the shared one.
        device = self->scanner;
      }
      // Stands as the result when the scanner was taken away before this job ran.
      Result<int> scanned = err("no scanner is connected");
      if (device) {
        // A value the device refuses is logged and the scan goes on with the other settings.
        for (const auto& [name, value] : values)
          if (Status set = device->set(name, value); !set) log_line("scanner error: " + set.error());
        scanned = device->scan([self](sane::Image image) { return self->store_page(std::move(image)); });
      }
      // Posted after the announcements of the pages and with the same priority, so the final count
      // replaces the running one and not the reverse.
      on_main_thread([self, scanned = std::move(scanned)] { self->scan_done(scanned); });
    });
  }

  // Scanner thread: the page as a PNG file in the scan directory, then its
  // event. False stops the scan.
  bool store_page(sane::Image image) {
    // Rows have no padding, so the stride is width times components: 1000 RGB pixels take 3000
    // bytes.
    codec::PixelView view{image.samples.data(), image.width, image.height,
                          std::size_t(image.width) * std::size_t(image.components), image.components};
    auto png = codec::encode_png(view);
    if (!png) {
      log_line("scan failed: " + png.error());
      return false;
    }
    std::string path;
    {
      // Held over both the check and the write. window_closing takes the same lock to set closed,
      // so it waits for a page being written, and no file appears after it.
      std::lock_guard lock(write_mutex);
      if (closed) return false;
      path = dir + "/scan-" + std::to_string(next_page++) + ".png";
      if (Status written = write_new_file(path, *png); !written) {
        log_line("scan failed: " + written.error());
        return false;
      }
    }
    on_main_thread([self = shared_from_this(), path] {
      // The window closed between the write and this call. The page was not announced, so its file
      // is removed, and no "scanner-page" follows "scanner-closed".
      if (!self->open) {
        ::unlink(path.c_str());
        return;
      }
      self->events->emit("main", "scanner-page", Json(path));
      ++self->pages_this_scan;
      self->set_status("Scanned " + pages_text(self->pages_this_scan) + "…");
    });
    return true;
  }

  void scan_done(const Result<int>& scanned) {
    if (!open) return;
    scanning = false;
    set_controls(true);
    // Comes after set_controls, since only a sensitive button can take the focus; Return then
    // scans the next page.
    gtk_widget_grab_focus(scan_button);
    if (!scanned) {
      log_line("scan failed: " + scanned.error());
      set_status("The scan failed: " + scanned.error());
      return;
    }
    set_status("Scanned " + pages_text(*scanned) + ".");
  }

  void window_closing() {
    // Runs once. Setting open first makes results that arrive later return early.
    if (!open) return;
    open = false;
    // The widgets go with the window; none calls back into this any more.
    for (gpointer w : {gpointer(window), gpointer(devices), gpointer(refresh), gpointer(scan_button)})
      g_signal_handlers_disconnect_by_data(w, this);
    {
      std::lock_guard lock(write_mutex);
      closed = true;
    }
    std::shared_ptr<sane::Scanner> device;
    {
      std::lock_guard lock(scanner_mutex);
      // A scan job still queued finds no scanner after this and ends without scanning.
      device = std::move(scanner);
    }
    // Called from the main thread while the scan may be running, so that it ends soon and the
    // closing job gets its turn.
    if (device) device->cancel();
    // The device is closed on the scanner thread, after any scan running there.
    post_scan_job([device = std::move(device)]() mutable { device.reset(); });
    events->emit("main", "scanner-closed", Json());
    // Moved to a local, because the call may destroy this State and the member with it.
    auto done = std::move(closing);
    if (done) done();  // may delete the panel: nothing of it is used after
  }
};

// The fields are set before build() and the first search, since signal handlers and jobs use them.
Panel::Panel(lib::EventSink& events, GtkWindow* parent, std::string dir, std::function<void()> closing)
    : state_(std::make_shared<State>()) {
  state_->events = &events;
  state_->dir = std::move(dir);
  state_->closing = std::move(closing);
  state_->build();
  if (parent) {
    gtk_window_set_transient_for(state_->window, parent);
    gtk_window_set_position(state_->window, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(state_->window, GTK_WIN_POS_CENTER);
  }
  gtk_widget_show_all(GTK_WIDGET(state_->window));
  gtk_window_present(state_->window);
  state_->look_for_devices();
}

Panel::~Panel() {
  // Destroying the window runs window_closing at once, and the callback would reset the pointer
  // whose Panel is being deleted here. "scanner-closed" is still sent. When the callback itself
  // led here, open is already false and the window is not destroyed twice.
  state_->closing = nullptr;
  if (state_->open) gtk_widget_destroy(GTK_WIDGET(state_->window));
}

GtkWindow* Panel::window() const { return state_->window; }

}  // namespace qv::create::scanner
