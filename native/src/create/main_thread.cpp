#include "create/main_thread.h"

#include <glib.h>

namespace qv::create {

void check_main_thread() {
  if (!g_main_context_is_owner(g_main_context_default()))
    g_error("run_on_main_thread's callback must itself run on the GTK main thread");
}

}  // namespace qv::create
