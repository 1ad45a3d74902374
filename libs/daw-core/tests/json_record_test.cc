#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json_read_support.h"
#include "json_test_records.h"

namespace json_test {
namespace {

using daw::json::ReadMode;

using korvanel::testing::expect_mode_errors;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

TEST(JsonRecord, ReadsObjectAndArrayForms) {
  const MidiNote expected{"n1", 60, 100, 0.0, 1.0};
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
    EXPECT_EQ(read_in<MidiNote>(mode, R"(["n1", 60, 100, 0.0, 1.0])").value(), expected);
    // Unknown keys are passed over whatever their value; integers read as floats.
    EXPECT_EQ(read_in<MidiNote>(mode, R"({"color": {"r": [1, {}]}, "id": "n1", "pitch": 60,
                                         "velocity": 100, "startBeat": 0, "lengthBeats": 1})")
                  .value(),
              expected);
  }
}

TEST(JsonRecord, RecordErrorsInBothModes) {
  const ModeErrorCase cases[] = {
      // Keys are exact: "Pitch" is passed over and "pitch" is then missing.
      {R"({"id": "n", "Pitch": 60, "velocity": 1, "startBeat": 0, "lengthBeats": 1})", nullptr,
       "missing field `pitch`"},
      // Required keys are checked in declaration order after the whole object.
      {R"({"velocity": 1})", nullptr, "missing field `id`"},
      {R"(["n1", 60])", nullptr, "invalid length 2, expected struct MidiNote with 5 elements"},
      {R"(["n1", 60, 100, 0.0, 1.0, 2, 3])", "invalid length 7, expected 5 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
      {R"("n1")", nullptr, R"(invalid type: string "n1", expected struct MidiNote)"},
      {"null", nullptr, "invalid type: null, expected struct MidiNote"},
      {"3", nullptr, "invalid type: integer `3`, expected struct MidiNote"},
      {R"(["n1", 256, 1, 0, 1])", nullptr, "invalid value: integer `256`, expected u8"},
      {R"(["n1", -1, 1, 0, 1])", nullptr, "invalid value: integer `-1`, expected u8"},
      {R"(["n1", 60.0, 1, 0, 1])", nullptr, "invalid type: floating point `60.0`, expected u8"},
      {R"(["n1", "60", 1, 0, 1])", nullptr, R"(invalid type: string "60", expected u8)"},
      {R"(["n1", 60, 1, true, 1])", nullptr, "invalid type: boolean `true`, expected f64"},
      {R"([7, 60, 1, 0, 1])", nullptr, "invalid type: integer `7`, expected a string"},
      {R"(["n1", 60, 1, 0, null])", nullptr, "invalid type: null, expected f64"},
      // A repeated key fails in a buffered document; a parsed value kept only the last one.
      {R"({"id": "a", "id": "b", "pitch": 1, "velocity": 1, "startBeat": 0})",
       "duplicate field `id`", "missing field `lengthBeats`"},
  };
  expect_mode_errors<MidiNote>(cases);
}

TEST(JsonRecord, ParsedValuesReportTheFirstFailureInKeyOrder) {
  // "pitch" sorts before "velocity": the parsed mode visits keys in byte order, a buffered
  // document in its own order.
  const char* text =
      R"({"velocity": -1, "pitch": 300, "id": "n", "startBeat": 0, "lengthBeats": 1})";
  EXPECT_EQ(read_in<MidiNote>(ReadMode::parsed, text).error(),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_in<MidiNote>(ReadMode::buffered, text).error(),
            "invalid value: integer `-1`, expected u8");
  // A wrong value is reported before a missing field.
  EXPECT_EQ(read_in<MidiNote>(ReadMode::parsed, R"({"pitch": "x"})").error(),
            R"(invalid type: string "x", expected u8)");
}

TEST(JsonRecord, NumberWidths) {
  struct Case {
    const char* value;
    bool accepted;
    const char* error;
  };
  const Case cases[] = {
      {"16383", true, ""},
      {"65535", true, ""},
      {"65536", false, "invalid value: integer `65536`, expected u16"},
      {"1e2", false, "invalid type: floating point `100.0`, expected u16"},
      {"-0", false, "invalid type: floating point `-0.0`, expected u16"},
      {"18446744073709551616", false,
       "invalid type: floating point `1.8446744073709552e+19`, expected u16"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"id": "e", "beat": 1, "value": )") + c.value + "}";
    const auto event = read_in<MidiCcEvent>(ReadMode::buffered, text);
    EXPECT_EQ(event.has_value(), c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(event.error(), c.error);
    }
  }
  // A float field takes any number: integers become the nearest float, and a number beyond
  // the float range saturates at its end rather than becoming an infinity.
  EXPECT_EQ(read_in<MidiCcEvent>(ReadMode::parsed, R"(["e", 3, 1, 3])")->gain, 3.0f);
  EXPECT_EQ(read_in<MidiCcEvent>(ReadMode::parsed, R"(["e", 3, 1, 1e300])")->gain,
            std::numeric_limits<float>::max());
  EXPECT_EQ(read_in<MidiCcEvent>(ReadMode::parsed, R"(["e", 3, 1, -3.5e38])")->gain,
            std::numeric_limits<float>::lowest());
  EXPECT_EQ(read_in<MidiCcEvent>(ReadMode::parsed, R"(["e", 3, 1, "3"])").error(),
            R"(invalid type: string "3", expected f32)");
}

TEST(JsonRecord, OptionalDefaultedAndNullRules) {
  // Missing optional keys are none and defaulted keys take their defaults.
  const ClipCcLane lane = read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l"})").value();
  EXPECT_EQ(lane.label, std::nullopt);
  EXPECT_FALSE(lane.hidden);
  EXPECT_TRUE(lane.events.empty());
  EXPECT_EQ(lane.index, 7u);
  // Null is none for an optional field and of the wrong kind elsewhere.
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "label": null})")->label,
            std::nullopt);
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "hidden": null})").error(),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "hidden": 1})").error(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "events": null})").error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "keyLabels": []})").error(),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"({"id": "l", "index": -2})").error(),
            "invalid value: integer `-2`, expected usize");
  // In the array form an optional field without a default must still be given...
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, R"(["l", null, true, []])").error(),
            "invalid length 4, expected struct ClipCcLane with 7 elements");
  // ...while defaulted fields may be left off the end.
  EXPECT_EQ(read_in<MidiCcEvent>(ReadMode::buffered, R"(["e", 1, 2])")->gain, 0.0f);
  // An error inside a nested record reaches the caller unchanged.
  EXPECT_EQ(
      read_in<ClipCcLane>(ReadMode::parsed, R"({"id": "l", "events": [["e", 1, 70000]]})").error(),
      "invalid value: integer `70000`, expected u16");
}

TEST(JsonRecord, UnknownKeysCanBeRefusedAndAliasesAccepted) {
  EXPECT_EQ(read_in<EngineConfig>(ReadMode::parsed, R"({"rate": 48000})")->sample_rate, 48000u);
  EXPECT_EQ(read_in<EngineConfig>(ReadMode::parsed, R"({"sampleRate": 1, "extra": 2})").error(),
            "unknown field `extra`, expected `sampleRate` or `bufferSize`");
  EXPECT_EQ(read_in<EngineConfig>(ReadMode::buffered, R"({"sampleRate": 1, "rate": 2})").error(),
            "duplicate field `sampleRate`");
  EXPECT_EQ(daw::json::field_from_str<MidiNote>("startBeat"), 3u);
  EXPECT_EQ(daw::json::field_from_str<MidiNote>("StartBeat"), std::nullopt);
}

TEST(JsonRecord, EnumerationNames) {
  using Lane = ClipCcLane;
  auto curve = [](ReadMode mode, const char* value) {
    return read_in<Lane>(mode, std::string(R"({"id": "l", "curve": )") + value + "}");
  };
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
    EXPECT_EQ(curve(mode, R"("equalPower")")->curve, FadeCurve::equal_power);
    EXPECT_EQ(curve(mode, R"({"exponential": null})")->curve, FadeCurve::exponential);
  }
  // An empty object serves as the unit value only in a buffered document.
  EXPECT_EQ(curve(ReadMode::buffered, R"({"linear": {}})")->curve, FadeCurve::linear);
  EXPECT_EQ(curve(ReadMode::parsed, R"({"linear": {}})").error(),
            "invalid type: map, expected unit");

  const ModeErrorCase cases[] = {
      {R"({"id": "l", "curve": "Linear"})", nullptr,
       "unknown variant `Linear`, expected one of `linear`, `equalPower`, `exponential`"},
      {R"({"id": "l", "curve": 1})", nullptr, "invalid type: integer `1`, expected string or map"},
      {R"({"id": "l", "curve": {}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"id": "l", "curve": {"linear": null, "exponential": null}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"id": "l", "curve": {"linear": 1}})", nullptr,
       "invalid type: integer `1`, expected unit"},
      {R"({"id": "l", "curve": {"lin": null}})", nullptr,
       "unknown variant `lin`, expected one of `linear`, `equalPower`, `exponential`"},
  };
  expect_mode_errors<Lane>(cases);
}

TEST(JsonRecord, TaggedVariants) {
  auto command = [](ReadMode mode, const char* value) {
    return read_in<TransportCommand>(mode, value);
  };
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
    // A unit variant ignores members beside its tag; the tag may stand anywhere.
    EXPECT_EQ(command(mode, R"({"beats": 3, "type": "stop"})").value(), TransportCommand{Stop{}});
    EXPECT_EQ(command(mode, R"(["stop"])").value(), TransportCommand{Stop{}});
    EXPECT_EQ(command(mode, R"(["seek", 4.0])").value(), TransportCommand{Seek{4.0}});
    EXPECT_EQ(command(mode, R"({"type": "seek", "beats": 2})").value(),
              TransportCommand{Seek{2.0}});
  }
  // Integer tags only in buffered documents.
  EXPECT_EQ(command(ReadMode::buffered, R"({"type": 2, "beats": 1})").value(),
            TransportCommand{Seek{1.0}});

  const ModeErrorCase cases[] = {
      {R"("play")", nullptr,
       R"(invalid type: string "play", expected internally tagged enum TransportCommand)"},
      {"{}", nullptr, "missing field `type`"},
      {"[]", nullptr, "missing field `type`"},
      {R"({"type": "Play"})", nullptr,
       "unknown variant `Play`, expected one of `play`, `stop`, `seek`, `setLoopRange`"},
      {R"({"type": null})", nullptr, "invalid type: null, expected variant identifier"},
      {R"({"type": 4})", "invalid value: integer `4`, expected variant index 0 <= i < 4",
       "invalid type: integer `4`, expected variant identifier"},
      {R"({"type": -1})", nullptr, "invalid type: integer `-1`, expected variant identifier"},
      {R"(["stop", 1])", nullptr, "invalid length 1, expected 0 elements in sequence"},
      {R"(["seek"])", nullptr,
       "invalid length 0, expected struct variant TransportCommand::Seek with 1 element"},
      {R"(["seek", 1, 2])", nullptr, "invalid length 2, expected 1 element in sequence"},
      {R"({"type": "seek"})", nullptr, "missing field `beats`"},
      {R"({"type": "setLoopRange", "start": 1, "end": 2, "enabled": 0})", nullptr,
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type": "stop", "type": "play"})", "duplicate field `type`", nullptr},
  };
  for (const ModeErrorCase& c : cases) {
    const auto buffered = read_in<TransportCommand>(ReadMode::buffered, c.text);
    ASSERT_FALSE(buffered) << c.text;
    EXPECT_EQ(buffered.error(), c.buffered != nullptr ? c.buffered : c.parsed) << c.text;
    if (c.parsed == nullptr) continue;  // cannot arise from a parsed value
    const auto parsed = read_in<TransportCommand>(ReadMode::parsed, c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.parsed) << c.text;
  }
  // One-variant types still need their tag; their name list has one entry.
  EXPECT_EQ(read_in<PluginIdentifier>(ReadMode::parsed, R"({"classId": "x"})").error(),
            "missing field `format`");
  EXPECT_EQ(read_in<PluginIdentifier>(ReadMode::parsed, R"({"format": "vst2"})").error(),
            "unknown variant `vst2`, expected `vst3`");
  EXPECT_EQ(read_in<PluginIdentifier>(ReadMode::buffered, R"({"format": 1})").error(),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
}

TEST(JsonRecord, TextReadsAddThePosition) {
  EXPECT_EQ(daw::json::read_text<Slot>(
                "{\"id\": \"s\",\n \"plugin\": {\"format\": \"vst3\", \"format\": \"vst3\"}}")
                .error(),
            "duplicate field `format` at line 2 column 41");
  EXPECT_EQ(daw::json::read_text<MidiNote>(R"(["n", 1, 2, 3)").error(),
            "EOF while parsing a list at line 1 column 13");
  EXPECT_EQ(daw::json::read_text<MidiNote>(R"(["n", 1, 2, 3, "4"])").error(),
            R"(invalid type: string "4", expected f64 at line 1 column 16)");
  // Text reading stops at a surplus element as a streaming reader would.
  EXPECT_EQ(daw::json::read_text<MidiNote>(R"(["n", 1, 2, 3, 4, 5])").error(),
            "trailing characters at line 1 column 19");
}

TEST(JsonRecord, WritesDeclaredOrderWithSkipRules) {
  ClipCcLane lane;
  lane.id = "l";
  EXPECT_EQ(daw::json::to_compact(lane), R"({"id":"l","curve":null,"index":0})");
  lane.label = "Mod";
  lane.hidden = true;
  lane.events = {{"e", 1.5, 64, 0.1f}};
  lane.curve = FadeCurve::equal_power;
  lane.key_labels = {{"b", "2"}, {"a", "1"}};
  lane.index = 7;
  const std::string compact = daw::json::to_compact(lane);
  EXPECT_EQ(compact,
            R"({"id":"l","label":"Mod","hidden":true,"events":[{"id":"e","beat":1.5,"value":64,)"
            R"("gain":0.1}],"curve":"equalPower","keyLabels":{"a":"1","b":"2"},"index":7})");
  EXPECT_EQ(daw::json::to_pretty(lane),
            "{\n  \"id\": \"l\",\n  \"label\": \"Mod\",\n  \"hidden\": true,\n  \"events\": [\n"
            "    {\n      \"id\": \"e\",\n      \"beat\": 1.5,\n      \"value\": 64,\n"
            "      \"gain\": 0.1\n    }\n  ],\n  \"curve\": \"equalPower\",\n"
            "  \"keyLabels\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  },\n  \"index\": 7\n}");
  // What was written reads back equal, in every mode.
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
    EXPECT_EQ(read_in<ClipCcLane>(mode, compact).value(), lane);
  }

  const Slot slot{"s", Vst3Identifier{"abc"}, ArrangementKind::scratch,
                  TransportCommand{SetLoopRange{1.0, 2.0, true}}};
  const std::string slot_json = daw::json::to_compact(slot);
  EXPECT_EQ(slot_json,
            R"({"id":"s","plugin":{"format":"vst3","classId":"abc"},"kind":"scratch",)"
            R"("command":{"type":"setLoopRange","start":1.0,"end":2.0,"enabled":true}})");
  EXPECT_EQ(read_in<Slot>(ReadMode::parsed, slot_json).value(), slot);
}

TEST(JsonRecord, SkipIfLeavesKeysOutByTheRecordsOwnRule) {
  EXPECT_EQ(daw::json::to_compact(PortChoice{"a", std::nullopt}), R"({"id":"a"})");
  EXPECT_EQ(daw::json::to_compact(PortChoice{"a", "default"}), R"({"id":"a"})");
  EXPECT_EQ(daw::json::to_compact(PortChoice{"a", "in-2"}), R"({"id":"a","port":"in-2"})");
  EXPECT_EQ(read_in<PortChoice>(ReadMode::buffered, R"(["a"])").value(),
            (PortChoice{"a", std::nullopt}));
}

// An id that defaults to empty when its key is missing but still leads the array form.
struct PointWithId {
  std::string id;
  double beat = 0.0;
  bool operator==(const PointWithId&) const = default;
};

constexpr auto json_record(PointWithId*) {
  using daw::json::field;
  return daw::json::record<PointWithId>("PointWithId",
                                        field("id", &PointWithId::id).default_if_missing(),
                                        field("beat", &PointWithId::beat));
}

// Keys the writer copies as declared, and keys it must escape or that do not fit its token.
struct OddKeys {
  int plain = 1;
  int empty = 2;
  int quoted = 3;
  int accented = 4;
  int control = 5;
  int long_name = 6;
  bool operator==(const OddKeys&) const = default;
};

constexpr std::string_view kLongKey =
    "a key longer than any token the writer puts together in one piece, so that it goes out "
    "through the writer's own path for long texts";
constexpr std::array<std::string_view, 6> kOddKeys = {"plain",           "",          "say \"hi\"",
                                                      "gr\u00F6\u00DFe", "tab\there", kLongKey};

constexpr auto json_record(OddKeys*) {
  using daw::json::field;
  return daw::json::record<OddKeys>(
      "OddKeys", field(kOddKeys[0], &OddKeys::plain), field(kOddKeys[1], &OddKeys::empty),
      field(kOddKeys[2], &OddKeys::quoted), field(kOddKeys[3], &OddKeys::accented),
      field(kOddKeys[4], &OddKeys::control), field(kOddKeys[5], &OddKeys::long_name));
}

// The same objects written token by token with Writer::key, which scans every key.
std::string written_key_by_key(const std::vector<OddKeys>& records, daw::json::Layout layout) {
  std::string out;
  daw::json::Writer writer(out, layout);
  writer.begin_array();
  for (const OddKeys& r : records) {
    writer.begin_object();
    const std::array<int, 6> values = {r.plain,    r.empty,   r.quoted,
                                       r.accented, r.control, r.long_name};
    for (std::size_t i = 0; i < values.size(); ++i) {
      writer.key(kOddKeys[i]);
      writer.signed_value(values[i]);
    }
    writer.end_object();
  }
  writer.end_array();
  return out;
}

TEST(JsonRecord, DeclaredKeysAreWrittenAsTheWriterEscapesAnyKey) {
  // Enough records that the text grows ahead of itself many times on the way.
  const std::vector<OddKeys> records(3000);
  EXPECT_EQ(daw::json::to_compact(OddKeys{}),
            "{\"plain\":1,\"\":2,\"say \\\"hi\\\"\":3,\"gr\u00F6\u00DFe\":4,\"tab\\there\":5,\"" +
                std::string(kLongKey) + "\":6}");
  EXPECT_EQ(daw::json::to_compact(records),
            written_key_by_key(records, daw::json::Layout::compact));
  EXPECT_EQ(daw::json::to_pretty(records), written_key_by_key(records, daw::json::Layout::pretty));
}

TEST(JsonRecord, DefaultIfMissingStillNeedsItsArrayElement) {
  EXPECT_EQ(read_in<PointWithId>(ReadMode::buffered, R"({"beat": 2})").value(),
            (PointWithId{"", 2.0}));
  EXPECT_EQ(read_in<PointWithId>(ReadMode::buffered, R"({"id": null, "beat": 2})").error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_in<PointWithId>(ReadMode::buffered, R"([])").error(),
            "invalid length 0, expected struct PointWithId with 2 elements");
  EXPECT_EQ(daw::json::to_compact(PointWithId{"", 1.0}), R"({"id":"","beat":1.0})");
}

TEST(JsonRecord, KeptKeysAreReadBackAndWrittenAfterTheDeclaredOnes) {
  const auto binding = read_in<Binding>(
      ReadMode::buffered, R"({"zeta": {"b": 1, "a": [true]}, "id": "b1", "alpha": 2, "alpha": 3})");
  ASSERT_TRUE(binding) << binding.error();
  EXPECT_EQ(binding->id, "b1");
  EXPECT_TRUE(binding->enabled);
  ASSERT_EQ(binding->extra.size(), 2u);  // the later of repeated keys wins
  EXPECT_EQ(daw::json::to_compact(*binding),
            R"({"id":"b1","enabled":true,"alpha":3,"zeta":{"a":[true],"b":1}})");
  EXPECT_EQ(read_in<Binding>(ReadMode::parsed, daw::json::to_pretty(*binding)).value(), *binding);
  // A kept key that names a declared one is never written twice.
  Binding odd = *binding;
  odd.extra.insert_or_assign("id", binding->extra.at("alpha"));
  EXPECT_EQ(daw::json::to_compact(odd),
            R"({"id":"b1","enabled":true,"alpha":3,"zeta":{"a":[true],"b":1}})");
  // The declared part keeps its own rules.
  EXPECT_EQ(read_in<Binding>(ReadMode::buffered, R"({"id": "b", "id": "c"})").error(),
            "duplicate field `id`");
  EXPECT_EQ(read_in<Binding>(ReadMode::buffered, R"(["b"])").error(),
            "invalid type: sequence, expected struct Binding");
}

TEST(JsonRecord, CappedPrettyWriting) {
  const MidiNote note{"n", 1, 2, 0.5, 1.0};
  const std::string pretty = daw::json::to_pretty(note);
  daw::json::CappedDocumentWriter exact(pretty.size());
  ASSERT_TRUE(daw::json::write_pretty(exact, note));
  EXPECT_EQ(exact.take(), pretty);
  daw::json::CappedDocumentWriter short_by_one(pretty.size() - 1);
  const auto refused = daw::json::write_pretty(short_by_one, note);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Project document exceeds maximum of " + std::to_string(pretty.size() - 1) + " bytes");
}

}  // namespace
}  // namespace json_test

namespace json_test {
namespace {

struct McpReply {
  std::string id;
  daw::json::AnyValue response;
  bool operator==(const McpReply&) const = default;
};
constexpr auto json_record(McpReply*) {
  return daw::json::record<McpReply>("McpReply", field("id", &McpReply::id),
                                     field("response", &McpReply::response));
}

TEST(JsonRecord, AnyValueIsTakenUnchangedAndWrittenWithSortedKeys) {
  const char* text = R"({"id": "r", "response": {"z": [1, -2, 2.50, "x\n"], "a": null, "z": 7}})";
  const McpReply reply = read_in<McpReply>(ReadMode::buffered, text).value();
  EXPECT_EQ(reply.response.text(), R"({"a":null,"z":7})");
  EXPECT_EQ(read_in<McpReply>(ReadMode::parsed, text).value(), reply);
  EXPECT_EQ(daw::json::to_compact(reply), R"({"id":"r","response":{"a":null,"z":7}})");
  EXPECT_EQ(daw::json::to_pretty(reply),
            "{\n  \"id\": \"r\",\n  \"response\": {\n    \"a\": null,\n    \"z\": 7\n  }\n}");
  const auto nested = daw::json::AnyValue::parse(R"([{"b": 1.0, "a": [true, {"d": 1, "c": 2}]}])");
  EXPECT_EQ(nested->text(), R"([{"a":[true,{"c":2,"d":1}],"b":1.0}])");
  EXPECT_EQ(read_in<McpReply>(ReadMode::parsed, R"({"id": "r"})").error(),
            "missing field `response`");
}

}  // namespace
}  // namespace json_test
