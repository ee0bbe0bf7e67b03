// The wizard window: a separate native window showing one page of the
// service's web application. It has no route to the program's bridge (a web
// context of its own, without the app schemes): its page can only hand its
// completion message to "main" as the event "wizard-assembled", through a
// relay that lives in an isolated script world, and the native side checks
// the sender's origin again before emitting. Its pages may go only to the
// site and web-app origins, open no windows and save no files. Main thread
// only.
#pragma once

#include "lib/app_context.h"
#include "lib/bridge/events.h"
#include "util/result.h"

#include <string>

namespace qv::online {

inline constexpr const char* kWizardEvent = "wizard-assembled";

// The origin rule: https, exactly the web-app origin's host and its port
// (the default port may be written out), no user info. The errors are the
// command's texts.
Status check_wizard_url(const std::string& url, const std::string& web_app_origin);

// The relay installed in every page of the window: forwards the page's
// same-origin messages when the page is on the site or web-app origin.
std::string relay_script(const lib::ServiceOrigins& origins);

// Whether the wizard's web view may go to url (main frame or an embedded
// frame): https on the site or web-app origin, or about:blank / about:srcdoc.
bool may_navigate(const std::string& url, const lib::ServiceOrigins& origins);

// Whether a message from the window's page may become an event: the page is
// on the site or web-app origin and the event is the wizard's.
bool may_relay(const std::string& page_url, const std::string& event, const lib::ServiceOrigins& origins);

// Replaces any open wizard window by one on url (checked by the rule).
Status open_wizard_window(const std::string& url, const lib::ServiceOrigins& origins, lib::EventSink& events);
// Asks the open wizard window to close; nothing without one.
Status close_wizard_window();
// The URL the open wizard window shows; empty without one.
std::string wizard_window_url();

}  // namespace qv::online
