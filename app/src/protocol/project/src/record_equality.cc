/*
 * Decides whether project records are equal when saved plugin state is set aside, and whether two
 * arrangement clip lists differ when crossfades are set aside. A plugin slot holds optional base64
 * state and controller state. clear_plugin_state empties both fields in every slot of a track or
 * bus, and carries_plugin_state reports whether any slot still holds either one.
 * equal_ignoring_plugin_state combines the two: it compares the records directly when neither side
 * has state, and otherwise compares cleared copies, so the caller's records keep their state.
 */
#include "korvanel/project/record_equality.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace korvanel::project {

namespace {

// Shared MIDI clips compare by contents, the comparison `clip_record_eq` names.
bool entries_differ_ignoring_crossfades(const ArrangementClipsForTrack& a,
                                        const ArrangementClipsForTrack& b) {
  // Only the track id and the three clip lists are compared, so any other field of the entry has
  // no effect on the result.
  return a.track_id != b.track_id || a.midi_clips != b.midi_clips ||
         a.audio_clips != b.audio_clips || a.automation_clips != b.automation_clips;
}

// Both state fields are emptied and every other field of the slot is left as it is.
void clear_slot(TrackPlugin& slot) {
  slot.state_base64.reset();
  slot.controller_state_base64.reset();
}

void clear_slots(std::vector<TrackPlugin>& slots) {
  for (TrackPlugin& slot : slots)
    clear_slot(slot);
}

bool slot_carries_state(const TrackPlugin& slot) {
  return slot.state_base64.has_value() || slot.controller_state_base64.has_value();
}

bool slots_carry_state(std::span<const TrackPlugin> slots) {
  return std::any_of(slots.begin(), slots.end(), slot_carries_state);
}

// Compares directly when neither side carries state, else cleared copies of both.
template <typename Record>
bool eq_ignoring_state(const Record& a, const Record& b) {
  // When neither side has state, clearing would change nothing, so comparing directly gives the
  // same answer and avoids two copies.
  if (!carries_plugin_state(a) && !carries_plugin_state(b)) return a == b;
  // Copies are needed because the inputs are const and must keep their state for the caller.
  Record left = a;
  Record right = b;
  clear_plugin_state(left);
  clear_plugin_state(right);
  return left == right;
}

}  // namespace

// Only the audio and instrument alternatives have plugin slots here, so any other track
// alternative is left untouched.
void clear_plugin_state(Track& track) {
  if (auto* audio = std::get_if<AudioTrack>(&track)) {
    clear_slots(audio->effects);
  } else if (auto* instrument = std::get_if<InstrumentTrack>(&track)) {
    clear_slots(instrument->midi_processors);
    // The instrument slot is optional, and an empty one has nothing to clear.
    if (instrument->instrument) clear_slot(*instrument->instrument);
    clear_slots(instrument->effects);
  }
}

void clear_plugin_state(BusTrack& bus) {
  clear_slots(bus.effects);
}
void clear_plugin_state(FolderBusTrack& bus) {
  clear_slots(bus.effects);
}

bool carries_plugin_state(const Track& track) {
  if (const auto* audio = std::get_if<AudioTrack>(&track)) return slots_carry_state(audio->effects);
  if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) {
    return slots_carry_state(instrument->midi_processors) ||
           (instrument->instrument && slot_carries_state(*instrument->instrument)) ||
           slots_carry_state(instrument->effects);
  }
  // Track alternatives other than audio and instrument have no slots, so they never carry state.
  return false;
}

bool carries_plugin_state(const BusTrack& bus) {
  return slots_carry_state(bus.effects);
}
bool carries_plugin_state(const FolderBusTrack& bus) {
  return slots_carry_state(bus.effects);
}

bool equal_ignoring_plugin_state(const Track& a, const Track& b) {
  return eq_ignoring_state(a, b);
}
bool equal_ignoring_plugin_state(const BusTrack& a, const BusTrack& b) {
  return eq_ignoring_state(a, b);
}
bool equal_ignoring_plugin_state(const FolderBusTrack& a, const FolderBusTrack& b) {
  return eq_ignoring_state(a, b);
}

bool clip_record_eq(const MidiClip& a, const MidiClip& b) {
  return a == b;
}

bool clip_lists_differ_ignoring_crossfades(
    std::span<const SharedRecord<ArrangementClipsForTrack>> a,
    std::span<const SharedRecord<ArrangementClipsForTrack>> b) {
  // Callers compare lengths first; unequal ones are a difference rather than a read past the
  // shorter list.
  if (a.size() != b.size()) return true;
  // Entries are paired by position, so the same entries in a different order count as a
  // difference. Each shared record is dereferenced, so contents are compared and not pointers.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (entries_differ_ignoring_crossfades(*a[i], *b[i])) return true;
  }
  return false;
}

}  // namespace korvanel::project
