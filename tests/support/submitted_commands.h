#pragma once

// Lists the audio commands a command body submitted to the running runtime, as the short
// texts of audio_command_text.h, through the engine state's submission observer:
//
//   korvanel::testing::SubmittedCommands submitted(*audio);
//   submitted.text.name(track_input_node_id("t1"), "track:t1");
//   ... call the command ...
//   EXPECT_EQ(submitted.take(), (std::vector<std::string>{"attach track:t1 key=t1"}));
//
// A command the ring refuses is listed too (it was on its way): a test that fills the ring
// expects the refused one last.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_command_text.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::testing {

class SubmittedCommands {
 public:
  explicit SubmittedCommands(runtime::AudioEngineState& audio) : audio_(audio) {
    audio_.observe_submissions([this](const runtime::AudioCommand& command) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text(command));
    });
  }
  ~SubmittedCommands() { audio_.observe_submissions(nullptr); }
  SubmittedCommands(const SubmittedCommands&) = delete;
  SubmittedCommands& operator=(const SubmittedCommands&) = delete;

  // The lines so far, which are forgotten.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  // Name nodes here before the commands are submitted.
  CommandText text;

 private:
  runtime::AudioEngineState& audio_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace korvanel::testing
