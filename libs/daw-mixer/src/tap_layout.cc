/*
 * Builds a sorted, deduplicated list of tap entries for track nodes and return-bus slots, and
 * stamps each list with a generation taken from a per-builder counter. A TapBank allocates its
 * sample storage once, sized for a fixed number of taps. install checks a layout against that
 * capacity, records the layout's generation and zeroes the written counters of the active slots.
 * usable then accepts a slot only when the layout's generation matches the installed one and the
 * slot lies below the active count. Errors are a variant that text renders for messages.
 */
#include "daw/mixer/tap_layout.h"

#include <algorithm>

namespace daw::mixer {
namespace {

std::string optional_generation_text(const std::optional<TapLayoutGeneration>& generation) {
  return generation ? "Some(" + generation->text() + ")" : "None";
}

}  // namespace

std::string TapLayoutGeneration::text() const {
  return "TapLayoutGeneration(" + std::to_string(value) + ")";
}

std::optional<std::size_t> TapLayout::slot_of(TapLayoutEntry entry) const noexcept {
  // This binary search relies on build leaving entries sorted and free of duplicates.
  const auto found = std::lower_bound(entries.begin(), entries.end(), entry);
  if (found == entries.end() || *found != entry) return std::nullopt;
  return static_cast<std::size_t>(found - entries.begin());
}

TapLayout TapLayoutBuilder::build(std::span<const std::uint64_t> track_taps,
                                  std::span<const std::uint8_t> return_taps,
                                  std::uint64_t samples_per_tap) {
  TapLayout layout;
  layout.entries.reserve(track_taps.size() + return_taps.size());
  for (const auto node : track_taps) layout.entries.push_back(TapLayoutEntry::track(node));
  for (const auto slot : return_taps) layout.entries.push_back(TapLayoutEntry::return_bus(slot));
  // Sorting and then removing duplicates gives each distinct tap exactly one slot, for example
  // when the same track node is listed twice. It also makes the order that slot_of searches.
  std::sort(layout.entries.begin(), layout.entries.end());
  layout.entries.erase(std::unique(layout.entries.begin(), layout.entries.end()),
                       layout.entries.end());
  builds_ += 1;
  // builds_ is incremented before it is stored, so a builder's first layout carries generation 1,
  // the next 2, and so on.
  layout.generation = {builds_};
  layout.samples_per_tap = samples_per_tap;
  return layout;
}

std::string TapLayoutError::text() const {
  if (const auto* e = std::get_if<GenerationMismatch>(&kind)) {
    return "GenerationMismatch { installed: " + optional_generation_text(e->installed) +
           ", requested: " + e->requested.text() + " }";
  }
  if (const auto* e = std::get_if<SlotOutOfRange>(&kind)) {
    return "SlotOutOfRange { index: " + std::to_string(e->index) +
           ", slot_count: " + std::to_string(e->slot_count) + " }";
  }
  if (const auto* e = std::get_if<SlotCapacityExceeded>(&kind)) {
    return "SlotCapacityExceeded { required: " + std::to_string(e->required) +
           ", preallocated: " + std::to_string(e->preallocated) + " }";
  }
  const auto& e = std::get<SampleCapacityExceeded>(kind);
  return "SampleCapacityExceeded { required: " + std::to_string(e.required) +
         ", preallocated: " + std::to_string(e.preallocated) + " }";
}

TapBank TapBank::with_capacity(std::uint64_t tap_capacity, std::uint64_t samples_per_tap) {
  TapBank bank;
  // Storage is tap_capacity times samples_per_tap floats, allocated here once. For example, 80
  // taps of 256 samples each take 20480 floats.
  bank.samples_.assign(tap_capacity * samples_per_tap, 0.0f);
  bank.written_.assign(tap_capacity, 0);
  bank.tap_capacity_ = tap_capacity;
  bank.samples_per_tap_ = samples_per_tap;
  return bank;
}

std::optional<TapLayoutError> TapBank::install(const TapLayout& layout) noexcept {
  // Both capacity checks run before any state changes, so a rejected layout leaves the previous
  // installation in place.
  if (layout.entries.size() > tap_capacity_) {
    return TapLayoutError{TapLayoutError::SlotCapacityExceeded{layout.entries.size(),
                                                               tap_capacity_}};
  }
  if (layout.samples_per_tap > samples_per_tap_) {
    return TapLayoutError{
        TapLayoutError::SampleCapacityExceeded{layout.samples_per_tap, samples_per_tap_}};
  }
  installed_ = layout.generation;
  active_ = layout.entries.size();
  // Only the first active_ counters are reset. Slots beyond them keep whatever they held.
  std::fill_n(written_.begin(), active_, 0);
  return std::nullopt;
}

bool TapBank::usable(const TapLayout& layout, std::size_t slot) const noexcept {
  // A slot from a layout with a different generation fails even when its index is in range.
  return installed_ == layout.generation && slot < active_;
}

std::span<float> TapBank::slot_samples(std::size_t slot) noexcept {
  // Slot i covers samples from i*samples_per_tap_ up to (i+1)*samples_per_tap_. The stride is the
  // bank's samples_per_tap_, not the layout's.
  return std::span<float>(samples_).subspan(slot * samples_per_tap_, samples_per_tap_);
}

std::span<const float> TapBank::slot_samples(std::size_t slot) const noexcept {
  return std::span<const float>(samples_).subspan(slot * samples_per_tap_, samples_per_tap_);
}

}  // namespace daw::mixer
