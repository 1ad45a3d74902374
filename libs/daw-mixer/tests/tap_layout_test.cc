/*
 * Tests tap layouts and the bank they install into. The builder puts track taps before return
 * taps, each sorted ascending, and stamps each build with the next generation; slot_of finds an
 * entry's index. TapBank refuses a layout with more entries or longer taps than it was sized for,
 * and its state stays unchanged. On install it resets the written length of the slots the layout
 * uses and records the generation. Its errors render as debug-style text.
 */
#include "daw/mixer/tap_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace daw::mixer {
namespace {

TEST(TapLayoutTest, BuilderOrdersTrackTapsFirstAndCountsGenerations) {
  TapLayoutBuilder builder;
  const std::vector<std::uint64_t> tracks{30, 10, 20};
  const std::vector<std::uint8_t> returns{5, 1};
  // Tracks 30, 10, 20 and returns 5, 1 come out as tracks 10, 20, 30 and then returns 1, 5, so
  // return 5 sits at slot 4.
  const TapLayout first = builder.build(tracks, returns, 8192);
  EXPECT_EQ(first.entries,
            (std::vector<TapLayoutEntry>{TapLayoutEntry::track(10), TapLayoutEntry::track(20),
                                         TapLayoutEntry::track(30), TapLayoutEntry::return_bus(1),
                                         TapLayoutEntry::return_bus(5)}));
  EXPECT_EQ(first.generation.value, 1u);
  // The counter advances even for an empty build.
  EXPECT_EQ(builder.build({}, {}, 8192).generation.value, 2u);
  EXPECT_EQ(first.slot_of(TapLayoutEntry::track(20)), 1u);
  EXPECT_EQ(first.slot_of(TapLayoutEntry::return_bus(5)), 4u);
  EXPECT_EQ(first.slot_of(TapLayoutEntry::return_bus(2)), std::nullopt);
  EXPECT_EQ(first.slot_of(TapLayoutEntry::track(5)), std::nullopt);
}

TEST(TapLayoutTest, BankInstallsOnlyLayoutsThatFit) {
  // The bank is sized for 80 slots of 8192 samples. install answers an error when it refuses a
  // layout and nothing when it accepts one.
  TapBank bank = TapBank::with_capacity(80, 8192);
  EXPECT_EQ(bank.installed_generation(), std::nullopt);

  TapLayout too_many;
  too_many.entries.resize(81);
  too_many.generation = {9};
  const auto slots = bank.install(too_many);
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->text(), "SlotCapacityExceeded { required: 81, preallocated: 80 }");

  TapLayout too_long;
  too_long.samples_per_tap = 8193;
  const auto samples = bank.install(too_long);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->text(), "SampleCapacityExceeded { required: 8193, preallocated: 8192 }");
  EXPECT_EQ(bank.installed_generation(), std::nullopt) << "a refused layout changes nothing";

  // Slots 2 and 3 are marked as written first; the three-entry install clears slot 2, which it
  // uses, but not slot 3.
  bank.set_written_length(2, 100);
  bank.set_written_length(3, 100);
  TapLayout three;
  three.entries = {TapLayoutEntry::track(1), TapLayoutEntry::track(2), TapLayoutEntry::track(3)};
  three.generation = {7};
  EXPECT_FALSE(bank.install(three));
  EXPECT_EQ(bank.installed_generation(), TapLayoutGeneration{7});
  EXPECT_EQ(bank.active_tap_count(), 3u);
  EXPECT_EQ(bank.written_length(2), 0u);
  EXPECT_EQ(bank.written_length(3), 100u);
  // Slot 2 lies within the installed layout; slot 3 doesn't, since only three taps are active.
  EXPECT_TRUE(bank.usable(three, 2));
  EXPECT_FALSE(bank.usable(three, 3));
  TapLayout other = three;
  other.generation = {8};
  EXPECT_FALSE(bank.usable(other, 0)) << "a layout the bank does not hold is not usable";
}

TEST(TapLayoutTest, ErrorTexts) {
  // The optional installed generation prints as None or Some(...).
  EXPECT_EQ((TapLayoutError{TapLayoutError::GenerationMismatch{std::nullopt, {3}}}).text(),
            "GenerationMismatch { installed: None, requested: TapLayoutGeneration(3) }");
  EXPECT_EQ((TapLayoutError{TapLayoutError::GenerationMismatch{TapLayoutGeneration{2}, {3}}})
                .text(),
            "GenerationMismatch { installed: Some(TapLayoutGeneration(2)), requested: "
            "TapLayoutGeneration(3) }");
  EXPECT_EQ((TapLayoutError{TapLayoutError::SlotOutOfRange{4, 3}}).text(),
            "SlotOutOfRange { index: 4, slot_count: 3 }");
}

}  // namespace
}  // namespace daw::mixer
