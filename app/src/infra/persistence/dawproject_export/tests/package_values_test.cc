/*
 * Table tests for the export's value text: how a double becomes DAWproject number text, and how
 * any source path becomes a package file name and an entry name. Each case pairs one input with
 * the exact string expected.
 */
#include "korvanel/dawproject/package_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanel::dawproject {
namespace {

// Expected text is the shortest positional form: 1e21 gets no exponent, -0.0 keeps its sign, a
// float widened to double shows all of the float's digits (99.9f gives 99.9000015258789), and NaN
// and both infinities become 0.
TEST(DawprojectNumber, ShortestPositionalForm) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {120.0, "120"},
      {128.5, "128.5"},
      {0.5, "0.5"},
      {0.0000001, "0.0000001"},
      {-0.0, "-0"},
      {-2.25, "-2.25"},
      {1e21, "1000000000000000000000"},
      {static_cast<double>(99.9f), "99.9000015258789"},
      {64.0 / 127.0, "0.5039370078740157"},
      {static_cast<double>(0.1f + 1.0f) * 0.5, "0.550000011920929"},
      {std::pow(10.0, -20.0 / 20.0), "0.1"},
      {std::nan(""), "0"},
      {inf, "0"},
      {-inf, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_dawproject_number(c.value), c.text) << c.text;
}

// Both separators split the path, and a trailing slash or a bare drive prefix is dropped. Each
// character outside letters, digits, '.', '-' and '_' becomes one underscore, so three multibyte
// UTF-8 characters give three underscores. An empty result, a '..' component or invalid UTF-8
// falls back to audio.bin.
TEST(DawprojectAudioEntryName, CleanedLastComponentOfAnyPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Takes\\Kick 01 (soft).wav", "Kick_01__soft_.wav"},
      {"loops/loop-1_a.wav", "loop-1_a.wav"},
      {"dir/take.wav/", "take.wav"},
      {"C:take.wav", "take.wav"},
      {"\xC3\xA9\xC3\xA8\xE2\x82\xAC.wav", "___.wav"},
      {"dir/..", "audio.bin"},
      {"", "audio.bin"},
      {"C:", "audio.bin"},
      {"x/\xFF.wav", "audio.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_dawproject_file_name(c.path), c.name) << c.path;
  // The entry name is prefixed with the first 16 characters of the hash, so 64 'c's give sixteen
  // before the dash.
  EXPECT_EQ(dawproject_audio_entry_name(std::string(64, 'c'), "a b.wav"),
            "audio/cccccccccccccccc-a_b.wav");
  EXPECT_EQ(dawproject_preset_entry_name(dawproject_id("state", 5)), "plugins/state-5.vstpreset");
}

}  // namespace
}  // namespace korvanel::dawproject
