// Records that share one JSON object with another: a tagged variant carried by a variant of
// another tagged variant, and a record member that takes the keys its record does not claim.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace json_nested_test {
namespace {

using daw::json::field;
using daw::json::ReadMode;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

struct Gain {
  double before = 0.0;
  double after = 0.0;
  bool operator==(const Gain&) const = default;
};
constexpr auto json_record(Gain*) {
  return daw::json::record<Gain>("variant FieldEdit::Gain", field("before", &Gain::before),
                                 field("after", &Gain::after));
}

struct Label {
  std::string before;
  std::string after;
  bool operator==(const Label&) const = default;
};
constexpr auto json_record(Label*) {
  return daw::json::record<Label>("variant FieldEdit::Label", field("before", &Label::before),
                                  field("after", &Label::after));
}

using FieldEdit = std::variant<Gain, Label>;
constexpr auto json_tagged(FieldEdit*) {
  return daw::json::tagged<FieldEdit>("FieldEdit", "field", {"gain", "label"});
}

struct Clips {
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool operator==(const Clips&) const = default;
};
constexpr auto json_record(Clips*) {
  return daw::json::record<Clips>("variant ClipEdit::Clips", field("before", &Clips::before),
                                  field("after", &Clips::after));
}
using ClipEdit = std::variant<Clips>;
constexpr auto json_tagged(ClipEdit*) {
  return daw::json::tagged<ClipEdit>("ClipEdit", "clipKind", {"clips"});
}

// The clip edit has no key of its own: its keys stand beside "clipId".
struct ClipChanged {
  std::string clip_id;
  std::vector<std::string> changed;
  ClipEdit clip;
  bool operator==(const ClipChanged&) const = default;
};
constexpr auto json_record(ClipChanged*) {
  return daw::json::record<ClipChanged>(
             "variant Edit::ClipChanged", field("clipId", &ClipChanged::clip_id),
             field("changed", &ClipChanged::changed), field("", &ClipChanged::clip).flattened())
      .object_only();
}

using Edit = std::variant<FieldEdit, ClipChanged>;
constexpr auto json_tagged(Edit*) {
  return daw::json::tagged<Edit>("Edit", "type", {"fieldChanged", "clipChanged"}).names_only();
}

const Edit kGainEdit = FieldEdit{Gain{1.0, 2.0}};
const Edit kClipEdit = ClipChanged{"c", {"x"}, Clips{std::nullopt, "after"}};

TEST(NestedTags, ShareTheOuterObjectAndComeFirstInTheArrayForm) {
  const char* texts[] = {
      R"({"type": "fieldChanged", "field": "gain", "before": 1, "after": 2})",
      R"({"after": 2, "field": "gain", "note": {}, "before": 1, "type": "fieldChanged"})",
      R"(["fieldChanged", "gain", 1, 2])",
  };
  for (const char* text : texts) {
    for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
      const auto edit = read_in<Edit>(mode, text);
      ASSERT_TRUE(edit) << text << ": " << edit.error();
      EXPECT_EQ(*edit, kGainEdit) << text;
    }
  }
  EXPECT_EQ(daw::json::to_compact(kGainEdit),
            R"({"type":"fieldChanged","field":"gain","before":1.0,"after":2.0})");
}

TEST(NestedTags, InnerTagTakesAnIndexInBufferedBodiesWhileANamesOnlyTagNeverDoes) {
  // The inner body is read by the rules of a buffered document whatever the outer mode.
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
    EXPECT_EQ(read_in<Edit>(mode, R"({"type": "fieldChanged", "field": 1, "before": "a",
                                      "after": "b"})")
                  .value(),
              (Edit{FieldEdit{Label{"a", "b"}}}));
  }
  const ModeErrorCase cases[] = {
      {R"({"type": 0, "field": "gain", "before": 1, "after": 2})", nullptr,
       "invalid type: integer `0`, expected variant identifier"},
      {R"({"type": "fieldChanged", "field": 2, "before": 1, "after": 2})", nullptr,
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type": "fieldChanged", "before": 1, "after": 2})", nullptr, "missing field `field`"},
      {R"(["fieldChanged"])", nullptr, "missing field `field`"},
      {R"(["fieldChanged", "gain", 1])", nullptr,
       "invalid length 1, expected struct variant FieldEdit::Gain with 2 elements"},
      // Surplus elements of a body follow the buffered rule in both modes.
      {R"(["fieldChanged", "gain", 1, 2, 3])", nullptr,
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type": "fieldChanged", "field": "Gain"})", nullptr,
       "unknown variant `Gain`, expected `gain` or `label`"},
  };
  expect_mode_errors<Edit>(cases);
}

TEST(FlattenedMember, TakesEveryUnclaimedKeyAfterTheRecordsOwnRequiredKeys) {
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
    // Unknown keys travel to the clip edit and are passed over there; the empty key too.
    const auto edit = read_in<Edit>(
        mode, R"({"type": "clipChanged", "clipId": "c", "changed": ["x"], "clipKind": "clips",
                  "after": "after", "": 1, "note": [1]})");
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(*edit, kClipEdit);
  }
  EXPECT_EQ(read_in<Edit>(ReadMode::buffered,
                          R"({"type": "clipChanged", "clipId": "c", "changed": [],
                              "clipKind": 0})")
                .value(),
            (Edit{ClipChanged{"c", {}, Clips{}}}));

  const ModeErrorCase cases[] = {
      // The record's own required keys first, in declaration order, then the member's tag.
      {R"({"type": "clipChanged"})", nullptr, "missing field `clipId`"},
      {R"({"type": "clipChanged", "changed": []})", nullptr, "missing field `clipId`"},
      {R"({"type": "clipChanged", "clipId": "c"})", nullptr, "missing field `changed`"},
      {R"({"type": "clipChanged", "clipId": "c", "changed": []})", nullptr,
       "missing field `clipKind`"},
      {R"({"type": "clipChanged", "clipId": "c", "changed": [], "clipKind": "clip"})", nullptr,
       "unknown variant `clip`, expected `clips`"},
      {R"({"type": "clipChanged", "clipId": "c", "changed": [], "clipKind": 1})", nullptr,
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      // A bad own key fails at once, before anything of the member is looked at.
      {R"({"type": "clipChanged", "clipId": 1, "clipKind": "x"})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {R"({"type": "clipChanged", "clipId": "c", "changed": [], "clipKind": "clips",
           "before": 3})",
       nullptr, "invalid type: integer `3`, expected a string"},
      {R"(["clipChanged", "c", [], "clips"])", nullptr,
       "invalid type: sequence, expected struct variant Edit::ClipChanged"},
  };
  expect_mode_errors<Edit>(cases);
}

TEST(FlattenedMember, HasNoKeyOfItsOwnAndIsWrittenIntoTheRecordsObject) {
  static_assert(!daw::json::RecordCodec<ClipChanged>::field_index("").has_value());
  EXPECT_FALSE(daw::json::field_from_str<ClipChanged>("").has_value());
  EXPECT_EQ(daw::json::to_compact(kClipEdit),
            R"({"type":"clipChanged","clipId":"c","changed":["x"],"clipKind":"clips",)"
            R"("before":null,"after":"after"})");
  const auto back = read_in<Edit>(ReadMode::parsed, daw::json::to_compact(kClipEdit));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, kClipEdit);
}

TEST(OptionalCodec, NamesItsInnerCodecInErrors) {
  using daw::json::OptionalUsizeCodec;
  daw::json::ReadContext context(ReadMode::buffered);
  std::optional<std::size_t> out;
  auto doc = daw::json::Document::parse("-1").value();
  EXPECT_FALSE(OptionalUsizeCodec::read(doc.root(), out, context));
  EXPECT_EQ(context.error, "invalid value: integer `-1`, expected usize");
  doc = daw::json::Document::parse("null").value();
  out = 3;
  EXPECT_TRUE(OptionalUsizeCodec::read(doc.root(), out, context));
  EXPECT_FALSE(out.has_value());
}

}  // namespace
}  // namespace json_nested_test
