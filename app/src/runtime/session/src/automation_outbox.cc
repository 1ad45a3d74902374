/*
 * Hands out the lists that carry automation points and interns track IDs as shared text. A list
 * from take_list is either a spare given back through recycle or a new one reserved for a full
 * turn. recycle keeps at most kSpareLists spares, each with at least a turn's capacity. The first
 * call for a track ID stores its shared text under a copy of the ID, and later calls return that
 * stored text.
 */
#include "korvanel/runtime/session/automation_outbox.h"

#include <utility>

#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

namespace {
// Lists kept for reuse: the ring holds a few turns' worth at most.
constexpr std::size_t kSpareLists = 8;
}  // namespace

AutomationOutbox::AutomationOutbox() = default;
AutomationOutbox::AutomationOutbox(AutomationOutbox&&) noexcept = default;
AutomationOutbox& AutomationOutbox::operator=(AutomationOutbox&&) noexcept = default;
AutomationOutbox::~AutomationOutbox() = default;

AutomationOutbox::List AutomationOutbox::take_list() {
  if (spare_.empty()) {
    List list;
    list.reserve(daw::scheduler::kMaxAutomationPointsPerTurn);
    return list;
  }
  List list = std::move(spare_.back());
  spare_.pop_back();
  return list;
}

void AutomationOutbox::recycle(List list) {
  list.clear();
  // A list whose capacity fell below a turn's worth, or one beyond the spare limit, is not kept
  // and goes away on return.
  if (list.capacity() < daw::scheduler::kMaxAutomationPointsPerTurn || spare_.size() >= kSpareLists) {
    return;
  }
  spare_.push_back(std::move(list));
}

AutomationOutbox::KeyText AutomationOutbox::key_text(std::string_view track_id) {
  if (const auto found = keys_.find(track_id); found != keys_.end()) return found->second;
  KeyText text = daw::mixer::make_shared_text(std::string(track_id));
  keys_.emplace(std::string(track_id), text);
  return text;
}

}  // namespace korvanel::runtime
