#pragma once

// Lists the audio commands a command body submitted to the running runtime, one line of text
// each, through the engine state's submission observer:
//
//   korvanel::testing::SubmittedCommands submitted(*audio);
//   ... call the command ...
//   EXPECT_EQ(submitted.take(), (std::vector<std::string>{"AttachNode(n=12,key=t1)"}));
//
// Node ids are written as numbers; `node_text` gives the same text for an expected line.
// A command the ring refuses is listed too (it was on its way): a test that fills the ring
// expects the refused one last.

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/metronome.h"

namespace korvanel::testing {

inline std::string node_text(std::uint64_t node) { return std::to_string(node); }

inline std::string describe_record(const std::optional<daw::mixer::NodeRecord>& record) {
  if (!record) return "none";
  std::string text = std::to_string(record->tag);
  if (record->key) text += ":" + *record->key;
  return text;
}

inline std::string describe_level(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

inline std::string describe_command(const runtime::AudioCommand& command) {
  namespace cmd = runtime::cmd;
  return std::visit(
      [&command](const auto& c) -> std::string {
        using K = std::remove_cvref_t<decltype(c)>;
        const auto key = [](const daw::mixer::SharedText& text) {
          return text ? *text : std::string("null");
        };
        if constexpr (std::is_same_v<K, cmd::Batch>) {
          std::string text = "Batch[";
          for (std::size_t i = 0; i < c.list.size(); ++i) {
            if (i != 0) text += ";";
            text += describe_command(c.list[i]);
          }
          return text + "]";
        } else if constexpr (std::is_same_v<K, cmd::AddTrackTap>) {
          return "AddTrackTap(n=" + node_text(c.node) + ")";
        } else if constexpr (std::is_same_v<K, cmd::AddReturnTap>) {
          return "AddReturnTap(slot=" + std::to_string(c.slot) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetNodeRoute>) {
          static constexpr const char* kChanges[] = {"keep", "set", "remove"};
          return "SetNodeRoute(n=" + node_text(c.node) + ",route=" + describe_record(c.route) +
                 ",source=" + kChanges[static_cast<int>(c.change.kind)] + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetNodeInput>) {
          return "SetNodeInput(n=" + node_text(c.node) + ",input=" + describe_record(c.input) +
                 ",source=" + (c.source ? "yes" : "no") + ")";
        } else if constexpr (std::is_same_v<K, cmd::AttachNode>) {
          return "AttachNode(n=" + node_text(c.node) + ",key=" + key(c.key) + ")";
        } else if constexpr (std::is_same_v<K, cmd::RemoveLink>) {
          return "RemoveLink(n=" + node_text(c.node) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetNodeMeter>) {
          return "SetNodeMeter(n=" + node_text(c.node) + (c.cell ? ",cell)" : ",none)");
        } else if constexpr (std::is_same_v<K, cmd::SetNodeOutput>) {
          return "SetNodeOutput(n=" + node_text(c.node) + ",kind=" + std::to_string(c.kind) +
                 ",slot=" + std::to_string(c.slot) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetMasterGain>) {
          return "SetMasterGain(" + describe_level(c.gain) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetVolume> || std::is_same_v<K, cmd::SetGainTrim>) {
          return std::string(std::is_same_v<K, cmd::SetVolume> ? "SetVolume" : "SetGainTrim") +
                 "(n=" + node_text(c.node) + ",db=" + describe_level(c.db) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetVolumeByKey> ||
                             std::is_same_v<K, cmd::SetGainTrimByKey>) {
          return std::string(std::is_same_v<K, cmd::SetVolumeByKey> ? "SetVolumeByKey"
                                                                     : "SetGainTrimByKey") +
                 "(key=" + key(c.key) + ",db=" + describe_level(c.db) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetPan>) {
          return "SetPan(n=" + node_text(c.node) + ",pan=" + describe_level(c.pan) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetPanByKey>) {
          return "SetPanByKey(key=" + key(c.key) + ",pan=" + describe_level(c.pan) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetMute>) {
          return "SetMute(n=" + node_text(c.node) + "," + (c.muted ? "on" : "off") + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetMuteByKey>) {
          return "SetMuteByKey(key=" + key(c.key) + "," + (c.muted ? "on" : "off") + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetSolo>) {
          return "SetSolo(n=" + node_text(c.node) + "," + (c.soloed ? "on" : "off") + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetSoloByKey>) {
          return "SetSoloByKey(key=" + key(c.key) + "," + (c.soloed ? "on" : "off") + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetSendTrim>) {
          return "SetSendTrim(n=" + node_text(c.node) + ",target=" + std::to_string(c.target) +
                 ",trim=" + describe_level(c.trim) + ")";
        } else if constexpr (std::is_same_v<K, cmd::SetTrackSends>) {
          std::string text = "SetTrackSends(n=" + node_text(c.node) + ",";
          if (!c.sends) return text + "none)";
          text += "[";
          for (std::size_t i = 0; i < c.sends->size(); ++i) {
            const auto& send = (*c.sends)[i];
            if (i != 0) text += ";";
            text += std::to_string(send.target) + ":" + describe_level(send.gain) + "x" +
                    describe_level(send.trim) + (send.post_fader ? ":post" : ":pre");
          }
          return text + "])";
        } else if constexpr (std::is_same_v<K, cmd::SetBusRoute>) {
          return "SetBusRoute(slot=" + std::to_string(c.slot) + "," + (c.enabled ? "on" : "off") +
                 ",target=" + std::to_string(c.target) + ")";
        } else if constexpr (std::is_same_v<K, cmd::ConfigureMetronome>) {
          const auto* metronome =
              c.metronome ? c.metronome->as_any().template as<runtime::Metronome>() : nullptr;
          if (metronome == nullptr) return "ConfigureMetronome(none)";
          return std::string("ConfigureMetronome(") + (metronome->enabled() ? "on" : "off") +
                 ",bar=" + std::to_string(metronome->beats_per_bar()) +
                 ",bpm=" + describe_level(metronome->bpm()) +
                 ",clicks=" + std::to_string(metronome->schedule().size()) + ")";
        } else {
          return "kind " + std::to_string(command.kind());
        }
      },
      command.payload);
}

class SubmittedCommands {
 public:
  explicit SubmittedCommands(runtime::AudioEngineState& audio) : audio_(audio) {
    audio_.observe_submissions([this](const runtime::AudioCommand& command) {
      std::lock_guard lock(mutex_);
      lines_.push_back(describe_command(command));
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

 private:
  runtime::AudioEngineState& audio_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace korvanel::testing
