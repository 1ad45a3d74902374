#pragma once

// Drives page commands without any window: a dispatcher over a command table (the whole
// table unless a test brings its own rows), a recording application handle with the state
// objects the test chooses, and call(name, json) that returns the one answer, waiting for
// asynchronous commands. An unmatched name is answered as the shell answers it. A responder
// dropped without an answer, or no answer within the time limit, fails the test.
//
//   CommandHarness harness;
//   auto mixer = harness.manage(std::make_shared<Mixer>());
//   auto answer = harness.call("set_track_gain", R"({"trackId":"t1","gainDb":-6})");
//   EXPECT_EQ(answer.json(), "null");

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "korvanel/interface/dispatch/command_entry.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "korvanel/interface/dispatch/invocation.h"
#include "recording_app_handle.h"

namespace korvanel::testing {

struct CallAnswer {
  bool handled = false;  // false: the name matched no command
  interface::dispatch::Reply reply;

  bool resolved() const { return reply.resolved(); }
  bool rejected() const { return !reply.resolved(); }
  // The resolution's JSON text (or raw bytes).
  const std::string& json() const { return reply.body; }
  // The rejection's error text (the JSON string decoded); a rejection that is not a string
  // comes back as its JSON text.
  std::string error() const;
};

// Sorts rows (by name) for a CommandHarness over a test's own commands.
template <std::size_t N>
std::array<interface::dispatch::CommandEntry, N> test_table(
    std::array<interface::dispatch::CommandEntry, N> rows) {
  return interface::dispatch::sorted_by_name(rows);
}

class CommandHarness {
 public:
  CommandHarness();  // over the whole command table
  explicit CommandHarness(std::span<const interface::dispatch::CommandEntry> sorted_rows);

  template <typename T>
  std::shared_ptr<T> manage(std::shared_ptr<T> object) {
    app_.registry().manage(object);
    return object;
  }
  RecordingAppHandle& app() { return app_; }
  const interface::dispatch::CommandDispatcher& dispatcher() const { return dispatcher_; }

  CallAnswer call(std::string_view name, std::string_view json_arguments);
  CallAnswer call_bytes(std::string_view name, std::string bytes);
  CallAnswer call_payload(std::string_view name, interface::dispatch::Payload payload);

  // Starts a call and returns at once, the way the shell does.
  class Pending;
  Pending start(std::string_view name, std::string_view json_arguments);
  Pending start_payload(std::string_view name, interface::dispatch::Payload payload);

  static constexpr std::chrono::seconds kAnswerLimit{20};

 private:
  RecordingAppHandle app_;
  interface::dispatch::CommandTable table_;
  interface::dispatch::CommandDispatcher dispatcher_;
};

class CommandHarness::Pending {
 public:
  // The answer, waiting for it when needed.
  CallAnswer wait();
  bool handled() const;
  // Whether the answer has arrived.
  bool answered() const;

 private:
  friend class CommandHarness;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Parses `json` as the shell parses invocation arguments; fails the test on bad text.
interface::dispatch::Payload json_payload(std::string_view json);

}  // namespace korvanel::testing
