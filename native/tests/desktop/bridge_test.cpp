// The bridge's wire format and the transport's gate in front of plugins and
// the dispatcher.
#include "lib/app_context.h"
#include "lib/bridge/app_hooks.h"
#include "lib/bridge/dispatcher.h"
#include "lib/bridge/transport.h"
#include "lib/bridge/wire.h"
#include "lib/desktop_commands.h"
#include "lib/desktop_plugins.h"
#include "lib/host/web_events.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qv;
using namespace qv::lib;

namespace {

// Plays a request stream that gives at most step bytes a call, so that a body arrives in pieces.
// The position is shared, so copies of the callable go on from the same place. The data is held by
// reference and must outlive the reader.
ReadSome reader(const Bytes& data, std::size_t step = 7) {
  auto at = std::make_shared<std::size_t>(0);
  return [&data, at, step](std::uint8_t* dst, std::size_t n) -> long long {
    // The smallest of the room offered, the step and what is left. A body of 17 bytes read with
    // step 7 comes as 7, 7 and 3, and then 0 marks the end.
    const std::size_t k = std::min({n, step, data.size() - *at});
    std::memcpy(dst, data.data() + *at, k);
    *at += k;
    return static_cast<long long>(k);
  };
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Wire, RequestBodies) {
  const Bytes json = text(R"({"path":"/a.pdf"})");
  // JSON arguments are passed on as text, exactly as they were sent, with no blobs beside them.
  auto plain = read_request_body("application/json", reader(json));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->args_json, R"({"path":"/a.pdf"})");
  EXPECT_TRUE(plain->blobs.empty());

  const Bytes none;
  // A call with no body and no content type counts as one with an empty argument object.
  EXPECT_EQ(read_request_body("", reader(none))->args_json, "{}");

  Bytes big(100000);
  // Multiplying by 31 runs through all 256 byte values before the pattern repeats, and the cast
  // keeps the low byte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  // Each "$qvbytes" number is the index of a blob: 0 is the large one and 1 the empty one. The
  // size makes the frame span many reads of 4096 bytes.
  const Bytes frame = encode_frame(R"({"bytes":{"$qvbytes":0},"b":{"$qvbytes":1}})", {big, {}});
  // The content type is recognised whatever its letter case and with a parameter after it.
  auto framed = read_request_body("Application/X-Qvpdf-Frame; charset=binary", reader(frame, 4096));
  ASSERT_TRUE(framed.ok()) << framed.error();
  // The placeholders stay in the arguments as they were; the bytes are handed over separately.
  EXPECT_EQ(framed->args_json, R"({"bytes":{"$qvbytes":0},"b":{"$qvbytes":1}})");
  ASSERT_EQ(framed->blobs.size(), 2u);
  EXPECT_EQ(framed->blobs[0], big);
  EXPECT_TRUE(framed->blobs[1].empty());

  // Cut short anywhere, or with bytes left over: refused.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{10}, frame.size() - 1}) {
    // The cuts leave nothing at all, 3 bytes, 10 bytes, and everything but the last byte. All give
    // the same error.
    const Bytes shorter(frame.begin(), frame.begin() + static_cast<long>(cut));
    auto r = read_request_body(kFrameContentType, reader(shorter));
    ASSERT_FALSE(r.ok()) << cut;
    EXPECT_EQ(r.error(), "bridge request frame is truncated");
  }
  Bytes longer = frame;
  longer.push_back(0);
  EXPECT_EQ(read_request_body(kFrameContentType, reader(longer)).error(),
            "bridge request frame has trailing bytes");
  // A stream error while reading JSON.
  ReadSome failing = [](std::uint8_t*, std::size_t) -> long long { return -1; };
  // A negative count from the reader means failure, and the call is refused rather than run with
  // partial arguments.
  EXPECT_FALSE(read_request_body("application/json", failing).ok());
}

TEST(Wire, Replies) {
  auto null = encode_reply(null_reply());
  EXPECT_EQ(null.kind, "json");
  // A null reply still has a body, the JSON text "null".
  EXPECT_EQ(null.chunks, std::vector<Bytes>{text("null")});

  Reply json;
  json.kind = Reply::Kind::Json;
  json.json = R"({"doc_id":1})";
  auto j = encode_reply(json);
  EXPECT_EQ(j.kind, "json");
  EXPECT_EQ(j.content_type, "application/json");
  EXPECT_EQ(j.chunks, std::vector<Bytes>{text(R"({"doc_id":1})")});

  json.json = R"({"$qvbytes":0})";
  // The reply is still of the Json kind, but having a blob turns what is sent into a frame.
  json.blobs = {Bytes{1, 2, 3}};
  auto f = encode_reply(json);
  EXPECT_EQ(f.kind, "frame");
  EXPECT_EQ(f.content_type, kFrameContentType);
  Bytes joined;
  // The chunks sent one after another must make up the same bytes that encode_frame builds in one
  // piece.
  for (const auto& c : f.chunks) joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(joined, encode_frame(json.json, json.blobs));
  EXPECT_EQ(f.size(), joined.size());
  EXPECT_EQ(f.chunks.back(), (Bytes{1, 2, 3})) << "blobs are sent as they are";

  auto raw = encode_reply(raw_reply(Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(raw.kind, "raw");
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.chunks, std::vector<Bytes>{(Bytes{0x89, 'P', 'N', 'G'})});

  // The message travels as plain text, without JSON quotes.
  auto err = encode_reply(error_reply("unknown doc_id 7"));
  EXPECT_EQ(err.kind, "error");
  EXPECT_EQ(err.chunks, std::vector<Bytes>{text("unknown doc_id 7")});
}

namespace {

// Keeps each event as one line of window, event and payload. The payload is dumped as JSON, so a
// string keeps its quotes, as in: main menu "x".
class Recorder : public EventSink {
 public:
  void emit(std::string_view window, std::string_view event, Json payload) override {
    log.push_back(std::string(window) + " " + std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> log;
};

// Notes which windows were asked for and reports that there are none, so commands can run without
// a display.
class NoWindows : public AppHooks {
 public:
  bool show_window(std::string_view label) override {
    shown.emplace_back(label);
    return false;
  }
  bool window_exists(std::string_view) const override { return false; }
  bool close_window(std::string_view) override { return false; }
  std::vector<std::string> shown;
};

// The transport's gate and routing without WebKit: calls go through serve().
struct Bench {
  // Members are built in the order they are declared. The deep links take the event sink, and the
  // transport takes the context, windows, assets and plugins, so those must come first.
  AppContext context = build_app_context();
  Windows windows{WindowServices{}};
  AssetTable assets;
  Plugins plugins;
  Recorder events;
  ManagedStates states;
  NoWindows hooks;
  DeepLinks links{events};
  // Owned here and lent to the transport as a plain pointer. It is declared before the transport,
  // so it is destroyed after it.
  std::unique_ptr<Dispatcher> dispatcher;
  Transport transport{context, windows, assets, plugins};

  Bench() {
    register_desktop_plugins(plugins, PluginServices{windows, events, context.permissions, links});
    // The table is filled before it is moved into the dispatcher, and the dispatcher exists before
    // the transport is told of it.
    CommandTable table;
    register_desktop_commands(table);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), states, events, &hooks);
    transport.set_dispatcher(dispatcher.get());
  }

  // Serves one call and runs the main loop until it is answered.
  Reply call(const std::string& command, const std::string& window, const std::string& page,
             const std::string& args = "{}") {
    Invocation inv;
    inv.command = command;
    inv.args_json = args;
    inv.window = window;
    // The origin and the local flag below both come from the page's address, so a test chooses
    // them together by naming a page.
    inv.origin = url_origin(page);
    std::optional<Reply> got;
    AppWindow w;
    w.label = window;
    w.local = is_local_url(page);
    // The answer may come during this call or later from the main loop. The callback writes to a
    // local variable, so waiting here also keeps that variable alive for it.
    transport.serve(std::move(inv), &w, page, [&](Reply r) { got = std::move(r); });
    // Ten seconds, in the microseconds of the monotonic clock.
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!got && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(got.has_value());
    // A missing answer becomes an error reply, so the caller's own checks still have something to
    // read.
    return got.value_or(error_reply("no answer"));
  }
};

const std::string kMain = "qvapp://localhost/index.html";

}  // namespace

TEST(Transport, RoutesAndRefusesByWindowAndOrigin) {
  Bench b;
  Reply config = b.call("get_app_config", "main", kMain);
  ASSERT_EQ(config.kind, Reply::Kind::Json);
  EXPECT_NE(config.json.find("\"appVersion\":\"1.9.5\""), std::string::npos);

  EXPECT_EQ(b.call("app_ready", "main", kMain).kind, Reply::Kind::Null);
  // The command reached the hooks, and its null reply does not depend on their saying that no
  // window was shown.
  EXPECT_EQ(b.hooks.shown, std::vector<std::string>{"main"});

  b.states.pending_opens.append({"/a.pdf", "/b.pdf"});
  // Taking the files also empties the list, which is why the second call gets an empty array.
  EXPECT_EQ(b.call("take_pending_open_files", "main", kMain).json, R"(["/a.pdf","/b.pdf"])");
  EXPECT_EQ(b.call("take_pending_open_files", "main", kMain).json, "[]");

  struct Refusal {
    const char* command;
    const char* window;
    std::string page;
    std::string error;
  } refusals[] = {
      {"get_app_config", "wizard", b.context.origins.web_app + "/x",
       "command get_app_config not allowed on window \"wizard\" from " + b.context.origins.web_app},
      {"read_document_bytes", "main", "https://evil.example/",
       "command read_document_bytes not allowed on window \"main\" from https://evil.example"},
      {"plugin:clipboard|write_text", "main", kMain,
       "command plugin:clipboard|write_text not allowed on window \"main\""},
      {"plugin:window|close", "main", kMain,
       "command plugin:window|close not allowed on window \"main\""},
      {"plugin:window|toggle_maximize", "print", "qvapp://localhost/print.html",
       "command plugin:window|toggle_maximize not allowed on window \"print\""},
      // Granted but served by no plugin yet; unknown names.
      {"plugin:updater|check", "main", kMain, "command plugin:updater|check not found"},
      {"File_size", "main", kMain, "command File_size not found"},
      {"app_ready ", "main", kMain, "command app_ready  not found"},
  };
  for (const auto& r : refusals) {
    Reply reply = b.call(r.command, r.window, r.page);
    EXPECT_EQ(reply.kind, Reply::Kind::Error) << r.command;
    EXPECT_EQ(reply.error, r.error) << r.command;
  }
  // The single entry is from the app_ready call above.
  EXPECT_EQ(b.hooks.shown.size(), 1u) << "refused calls run nothing";
}

TEST(Transport, EventsFromPages) {
  Bench b;
  const std::string wizard = b.context.origins.web_app + "/done";
  // The event is one this window may emit. It is delivered to the main window, as the log below
  // shows.
  EXPECT_EQ(b.call("plugin:event|emit", "wizard", wizard,
                   R"({"event":"wizard-assembled","payload":{"id":3}})")
                .kind,
            Reply::Kind::Null);
  // The same event is accepted from the main window further down, so the refusal depends on who
  // sends it.
  Reply forged = b.call("plugin:event|emit", "wizard", wizard, R"({"event":"menu","payload":"file.close"})");
  EXPECT_EQ(forged.error, "event menu may not be emitted from window \"wizard\"");
  // An emit without an event name is an error and leaves nothing in the log.
  Reply bad = b.call("plugin:event|emit", "wizard", wizard, R"({"payload":1})");
  EXPECT_EQ(bad.kind, Reply::Kind::Error);
  EXPECT_EQ(b.call("plugin:event|emit", "main", kMain, R"({"event":"menu","payload":"x"})").kind,
            Reply::Kind::Null);
  // Exactly the two accepted events, in the order sent.
  EXPECT_EQ(b.events.log,
            (std::vector<std::string>{R"(main wizard-assembled {"id":3})", R"(main menu "x")"}));

  // Deep links: the launch's links are current; later ones become events.
  EXPECT_EQ(b.call("plugin:deep-link|get_current", "main", kMain).kind, Reply::Kind::Null);
  b.links.received({"qvpdf://auth?token=a"});
  EXPECT_EQ(b.call("plugin:deep-link|get_current", "main", kMain).json, R"(["qvpdf://auth?token=a"])");
  b.links.received({"qvpdf://auth?token=b"});
  // The second link reaches the main window as an event with a list of one address.
  EXPECT_EQ(b.events.log.back(), R"(main deep-link://new-url ["qvpdf://auth?token=b"])");

  // A file address is not passed on to be opened, and the message repeats the address that was
  // refused.
  EXPECT_EQ(b.call("plugin:opener|open_url", "main", kMain, R"({"url":"file:///etc/passwd"})").error,
            "Not allowed to open url file:///etc/passwd");
}

TEST(Events, ScriptCarriesNameAndPayloadAsJson) {
  // The quotes inside the path are escaped, so the payload stays one string. The test before the
  // call makes the script do nothing on a page that has not set up the handler.
  EXPECT_EQ(event_script("open-files", Json::array({"/a \"b\".pdf"})),
            R"(window.__QVPDF_EVENT__ && window.__QVPDF_EVENT__("open-files", ["/a \"b\".pdf"]);)");
  // An event without data passes null, so the handler still gets two arguments.
  EXPECT_EQ(event_script("close-requested", Json()),
            "window.__QVPDF_EVENT__ && window.__QVPDF_EVENT__(\"close-requested\", null);");
  // Text that is not valid UTF-8 is replaced rather than breaking the script.
  EXPECT_NE(event_script("menu", Json(std::string("\xff"))).find("\"\xef\xbf\xbd\""), std::string::npos);
}
