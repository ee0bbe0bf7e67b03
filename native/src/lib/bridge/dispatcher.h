// The command surface: every bridge command by name, its arguments, its
// threading class and its reply.
//
// Adding commands: each area has one registration function, which names each
// of its commands once, with its lane (and, for an Async command, the text of
// a failed task). The area's attach() (called from main.cpp) adds it to
// start-up, which calls it on one table before the Dispatcher is built:
//
//   void register_search_commands(CommandTable& table) {
//     table.add("search_page", Lane::EngineBackground, [](Call& c) {
//       auto doc = c.arg<std::uint64_t>("docId");       // read in table order;
//       auto page = c.arg<std::uint16_t>("pageIndex");  // the first bad one
//       auto query = c.arg<std::string>("query");       // answers its error
//       auto opts = c.arg<SearchOptions>("opts");       // a Decode<> record
//       return answer(search(c.engine(), doc, page, query, opts),
//                     [](const std::vector<PageMatch>& m) { return json_reply(to_json(m)); });
//     });
//     table.add({"export_document", Lane::Async, "export task failed: "}, export_handler);
//   }
//
// A handler answers by returning a Reply (invocation.h, reply.h). It may
// throw: CallError (and the argument errors of Call::arg) answer their text;
// any other exception answers its what(), except on the Async lane, where it
// answers "<task> task failed: <what>".
//
// Lanes:
//   Main    runs inside invoke() on the main thread. For short work that never
//           waits on the engine, the disk or a long job (flags, windows, stat).
//   Engine  commands of the engine's interactive class (open, close, render,
//           reload, edits, attachments, ...); EngineBackground those of its
//           background class (low-priority render, search, text layout, ...).
//           Each class has its own worker, which runs its commands one at a
//           time in arrival order and waits for the engine; a background
//           command starts only when no interactive one is waiting, so a
//           visible-page render overtakes queued background work. Replies
//           keep the order of their class.
//   Files   reads and writes of whole documents: one worker, in arrival order,
//           so saves and reads of a file land in the order they were sent.
//   Worker  long work that needs neither the engine nor the main thread
//           (protecting a document): the worker pool, several at once;
//           errors answer as on the Main lane.
//   Async   long commands: run on the worker pool, several at once; replies in
//           any order. Events go out through Call::events() without waiting.
// Handlers of every lane but Main run off the main thread: they must not touch GTK.
// They may hand such work to the main loop with Call::post_to_main and wait
// for it there (the main loop never waits for them); Call::defer lets any
// handler answer later.
//
// Start-up (the desktop program; build_command_table runs its own
// registrations, then each attached area's):
//   lib::Dispatcher dispatcher(lib::build_command_table(hooks), states, sink, &app_hooks);
// and its transport, on the main thread:
//   if (!dispatcher.invoke(std::move(inv), respond)) answer unknown_command_text(name);
//
// The bridge's commands that no area builds yet are listed with their lane
// (pending_commands()); they answer "`<name>` is not available in this
// build". Registering one of them, or any name twice, throws
// std::logic_error at start-up.
#pragma once

#include "engine/engine.h"
#include "lib/bridge/args.h"
#include "lib/bridge/events.h"
#include "lib/bridge/invocation.h"
#include "lib/bridge/reply.h"
#include "lib/state.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct _GMainContext GMainContext;

namespace qv::lib {

enum class Lane { Main, Engine, EngineBackground, Files, Worker, Async };

// What only the desktop program can do (show, close and open windows, the
// application data directory, ...). Defined by the desktop program; commands
// that need it reach it through Call::app().
class AppHooks;

// An error whose text is the whole answer (argument errors, missing state).
class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Call;
using Handler = std::function<Reply(Call&)>;

// How a command is served, written once where its area registers it.
struct CommandSpec {
  std::string name;
  Lane lane = Lane::Main;
  // Async: the text of a failed task before its reason ("export task failed: ";
  // empty: the reason alone). Absent: "<name> task failed: ".
  std::optional<std::string> task_failure;
};

struct Command {
  std::string name;
  Lane lane = Lane::Main;
  Handler handler;
  // Async: the text before the reason when the handler throws.
  std::string task_failure;
};

// The bridge's commands that no area builds yet.
const std::vector<CommandSpec>& pending_commands();

class CommandTable {
 public:
  // Adds a command. Throws std::logic_error when the name is registered
  // already or is still one of pending_commands().
  CommandTable& add(CommandSpec spec, Handler handler);
  CommandTable& add(std::string name, Lane lane, Handler handler) {
    return add(CommandSpec{std::move(name), lane, std::nullopt}, std::move(handler));
  }

  const Command* find(std::string_view name) const;
  // Every registered name, in order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The text a transport answers for a name invoke() did not handle.
std::string unknown_command_text(std::string_view name);
// The answer of a call that ran out of memory.
std::string out_of_memory_text(std::string_view name);

class Dispatcher;

// One invocation being served: its arguments and the framework's values.
class Call {
 public:
  const std::string& command() const { return inv_.command; }
  const std::string& window() const { return inv_.window; }
  const std::string& origin() const { return inv_.origin; }

  // The argument under key, read as T. Throws CallError with the framework's
  // argument error: "invalid args `key` for command `name`: <reason>".
  // Only std::optional<T> may be absent. Each argument is read once (its
  // value is moved out).
  template <typename T>
  T arg(std::string_view key) {
    Json* node = lookup(key);
    if constexpr (is_optional<T>::value) {
      if (!node) return std::nullopt;
    } else {
      if (!node) missing(key);
    }
    try {
      return decode<T>(*node);
    } catch (const DecodeError& e) {
      refuse(key, e.what());
    }
  }

  // Managed states. engine() throws CallError before the set-up hook stored
  // it, and on the Main lane, which must never wait for the engine.
  ManagedStates& states();
  engine::EngineHandle engine();
  EventSink& events();
  // Throws CallError when the dispatcher was built without the application.
  AppHooks& app();

  // Runs f on the main thread soon, without waiting; from the main thread too.
  void post_to_main(std::function<void()> f);

  // Takes over answering: the handler's own return value is then ignored
  // (unless it throws) and the returned responder must be called once, from
  // any thread; the reply is posted to the main thread. A responder dropped
  // unanswered answers an error.
  Responder defer();

  struct Services;  // the dispatcher's, shared by every call
  class Once;       // answers a call exactly once

 private:
  friend class Dispatcher;
  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};

  Call(Services& services, Lane lane, Invocation inv, std::shared_ptr<Once> once);
  Json* lookup(std::string_view key);
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void refuse(std::string_view key, std::string_view reason) const;

  Services& services_;
  Lane lane_;
  Invocation inv_;
  std::optional<Args> args_;
  std::shared_ptr<Once> once_;
  bool deferred_ = false;
};

class Dispatcher {
 public:
  // main: the context of the main loop that invoke() runs on and replies are
  // answered on (nullptr: the default context). app may be null (tests).
  Dispatcher(CommandTable table, ManagedStates& states, EventSink& events,
             AppHooks* app = nullptr, GMainContext* main = nullptr);
  ~Dispatcher();  // waits for running commands
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the main thread for every application command. Answers false
  // for a name that is not a command, without touching respond; otherwise
  // true, and respond is called exactly once, on the main thread.
  bool invoke(Invocation inv, Responder respond);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::lib
