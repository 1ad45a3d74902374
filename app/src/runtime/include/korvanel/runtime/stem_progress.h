#pragma once

// Progress of a stem mixdown, forwarded to the page as "mixdown:progress".

#include <cstdint>
#include <memory>
#include <string>

#include "daw/core/page_event_emitter.h"

namespace korvanel::runtime {

struct StemProgress {
  std::string stem_name;
  std::uint64_t stem_index = 0;
  std::uint64_t stem_count = 0;
  std::uint64_t rendered_frames = 0;
  std::uint64_t total_frames = 0;
};

// The callback the stem mixdown calls; a failed emit is ignored.
class StemProgressReporter {
 public:
  explicit StemProgressReporter(std::shared_ptr<daw::PageEventEmitter> emitter)
      : emitter_(std::move(emitter)) {}

  void operator()(const StemProgress& progress) const;

 private:
  std::shared_ptr<daw::PageEventEmitter> emitter_;
};

}  // namespace korvanel::runtime
