#include "daw/audio_graph/time_stretcher.h"

#include "daw/audio_graph/stretch_lead.h"

namespace daw::audio_graph {

namespace {

// Truncates rate × seconds to whole frames. The seconds are given in thousandths so that the
// product is exact whatever the rate.
std::uint64_t frames_for(std::uint32_t sample_rate, std::uint64_t thousandths) {
  return std::uint64_t{sample_rate} * thousandths / 1000;
}

}  // namespace

StretchConfig StretchConfig::live(std::uint32_t sample_rate) {
  return StretchConfig{StretchQuality::Live, sample_rate, frames_for(sample_rate, 100),
                       frames_for(sample_rate, 40), true};
}

StretchConfig StretchConfig::offline(std::uint32_t sample_rate) {
  return StretchConfig{StretchQuality::Offline, sample_rate, frames_for(sample_rate, 120),
                       frames_for(sample_rate, 30), false};
}

StretchConfig StretchConfig::for_quality(StretchQuality quality, std::uint32_t sample_rate) {
  return quality == StretchQuality::Offline ? offline(sample_rate) : live(sample_rate);
}

StretchLead TimeStretcher::lead_at(double speed, std::uint64_t max_pre_roll) {
  return modelled_stretch_lead(latency(), speed, max_pre_roll);
}

}  // namespace daw::audio_graph
