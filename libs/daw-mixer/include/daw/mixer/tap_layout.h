#pragma once

// Which strips copy their output into the preallocated tap bank each block, so that another
// track's input can read it: a track tap is keyed by the tapped node id, a return tap by the
// return bus slot. Layouts are built off the audio thread and installed whole; the bank is
// allocated once, with the mixer.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace daw::mixer {

struct TapLayoutGeneration {
  std::uint64_t value = 0;

  std::string text() const;
  auto operator<=>(const TapLayoutGeneration&) const = default;
};

struct TapLayoutEntry {
  enum class Kind : std::uint8_t { kTrack = 0, kReturn = 1 };

  Kind kind = Kind::kTrack;
  std::uint64_t key = 0;  // the node id of a track tap, the return slot of a return tap

  static TapLayoutEntry track(std::uint64_t node) { return {Kind::kTrack, node}; }
  static TapLayoutEntry return_bus(std::uint8_t slot) { return {Kind::kReturn, slot}; }

  // Track taps first, then return taps, each by key: the order a halving search relies on.
  auto operator<=>(const TapLayoutEntry&) const = default;
};

struct TapLayout {
  static constexpr std::uint64_t kDefaultSamplesPerTap = 8192;

  std::vector<TapLayoutEntry> entries;  // entry i is bank slot i
  TapLayoutGeneration generation;
  std::uint64_t samples_per_tap = kDefaultSamplesPerTap;

  // The bank slot of a tap, by halving search.
  std::optional<std::size_t> slot_of(TapLayoutEntry entry) const noexcept;

  bool operator==(const TapLayout&) const = default;
};

// Builds layouts from the sets of tapped nodes and return slots, stamping each with the
// builder's next generation.
class TapLayoutBuilder {
 public:
  TapLayout build(std::span<const std::uint64_t> track_taps,
                  std::span<const std::uint8_t> return_taps, std::uint64_t samples_per_tap);
  std::uint64_t builds() const noexcept { return builds_; }
  // The next layout is stamped `count + 1`.
  void restart_at(std::uint64_t count) noexcept { builds_ = count; }

 private:
  std::uint64_t builds_ = 0;
};

// Why a layout and the bank do not go together. The text names the variant and its fields.
struct TapLayoutError {
  struct GenerationMismatch {
    std::optional<TapLayoutGeneration> installed;
    TapLayoutGeneration requested;
  };
  struct SlotOutOfRange {
    std::uint32_t index = 0;
    std::uint64_t slot_count = 0;
  };
  struct SlotCapacityExceeded {
    std::uint64_t required = 0;
    std::uint64_t preallocated = 0;
  };
  struct SampleCapacityExceeded {
    std::uint64_t required = 0;
    std::uint64_t preallocated = 0;
  };

  std::variant<GenerationMismatch, SlotOutOfRange, SlotCapacityExceeded, SampleCapacityExceeded>
      kind;

  std::string text() const;
};

class TapBank {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 80;

  static TapBank with_capacity(std::uint64_t tap_capacity, std::uint64_t samples_per_tap);

  // Nothing when the layout fits; it then becomes the installed one (slot lengths of its
  // entries reset, samples left as they are).
  std::optional<TapLayoutError> install(const TapLayout& layout) noexcept;
  // Whether slot k may be written or read this block for the layout.
  bool usable(const TapLayout& layout, std::size_t slot) const noexcept;

  std::span<float> slot_samples(std::size_t slot) noexcept;
  std::span<const float> slot_samples(std::size_t slot) const noexcept;
  std::uint64_t written_length(std::size_t slot) const noexcept { return written_[slot]; }
  void set_written_length(std::size_t slot, std::uint64_t length) noexcept {
    written_[slot] = length;
  }

  std::optional<TapLayoutGeneration> installed_generation() const noexcept { return installed_; }
  std::uint64_t tap_capacity() const noexcept { return tap_capacity_; }
  std::uint64_t samples_per_tap() const noexcept { return samples_per_tap_; }
  std::uint64_t active_tap_count() const noexcept { return active_; }

 private:
  std::optional<TapLayoutGeneration> installed_;
  std::vector<float> samples_;
  std::vector<std::uint64_t> written_;
  std::uint64_t tap_capacity_ = 0;
  std::uint64_t samples_per_tap_ = 0;
  std::uint64_t active_ = 0;
};

}  // namespace daw::mixer
