#pragma once

// A running engine thread without an audio device, its MIDI outputs in memory, managed for a
// command harness over the given rows; and an ARA runtime whose attach holds the engine thread
// until the test lets it go (or fails it), to stand for an engine that answers late or ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "held_gate.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine.h"
#include "offline_midi_inputs.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::engine_commands::testing_support {

template <typename Predicate>
bool eventually(Predicate predicate) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class HeldAttach final : public runtime::EngineAraRuntime {
 public:
  daw::Status attach(std::shared_ptr<const daw::ProcessTimeline>) override {
    gate_.pass();
    if (fail_) throw std::runtime_error("attach gave up");
    return {};
  }
  // Whether the engine thread is inside attach.
  bool wait_entered() { return gate_.wait_entered(std::chrono::seconds(5)); }
  // Lets the engine thread go on; with `fail`, the attach throws and ends the thread.
  void release(bool fail = false) {
    fail_ = fail;
    gate_.release();
  }

 private:
  testing::HeldGate gate_;
  std::atomic<bool> fail_{false};
};

class RunningEngine {
 public:
  explicit RunningEngine(std::span<const interface::dispatch::CommandEntry> rows) : harness(rows) {
    harness.manage(engine);
    // Port roles name ports only; no system MIDI client opens.
    engine->set_midi_input_opener(korvanel::testing::offline_midi_inputs());
    engine->start({[](runtime::BackendEvent) {}, std::nullopt,
                   runtime::AudioEngineState(runtime::AudioBackendFactory{}),
                   [ports = ports] {
                     return std::make_unique<daw::midi::testing::SharedLogMidiOutputBackend>(
                         ports);
                   }});
  }
  ~RunningEngine() {
    if (held_) held_->release();
    engine->take_and_stop();
  }

  daw::transport::TransportSnapshot snapshot() { return engine->transport_snapshot(); }

  void resolves_null(std::string_view name, std::string_view arguments) {
    const testing::CallAnswer answer = harness.call(name, arguments);
    ASSERT_TRUE(answer.resolved()) << name << ": " << answer.error();
    EXPECT_EQ(answer.json(), "null") << name;
  }

  // Holds the engine thread inside one command until the returned runtime is released.
  std::shared_ptr<HeldAttach> hold_engine() {
    held_ = std::make_shared<HeldAttach>();
    EXPECT_TRUE(engine->send(runtime::engine_command::AttachPluginRuntime{held_, {1, 1}}));
    EXPECT_TRUE(held_->wait_entered());
    return held_;
  }

  std::shared_ptr<daw::midi::testing::SharedMidiLog> ports =
      std::make_shared<daw::midi::testing::SharedMidiLog>();
  std::shared_ptr<runtime::Engine> engine = std::make_shared<runtime::Engine>();
  testing::CommandHarness harness;

 private:
  std::shared_ptr<HeldAttach> held_;
};

}  // namespace korvanel::interface::engine_commands::testing_support
