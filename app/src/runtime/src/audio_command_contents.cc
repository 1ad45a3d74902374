// Which parts of a command own something. A command the callback applied has had every such
// part moved into the mixer or handed back for reclaim; one that still holds any would free
// it on the audio thread when it goes.

#include <type_traits>
#include <variant>

#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

namespace {

// Parts own something when they carry an effects chain or an input buffer with allocated room. A
// moved-from vector with zero capacity frees nothing, so capacity is tested rather than size.
bool owns(const NodeParts& parts) noexcept {
  return parts.effects != nullptr || parts.input_buffer.capacity() != 0;
}

// A route record owns something only through its key; an absent record, or one whose key is null,
// is plain.
bool owns(const std::optional<daw::mixer::NodeRecord>& record) noexcept {
  return record && record->key != nullptr;
}

bool owns(const daw::engine::EffectSlotParts& slot) noexcept { return !slot.empty(); }

// Each overload tests only the members that the matching apply step moves out or hands back. A
// command still holding any of them after it was applied would free memory on whichever thread
// destroys it.
struct Owned {
  bool operator()(const cmd::Batch& c) const noexcept {
    // Applying a batch moves the whole batch to reclaim, which leaves both lists with no capacity.
    // Either list still holding room means it was never applied.
    return c.list.capacity() != 0 || c.displaced.capacity() != 0;
  }
  bool operator()(const cmd::InsertSource& c) const noexcept { return c.source || owns(c.parts); }
  bool operator()(const cmd::InsertClipSource& c) const noexcept {
    return c.source || owns(c.parts);
  }
  bool operator()(const cmd::AttachNode& c) const noexcept { return c.key || owns(c.parts); }
  bool operator()(const cmd::UpdateSourceWindow& c) const noexcept {
    // Only the gain-shape form holds memory. A placement is plain numbers, so an
    // UpdateSourceWindow holding a placement never counts as holding contents.
    const auto* shape = std::get_if<daw::audio_graph::ClipGainShape>(&c.form);
    return shape != nullptr && shape->gain_points.capacity() != 0;
  }
  bool operator()(const cmd::ConfigureMetronome& c) const noexcept {
    return c.metronome || owns(c.parts);
  }
  bool operator()(const cmd::SetSampleRate& c) const noexcept {
    return c.metronome || owns(c.parts);
  }
  bool operator()(const cmd::InsertInstrumentNode& c) const noexcept {
    // spare_ids counts even when the node was already listed. Apply hands it back whenever it has
    // capacity, so only a list that never had room can remain.
    return c.instrument || c.key || owns(c.parts) || c.spare_ids.capacity() != 0;
  }
  bool operator()(const cmd::InsertPlugin& c) const noexcept { return owns(c.slot); }
  bool operator()(const cmd::QueueMidiBlock& c) const noexcept { return c.block != nullptr; }
  bool operator()(const cmd::ReplaceMidiBlock& c) const noexcept { return c.block != nullptr; }
  bool operator()(const cmd::MergeMidiBlock& c) const noexcept { return c.block != nullptr; }
  bool operator()(const cmd::QueueMidiBlocks& c) const noexcept { return c.blocks.capacity() != 0; }
  bool operator()(const cmd::QueueAutomation& c) const noexcept { return c.changes.capacity() != 0; }
  bool operator()(const cmd::SetProcessTimeline& c) const noexcept { return c.timeline != nullptr; }
  bool operator()(const cmd::ReorderPlugins& c) const noexcept { return c.order.capacity() != 0; }
  bool operator()(const cmd::SetVolumeByKey& c) const noexcept { return c.key != nullptr; }
  bool operator()(const cmd::SetPanByKey& c) const noexcept { return c.key != nullptr; }
  bool operator()(const cmd::SetMuteByKey& c) const noexcept { return c.key != nullptr; }
  bool operator()(const cmd::SetSoloByKey& c) const noexcept { return c.key != nullptr; }
  bool operator()(const cmd::SetGainTrimByKey& c) const noexcept { return c.key != nullptr; }
  bool operator()(const cmd::SetTrackSends& c) const noexcept {
    return c.sends && c.sends->capacity() != 0;
  }
  bool operator()(const cmd::SetNodeRoute& c) const noexcept {
    return owns(c.route) || c.change.source || owns(c.parts);
  }
  bool operator()(const cmd::SetNodeInput& c) const noexcept {
    return owns(c.input) || c.source != nullptr;
  }
  bool operator()(const cmd::SetNodeMeter& c) const noexcept { return c.cell != nullptr; }
  bool operator()(const cmd::SetMasterMeter& c) const noexcept { return c.cell != nullptr; }
  bool operator()(const cmd::InsertTap& c) const noexcept { return static_cast<bool>(c.producer); }
  bool operator()(const cmd::SwapMixer& c) const noexcept { return c.state != nullptr; }
  bool operator()(const cmd::SwapGraphSnapshot& c) const noexcept { return c.tables != nullptr; }
  bool operator()(const cmd::RegisterClipNode& c) const noexcept {
    // Sends with no capacity count as empty. This matches apply, which moves sends onward only
    // when capacity is nonzero.
    return c.source || owns(c.parts) || c.key || owns(c.link_parts) || c.meter ||
           (c.sends && c.sends->capacity() != 0);
  }

  // The rest are plain values.
  template <typename T>
  requires std::is_trivially_destructible_v<T>
  bool operator()(const T&) const noexcept { return false; }
};

// Every kind is either listed above or plain: a new kind that owns something fails here.
template <typename T>
constexpr bool kCovered = std::is_invocable_r_v<bool, const Owned&, const T&>;
// The null pointer exists only to deduce the variant's kinds. The fold is true only if every kind
// has an overload. For example, a new kind holding a std::vector is not trivially destructible, so
// the catch-all template drops out. kCovered is then false and the static_assert below stops the
// build.
template <typename... Kinds>
constexpr bool all_covered(std::variant<Kinds...>*) {
  return (kCovered<Kinds> && ...);
}
static_assert(all_covered(static_cast<AudioCommand::Payload*>(nullptr)));

}  // namespace

// Dispatches to the overload for whichever kind is active in the payload.
bool AudioCommand::holds_contents() const noexcept {
  return std::visit(Owned{}, payload);
}

void AudioCommand::expect_emptied() const noexcept {
  // Only a command that still owns something triggers the check. An emptied command can therefore
  // be destroyed on the audio thread without tripping it.
  if (holds_contents()) daw::expect_off_audio_thread("free an audio command's contents");
}

void AudioThreadCommand::expect_emptied() const noexcept {
  // Same guard for the record the audio thread receives, using its own holds_contents.
  if (holds_contents()) daw::expect_off_audio_thread("free an audio command's contents");
}

}  // namespace korvanel::runtime

namespace korvanel::runtime {

// Only these kinds are run inside a Batch; apply skips any other member, and batch_hand_back
// counts only these. Among them, SetTrackSend and SetTrackSends return leftovers, and the by-key
// kinds give back their key text.
bool is_batch_member(const AudioCommand& command) noexcept {
  return std::visit(
      [](const auto& c) {
        using K = std::remove_cvref_t<decltype(c)>;
        return std::is_same_v<K, cmd::SetMasterGain> || std::is_same_v<K, cmd::SetVolume> ||
               std::is_same_v<K, cmd::SetPan> || std::is_same_v<K, cmd::SetVolumeByKey> ||
               std::is_same_v<K, cmd::SetPanByKey> || std::is_same_v<K, cmd::SetMuteByKey> ||
               std::is_same_v<K, cmd::SetSoloByKey> || std::is_same_v<K, cmd::SetGainTrim> ||
               std::is_same_v<K, cmd::SetGainTrimByKey> || std::is_same_v<K, cmd::SetSendTrim> ||
               std::is_same_v<K, cmd::SetMute> || std::is_same_v<K, cmd::SetSolo> ||
               std::is_same_v<K, cmd::SetTrackSend> || std::is_same_v<K, cmd::SetTrackSends> ||
               std::is_same_v<K, cmd::SetSendLevel> || std::is_same_v<K, cmd::SetNodeOutput> ||
               std::is_same_v<K, cmd::SetBusRoute>;
      },
      command.payload);
}

// Sums the worst-case hand-back of each batch member that will actually run. Members of other
// kinds add nothing.
std::size_t batch_hand_back(const cmd::Batch& batch) noexcept {
  std::size_t items = 0;
  for (const AudioCommand& member : batch.list) {
    if (is_batch_member(member)) items += kHandBackWorstCase[member.kind()];
  }
  return items;
}

// Bounds how many items applying this record can hand back for reclaim. The count covers its
// command, whatever overflows a batch's displaced list, and each attachment that
// apply_audio_command reclaims.
std::size_t hand_back_worst_case(const AudioThreadCommand& record) noexcept {
  const std::uint8_t kind = record.command.kind();
  // A kind index past the table counts as zero instead of reading out of range.
  std::size_t items = kind < AudioCommand::kKinds ? kHandBackWorstCase[kind] : 0;
  if (const auto* batch = std::get_if<cmd::Batch>(&record.command.payload)) {
    // What finds no room in the batch's own list goes back item by item.
    const std::size_t members = batch_hand_back(*batch);
    // Example: members worth 5 items against a displaced capacity of 3. The 2 that find no room go
    // back one by one through keep_displaced, so 2 is added.
    if (members > batch->displaced.capacity()) items += members - batch->displaced.capacity();
  }
  // The tap layout, the plan and the delay lines each add one item when present. Installing the
  // layout or the plan hands back what the mixer held before, and the delay lines go back as one
  // list.
  if (record.tap_layout) ++items;
  if (record.plan) ++items;
  if (record.delay_lines.capacity() != 0) ++items;
  if (record.node_room) ++items;  // the tables it replaces
  return items;
}

}  // namespace korvanel::runtime
