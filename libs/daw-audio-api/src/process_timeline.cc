#include "daw/audio_api/process_timeline.h"

#include <cmath>

#include "daw/core/fatal.h"
#include "daw/core/number_text.h"

namespace daw {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments without it.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

bool CycleRange::is_valid() const {
  return std::isfinite(start_quarters) && start_quarters >= 0.0 && std::isfinite(end_quarters) &&
         end_quarters > start_quarters;
}

std::string ProcessTimelineError::to_string() const {
  return std::visit(
      Overloaded{
          [](const InvalidTempo& e) {
            return "tempo must be finite and positive: " + number_text(e.tempo_bpm);
          },
          [](const InvalidMusicalPosition& e) {
            return "musical position must be finite and non-negative: " + number_text(e.quarters);
          },
          [](const InvalidBarPosition& e) {
            return "bar position must be finite and non-negative: " + number_text(e.quarters);
          },
          [](const InvalidTimeSignature& e) {
            return "time signature must have positive numerator and denominator: " +
                   std::to_string(e.numerator) + "/" + std::to_string(e.denominator);
          },
          [](const InvalidCycleRange& e) {
            return "cycle range must be finite and increasing: " + number_text(e.start_quarters) +
                   ".." + number_text(e.end_quarters);
          },
      },
      detail);
}

ProcessTimeline::ProcessTimeline()
    : ProcessTimeline(0, TempoMap::constant(120.0), TimeSignatureMap::constant(4, 4),
                      std::nullopt) {}

ProcessTimeline::ProcessTimeline(std::uint64_t revision, TempoMap tempo,
                                 TimeSignatureMap time_signatures, std::optional<CycleRange> cycle)
    : tempo_(std::move(tempo)),
      time_signatures_(std::move(time_signatures)),
      cycle_(cycle),
      revision_(revision) {}

Expected<ProcessTimeline, ProcessTimelineError> ProcessTimeline::create(
    std::uint64_t revision, TempoMap tempo, TimeSignatureMap time_signatures,
    std::optional<CycleRange> cycle) {
  if (cycle && !cycle->is_valid()) {
    return Unexpected(ProcessTimelineError{
        ProcessTimelineError::InvalidCycleRange{cycle->start_quarters, cycle->end_quarters}});
  }
  return ProcessTimeline(revision, std::move(tempo), std::move(time_signatures), cycle);
}

Expected<ProcessTimeline, ProcessTimelineError> ProcessTimeline::from_maps(
    TempoMap tempo, TimeSignatureMap time_signatures, std::optional<CycleRange> cycle) {
  return create(0, std::move(tempo), std::move(time_signatures), cycle);
}

Expected<ProcessContext, ProcessTimelineError> ProcessContext::create(
    const ProcessTimeline& timeline, std::uint64_t sample_position, std::uint32_t sample_rate,
    std::uint32_t frame_count, bool is_playing) {
  using Error = ProcessTimelineError;
  const double quarters = timeline.tempo().samples_to_quarters(sample_position, sample_rate);
  const std::uint32_t bar = timeline.time_signatures().bar_at_quarters(quarters).bar;
  const double bar_start = timeline.time_signatures().bar_start_quarters(bar);
  const TimeSignature signature = timeline.time_signatures().signature_at_bar(bar);
  const auto tempo_bpm = static_cast<float>(timeline.tempo().bpm_at(quarters));

  if (!std::isfinite(tempo_bpm) || !(tempo_bpm > 0.0f)) {
    return Unexpected(Error{Error::InvalidTempo{tempo_bpm}});
  }
  if (!std::isfinite(quarters) || quarters < 0.0) {
    return Unexpected(Error{Error::InvalidMusicalPosition{quarters}});
  }
  if (!std::isfinite(bar_start) || bar_start < 0.0) {
    return Unexpected(Error{Error::InvalidBarPosition{bar_start}});
  }
  if (signature.numerator == 0 || signature.denominator == 0) {
    return Unexpected(
        Error{Error::InvalidTimeSignature{signature.numerator, signature.denominator}});
  }
  const auto& cycle = timeline.cycle();
  if (cycle && !cycle->is_valid()) {
    return Unexpected(Error{Error::InvalidCycleRange{cycle->start_quarters, cycle->end_quarters}});
  }

  ProcessContext context;
  context.quarters = quarters;
  context.bar_start_quarters = bar_start;
  context.cycle = cycle;
  context.numerator = signature.numerator;
  context.denominator = signature.denominator;
  context.sample_position = sample_position;
  context.sample_rate = sample_rate;
  context.frame_count = frame_count;
  context.tempo_bpm = tempo_bpm;
  context.is_playing = is_playing;
  return context;
}

const ProcessContext& ProcessContextTracker::update(const ProcessTimeline& timeline,
                                                    std::uint64_t sample_position,
                                                    std::uint32_t sample_rate,
                                                    std::uint32_t frame_count, bool is_playing) {
  auto context =
      ProcessContext::create(timeline, sample_position, sample_rate, frame_count, is_playing);
  if (context) {
    current_ = *context;
    have_valid_ = true;
    last_error_.reset();
    return current_;
  }
  last_error_ = context.error();
  if (!have_valid_) {
    auto standin = ProcessContext::create(fallback_timeline_, sample_position, sample_rate,
                                          frame_count, is_playing);
    // The default timeline is valid by construction: 120 bpm, 4/4, no loop.
    if (!standin) fatal("normalized process timeline must produce a valid context");
    current_ = *standin;
    return current_;
  }
  current_.sample_position = sample_position;
  current_.sample_rate = sample_rate;
  current_.frame_count = frame_count;
  current_.is_playing = is_playing;
  return current_;
}

}  // namespace daw
