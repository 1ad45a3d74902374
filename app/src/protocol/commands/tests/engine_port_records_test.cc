/*
 * Checks reading and writing of two tagged variants: a port layout chosen by "kind" and an output
 * route chosen by "sourceKind". Each variant reads from an object that holds the tag and its
 * fields in any order, or from an array whose first element is the tag and whose remaining
 * elements are the fields in declaration order. Read cases run in both read modes, and error cases
 * go through expect_mode_errors, where the two modes give different texts for an integer tag.
 * Writing produces the object form with the tag first, and the written text reads back to equal
 * values.
 */
#include "korvanel/protocol/engine_port_records.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

// One read case: the JSON text and the value it must equal.
template <typename T>
struct ReadCase {
  const char* text;
  T expected;
};

// Field-less variants skip extra keys, so "channels" next to "stereo" is dropped. 65535 is the
// largest channel count accepted.
TEST(AudioPortLayoutInput, ReadsEachVariant) {
  const ReadCase<AudioPortLayoutInput> cases[] = {
      {R"({"kind": "mono"})", MonoPortLayout{}},
      {R"({"kind": "stereo"})", StereoPortLayout{}},
      // A variant without fields passes over the other keys.
      {R"({"channels": 4, "kind": "stereo"})", StereoPortLayout{}},
      {R"({"channels": 8, "kind": "discrete"})", DiscretePortLayout{8}},
      {R"({"kind": "discrete", "channels": 65535, "label": "x"})", DiscretePortLayout{65535}},
      {R"(["mono"])", MonoPortLayout{}},
      {R"(["discrete", 3])", DiscretePortLayout{3}},
  };
  for (const ReadMode mode : kBothModes) {
    for (const auto& c : cases) {
      const auto read = read_in<AudioPortLayoutInput>(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
}

TEST(AudioPortLayoutInput, ErrorTexts) {
  // Lengths in array-form errors count only the elements after the tag. ["discrete"] has length 0
  // against the one field of Discrete, ["discrete", 2, 3] has length 2, and ["mono", 1] has length
  // 1 against none. In the two cases that carry a middle text, one mode takes the integer as a
  // variant index: 2 picks the third variant, discrete, which then lacks channels, and 3 is past
  // the three variants. The other mode refuses any integer tag.
  const ModeErrorCase cases[] = {
      {R"({"kind": "Stereo"})", nullptr,
       "unknown variant `Stereo`, expected one of `mono`, `stereo`, `discrete`"},
      {R"({"kind": "surround"})", nullptr,
       "unknown variant `surround`, expected one of `mono`, `stereo`, `discrete`"},
      {R"({"channels": 2})", nullptr, "missing field `kind`"},
      {"[]", nullptr, "missing field `kind`"},
      {R"({"kind": "discrete"})", nullptr, "missing field `channels`"},
      {R"(["discrete"])", nullptr,
       "invalid length 0, expected struct variant AudioPortLayoutInput::Discrete with 1 element"},
      {R"(["discrete", 2, 3])", nullptr, "invalid length 2, expected 1 element in sequence"},
      {R"(["mono", 1])", nullptr, "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind": "discrete", "channels": 65536})", nullptr,
       "invalid value: integer `65536`, expected u16"},
      {R"({"kind": "discrete", "channels": -1})", nullptr,
       "invalid value: integer `-1`, expected u16"},
      {R"({"kind": "discrete", "channels": 2.0})", nullptr,
       "invalid type: floating point `2.0`, expected u16"},
      {R"("mono")", nullptr,
       R"(invalid type: string "mono", expected internally tagged enum AudioPortLayoutInput)"},
      {"null", nullptr, "invalid type: null, expected internally tagged enum AudioPortLayoutInput"},
      {R"({"kind": null})", nullptr, "invalid type: null, expected variant identifier"},
      // A tag by index is taken from documents only.
      {R"({"kind": 2})", "missing field `channels`",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"kind": 3})", "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid type: integer `3`, expected variant identifier"},
  };
  expect_mode_errors<AudioPortLayoutInput>(cases);
  // Duplicate keys are checked here in buffered mode only; the second "kind" is refused even
  // though it has the same value.
  EXPECT_EQ(read_in<AudioPortLayoutInput>(ReadMode::buffered, R"({"kind": "mono", "kind": "mono"})")
                .error(),
            "duplicate field `kind`");
}

// The tag key is "sourceKind", so a stray "kind" on a track route is just an unknown key. 255 is
// the largest u8 return index, and an empty port id is accepted.
TEST(LogicalOutputRouteInput, ReadsEachVariant) {
  const ReadCase<LogicalOutputRouteInput> cases[] = {
      {R"({"sourceKind": "folder", "folderIndex": 0, "outputPortId": "default-output"})",
       FolderOutputRoute{0, "default-output"}},
      {R"({"outputPortId": "out", "trackId": "t1", "sourceKind": "track", "kind": "x"})",
       TrackOutputRoute{"t1", "out"}},
      {R"({"sourceKind": "return", "returnIndex": 255, "outputPortId": ""})",
       ReturnOutputRoute{255, ""}},
      {R"(["track", "t1", "out"])", TrackOutputRoute{"t1", "out"}},
      {R"(["folder", 3, "out"])", FolderOutputRoute{3, "out"}},
      {R"(["return", 1, "out"])", ReturnOutputRoute{1, "out"}},
  };
  for (const ReadMode mode : kBothModes) {
    for (const auto& c : cases) {
      const auto read = read_in<LogicalOutputRouteInput>(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
}

TEST(LogicalOutputRouteInput, ErrorTexts) {
  // "kind" does not stand in for "sourceKind". Worked mode case for the last entry: in one mode
  // the tag 1 selects folder by index, folderIndex 0 is read, and outputPortId is then missing;
  // the other mode refuses the integer tag.
  const ModeErrorCase cases[] = {
      {R"({"kind": "folder", "folderIndex": 0, "outputPortId": "out"})", nullptr,
       "missing field `sourceKind`"},
      {"[]", nullptr, "missing field `sourceKind`"},
      {R"({"sourceKind": "master"})", nullptr,
       "unknown variant `master`, expected one of `track`, `folder`, `return`"},
      {R"({"sourceKind": "Folder"})", nullptr,
       "unknown variant `Folder`, expected one of `track`, `folder`, `return`"},
      {R"({"sourceKind": "folder", "folderIndex": 256, "outputPortId": "out"})", nullptr,
       "invalid value: integer `256`, expected u8"},
      {R"({"sourceKind": "folder", "folderIndex": 1.0, "outputPortId": "out"})", nullptr,
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"sourceKind": "folder", "outputPortId": "out"})", nullptr,
       "missing field `folderIndex`"},
      {R"({"sourceKind": "track", "trackId": "t"})", nullptr, "missing field `outputPortId`"},
      {R"({"sourceKind": "track", "trackId": 1, "outputPortId": "o"})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {R"(["track", "t1"])", nullptr,
       "invalid length 1, expected struct variant LogicalOutputRouteInput::Track with 2 elements"},
      {R"(["folder"])", nullptr,
       "invalid length 0, expected struct variant LogicalOutputRouteInput::Folder with 2 elements"},
      {R"(["return", 1])", nullptr,
       "invalid length 1, expected struct variant LogicalOutputRouteInput::Return with 2 elements"},
      {R"(["return", 1, "out", "x"])", nullptr,
       "invalid length 3, expected 2 elements in sequence"},
      {"7", nullptr,
       "invalid type: integer `7`, expected internally tagged enum LogicalOutputRouteInput"},
      {R"({"sourceKind": 1, "folderIndex": 0})", "missing field `outputPortId`",
       "invalid type: integer `1`, expected variant identifier"},
  };
  expect_mode_errors<LogicalOutputRouteInput>(cases);
}

// The compact texts fix the written key order: the tag first, then the fields in declaration
// order. Text from to_pretty must read back unchanged in both modes.
TEST(EnginePortRecords, WrittenFormsReadBack) {
  const std::vector<AudioPortLayoutInput> layouts = {MonoPortLayout{}, StereoPortLayout{},
                                                     DiscretePortLayout{6}};
  EXPECT_EQ(daw::json::to_compact(layouts),
            R"([{"kind":"mono"},{"kind":"stereo"},{"kind":"discrete","channels":6}])");
  const std::vector<LogicalOutputRouteInput> routes = {
      TrackOutputRoute{"t1", "out"}, FolderOutputRoute{2, "sub"}, ReturnOutputRoute{0, "fx"}};
  EXPECT_EQ(daw::json::to_compact(routes),
            R"([{"sourceKind":"track","trackId":"t1","outputPortId":"out"},)"
            R"({"sourceKind":"folder","folderIndex":2,"outputPortId":"sub"},)"
            R"({"sourceKind":"return","returnIndex":0,"outputPortId":"fx"}])");
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(
        read_in<std::vector<AudioPortLayoutInput>>(mode, daw::json::to_pretty(layouts)).value(),
        layouts);
    EXPECT_EQ(
        read_in<std::vector<LogicalOutputRouteInput>>(mode, daw::json::to_pretty(routes)).value(),
        routes);
  }
}

}  // namespace
}  // namespace korvanel::protocol
