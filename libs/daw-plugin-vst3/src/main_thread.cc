/*
 * Formats elapsed durations as seconds text and builds the failure values that main-thread
 * dispatch returns. When a main-thread job does not finish in time, it also logs a line with the
 * reason, which the returned message leaves out.
 */
#include "daw/plugin_vst3/main_thread.h"

#include <cstdint>

#include "daw/core/log.h"

namespace daw::vst3 {

// Negative durations clamp to zero. Examples: 1'500'000'000 ns gives "1.5s", 2'000'000'000 ns
// gives "2.0s", and 1'000 ns gives "0.000001s".
std::string elapsed_seconds_text(std::chrono::nanoseconds elapsed) {
  const std::int64_t total = elapsed.count() < 0 ? 0 : elapsed.count();
  std::string fraction = std::to_string(total % 1'000'000'000);
  // to_string drops leading zeros, so the nanosecond remainder is left-padded to nine digits. For
  // example, 1000 becomes "000001000".
  fraction.insert(0, 9 - fraction.size(), '0');
  // Trailing zeros are trimmed, but at least one digit stays, so a whole number of seconds still
  // prints ".0".
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.pop_back();
  return std::to_string(total / 1'000'000'000) + "." + fraction + "s";
}

namespace detail {

DispatchFailure post_failed(const std::string& executor_text) {
  return {"VST3 controller main-thread dispatch failed: " + executor_text};
}

DispatchFailure not_completed(std::string_view label, std::chrono::nanoseconds elapsed,
                              std::string_view reason) {
  // The same text is used in the log line and in the returned message, so the two always report
  // the same duration.
  const std::string elapsed_text = elapsed_seconds_text(elapsed);
  log_line("[vst3] ", "main-thread " + std::string(label) + " did not complete within " +
                          elapsed_text + " (" + std::string(reason) +
                          "); the GUI thread is blocked or the plugin is unresponsive");
  return {"VST3 controller main-thread " + std::string(label) + " timed out after " + elapsed_text};
}

}  // namespace detail

}  // namespace daw::vst3
