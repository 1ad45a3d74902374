// Gain, pan, trim, mute and solo of the mixer's strips, at once or at a frame of the next block.

#include <algorithm>

#include "daw/mixer/mixer.h"

namespace daw::mixer {
namespace {

bool is_node_strip_id(std::uint64_t node) { return !audio_graph::is_fixed_node_id(node); }

// Nodes of the hash table follow the constant-power law, the fixed buses the balance law.
PanLaw law_of(std::uint64_t node) {
  return is_node_strip_id(node) ? PanLaw::kConstantPower : PanLaw::kBalance;
}

void apply_to_strip(StripState& strip, PendingParamKind kind, float value, PanLaw law) {
  switch (kind) {
    case PendingParamKind::kVolume:
      strip.volume = gain_from_db(value);
      break;
    case PendingParamKind::kTrim:
      strip.trim = gain_from_db(value);
      break;
    case PendingParamKind::kPan:
      strip.pan = clamp_pan(value);
      break;
    case PendingParamKind::kMute:
    case PendingParamKind::kSendLevel:
    case PendingParamKind::kSendTrim:
      return;  // not the fader's: see Mixer::apply_now
  }
  strip.apply_pan_law(law);
}

}  // namespace

std::uint64_t Mixer::strip_home(std::uint64_t node) const noexcept {
  // A linked node's entry holds its track's id (set_key_link): no key is hashed here.
  const auto own = node_strips_.find(node);
  return own != node_strips_.end() && own->second.linked ? own->second.home : node;
}

void Mixer::apply_now(PendingParamKind kind, float value, std::uint64_t home,
                      std::uint8_t target) noexcept {
  switch (kind) {
    case PendingParamKind::kMute:
      if (StripState* strip = home_strip(home)) strip->muted = value >= 0.5f;
      return;
    case PendingParamKind::kSendLevel:
      return update_send_field(home, target, &SendEntry::gain, value);
    case PendingParamKind::kSendTrim:
      return update_send_field(home, target, &SendEntry::trim, value);
    case PendingParamKind::kVolume:
    case PendingParamKind::kPan:
    case PendingParamKind::kTrim:
      if (StripState* strip = home_strip(home)) apply_to_strip(*strip, kind, value, law_of(home));
      return;
  }
}

bool Mixer::drop_waiting_change(PendingParamKind kind, std::uint64_t node,
                                std::uint8_t target) noexcept {
  return waiting_.end_target(kind, node, target);
}

void Mixer::set_home_param(PendingParamKind kind, std::uint64_t home, float value,
                           std::uint32_t frame_offset, std::uint8_t target) noexcept {
  if (frame_offset != 0) {
    const PendingParamChange change{kind, value, home, frame_offset, target};
    if (waiting_.queue(change)) return;
    // The store is full: each target keeps its last waiting value, which lands before this one.
    if (waiting_.keep_last_per_target() && waiting_.queue(change)) return;
    // Every waiting change is a target of its own. This one's replaces its own waiting value;
    // with none waiting, nothing older can land after it, and it applies now.
    if (drop_waiting_change(kind, home, target) && waiting_.queue(change)) return;
    apply_now(kind, value, home, target);
    return;
  }
  // A value for now (the page's hand, a controller, a lane's value once its frame has come)
  // supersedes the target's values still waiting: they were handed out earlier for frames the
  // hand has overtaken, and would overwrite it.
  drop_waiting_change(kind, home, target);
  apply_now(kind, value, home, target);
}

void Mixer::set_param(PendingParamKind kind, std::uint64_t node, float value,
                      std::uint32_t frame_offset, std::uint8_t target) noexcept {
  set_home_param(kind, strip_home(node), value, frame_offset, target);
}

void Mixer::set_track_param(PendingParamKind kind, std::uint64_t track, float value,
                            std::uint32_t frame_offset, std::uint8_t target) noexcept {
  // The track's id is its strip home.
  set_home_param(kind, track, value, frame_offset, target);
}

void Mixer::ensure_track_strip(std::string_view key) {
  node_strips_.try_emplace(key_hasher_(key));
}

void Mixer::end_waiting_changes(PendingParamKind kind, std::uint64_t node,
                                std::uint8_t target) noexcept {
  drop_waiting_change(kind, strip_home(node), target);
}

void Mixer::set_volume_db(std::uint64_t node, float db, std::uint32_t frame_offset) noexcept {
  set_param(PendingParamKind::kVolume, node, db, frame_offset);
}

void Mixer::set_gain_trim_db(std::uint64_t node, float db, std::uint32_t frame_offset) noexcept {
  set_param(PendingParamKind::kTrim, node, db, frame_offset);
}

void Mixer::set_pan(std::uint64_t node, float pan, std::uint32_t frame_offset) noexcept {
  set_param(PendingParamKind::kPan, node, pan, frame_offset);
}

void Mixer::set_volume_db_by_key(std::string_view key, float db,
                                 std::uint32_t frame_offset) noexcept {
  set_param_by_key(PendingParamKind::kVolume, key, db, frame_offset);
}

void Mixer::set_gain_trim_db_by_key(std::string_view key, float db,
                                    std::uint32_t frame_offset) noexcept {
  set_param_by_key(PendingParamKind::kTrim, key, db, frame_offset);
}

void Mixer::set_pan_by_key(std::string_view key, float pan, std::uint32_t frame_offset) noexcept {
  set_param_by_key(PendingParamKind::kPan, key, pan, frame_offset);
}

void Mixer::set_mute(std::uint64_t node, bool muted) noexcept {
  set_param(PendingParamKind::kMute, node, muted ? 1.0f : 0.0f, 0);
}

void Mixer::set_mute_by_key(std::string_view key, bool muted) noexcept {
  set_param_by_key(PendingParamKind::kMute, key, muted ? 1.0f : 0.0f, 0);
}

void Mixer::set_solo(std::uint64_t node, bool soloed) noexcept {
  if (StripState* target = strip_mut(node)) {
    target->soloed = soloed;
    target->solo_stamp = solo_generation_;
  }
  recompute_any_solo();
}

void Mixer::set_solo_by_key(std::string_view key, bool soloed) noexcept {
  if (StripState* target = home_strip(key_hasher_(key))) {
    target->soloed = soloed;
    target->solo_stamp = solo_generation_;
  }
  recompute_any_solo();
}

void Mixer::recompute_any_solo() noexcept {
  const auto counts = [this](const StripState& strip) {
    return strip.soloed && strip.solo_stamp == solo_generation_;
  };
  // Return buses and the master never make the mix solo.
  any_solo_ = std::any_of(node_strips_.begin(), node_strips_.end(),
                          [&](const auto& entry) { return counts(entry.second); }) ||
              std::any_of(folder_strips_.begin(), folder_strips_.end(), counts);
}

void Mixer::set_master_gain(float gain) noexcept {
  const float clamped = clamp_linear_gain(gain);
  master_strip_.volume = clamped;
  master_strip_.gain_left = clamped;
  master_strip_.gain_right = clamped;
}

}  // namespace daw::mixer
