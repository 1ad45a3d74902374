#pragma once

// The engine thread's side of the turn's automation command (cmd::QueueAutomation): change
// lists of fixed room that go to the audio thread and come back to be filled again, and each
// track's key text, made once rather than once per point. Light on purpose: the engine state
// holds it, so the audio command header stays out of everything that includes that state.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/scheduler/automation_player.h"

namespace korvanel::runtime {

namespace cmd {
struct AutomationChange;
}

class AutomationOutbox {
 public:
  using List = std::vector<cmd::AutomationChange>;
  using KeyText = std::shared_ptr<const std::string>;

  AutomationOutbox();
  AutomationOutbox(AutomationOutbox&&) noexcept;
  AutomationOutbox& operator=(AutomationOutbox&&) noexcept;
  ~AutomationOutbox();

  // An empty list with room for the most breakpoints the player hands out in a turn
  // (daw::scheduler::kMaxAutomationPointsPerTurn): one that came back, or a new one.
  List take_list();
  // A list the audio thread handed back; kept for reuse while few are spare.
  void recycle(List list);

  // The track's key text, shared by every change that names it.
  KeyText key_text(std::string_view track_id);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::vector<List> spare_;
  std::unordered_map<std::string, KeyText, TextHash, std::equal_to<>> keys_;
};

}  // namespace korvanel::runtime
