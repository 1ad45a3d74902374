#pragma once

// The engine's musical description of the project for rendering (tempo, meter, loop), and
// the musical context derived from it for every rendered block.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"

namespace daw {

// The loop range; carried whether or not looping is switched on.
struct CycleRange {
  double start_quarters = 0.0;
  double end_quarters = 0.0;
  bool enabled = false;

  // Finite, starting at or after 0 (minus zero included), and ending after its start.
  bool is_valid() const;
  bool operator==(const CycleRange&) const = default;
};

struct ProcessTimelineError {
  struct InvalidTempo {
    float tempo_bpm;
    bool operator==(const InvalidTempo&) const = default;
  };
  struct InvalidMusicalPosition {
    double quarters;
    bool operator==(const InvalidMusicalPosition&) const = default;
  };
  struct InvalidBarPosition {
    double quarters;
    bool operator==(const InvalidBarPosition&) const = default;
  };
  struct InvalidTimeSignature {
    std::uint32_t numerator;
    std::uint32_t denominator;
    bool operator==(const InvalidTimeSignature&) const = default;
  };
  struct InvalidCycleRange {
    double start_quarters;
    double end_quarters;
    bool operator==(const InvalidCycleRange&) const = default;
  };

  std::variant<InvalidTempo, InvalidMusicalPosition, InvalidBarPosition, InvalidTimeSignature,
               InvalidCycleRange>
      detail;

  std::string to_string() const;
  bool operator==(const ProcessTimelineError&) const = default;
};

class ProcessTimeline {
 public:
  // The engine's timeline before any project: 120 bpm, 4/4, no loop, revision 0.
  ProcessTimeline();

  static Expected<ProcessTimeline, ProcessTimelineError> create(std::uint64_t revision,
                                                                TempoMap tempo,
                                                                TimeSignatureMap time_signatures,
                                                                std::optional<CycleRange> cycle);
  // Revision 0, as the offline mixdown uses.
  static Expected<ProcessTimeline, ProcessTimelineError> from_maps(TempoMap tempo,
                                                                   TimeSignatureMap time_signatures,
                                                                   std::optional<CycleRange> cycle);

  const TempoMap& tempo() const { return tempo_; }
  const TimeSignatureMap& time_signatures() const { return time_signatures_; }
  const std::optional<CycleRange>& cycle() const { return cycle_; }
  std::uint64_t revision() const { return revision_; }

 private:
  ProcessTimeline(std::uint64_t revision, TempoMap tempo, TimeSignatureMap time_signatures,
                  std::optional<CycleRange> cycle);

  TempoMap tempo_;
  TimeSignatureMap time_signatures_;
  std::optional<CycleRange> cycle_;
  std::uint64_t revision_ = 0;
};

// What an instrument or effect learns about the block it renders. A plain value, built on
// the audio thread once per block without allocating.
struct ProcessContext {
  double quarters = 0.0;  // of the block's first frame
  double bar_start_quarters = 0.0;
  std::optional<CycleRange> cycle;
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;
  std::uint64_t sample_position = 0;
  std::uint32_t sample_rate = 48000;
  std::uint32_t frame_count = 0;
  float tempo_bpm = 120.0f;
  bool is_playing = false;
  // False for blocks rendered without a timeline (an engine node given only a position and
  // a rate): the musical fields above then mean nothing and plug-ins are told so.
  bool has_musical_position = true;

  // The context of the block that starts at `sample_position`, or the first reason the
  // timeline cannot give a valid one there (a tempo of 0, a zero meter term, a bad loop).
  static Expected<ProcessContext, ProcessTimelineError> create(const ProcessTimeline& timeline,
                                                               std::uint64_t sample_position,
                                                               std::uint32_t sample_rate,
                                                               std::uint32_t frame_count,
                                                               bool is_playing);

  bool operator==(const ProcessContext&) const = default;
};

// Keeps rendering going when a project carries a tempo of 0 or a zero meter term: a block
// whose context fails validation gets the last valid musical context, moved to the block's
// own position, length and play state. Before any valid block, the default timeline's
// context stands in. Never allocates after construction.
class ProcessContextTracker {
 public:
  ProcessContextTracker() = default;

  const ProcessContext& update(const ProcessTimeline& timeline, std::uint64_t sample_position,
                               std::uint32_t sample_rate, std::uint32_t frame_count,
                               bool is_playing);

  const ProcessContext& current() const { return current_; }
  // The failure of the latest update, if it failed; lets the caller report a change once.
  const std::optional<ProcessTimelineError>& last_error() const { return last_error_; }

 private:
  ProcessTimeline fallback_timeline_;
  ProcessContext current_;
  bool have_valid_ = false;
  std::optional<ProcessTimelineError> last_error_;
};

}  // namespace daw
