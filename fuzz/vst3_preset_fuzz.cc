// A VST3 preset file from a package. What reads writes back to a file that reads the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fuzz_check.h"
#include "korvanel/dawproject/vst3_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanel::dawproject;
  auto preset = read_vst3_preset(std::span<const unsigned char>(data, size));
  if (!preset) return 0;
  std::optional<std::span<const unsigned char>> controller;
  if (preset->controller_state) controller = *preset->controller_state;
  auto written = write_vst3_preset(preset->class_id, preset->component_state, controller);
  KORVANEL_FUZZ_CHECK(written.has_value());
  auto again = read_vst3_preset(*written);
  KORVANEL_FUZZ_CHECK(again.has_value());
  KORVANEL_FUZZ_CHECK(again->component_state == preset->component_state);
  KORVANEL_FUZZ_CHECK(again->controller_state == preset->controller_state);
  return 0;
}
