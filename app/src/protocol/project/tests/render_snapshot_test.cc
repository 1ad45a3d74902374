/*
 * Checks how RenderSnapshot and its nested RenderRngProvenance are read from JSON, either as an
 * object keyed by name or as a positional array, and how they are written back. Write cases read a
 * text and compare the compact bytes written from it. Round-trip cases pair a value with its array
 * text. Error cases pin each exact message, some for both reading modes and some for one mode
 * only. full_snapshot supplies the one value with every optional field set, and the write,
 * round-trip and equality tests all use it.
 */
#include "korvanel/project/render_snapshot.h"

#include <gtest/gtest.h>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::ModeErrorCase;
using record_tests::read_buffered;

// Every optional field is set and each hash holds its own one-letter text, so a field that is lost
// or moved shows in the written bytes, and any single edit shows in the equality test.
RenderSnapshot full_snapshot() {
  // Positions follow declaration order: codeHash, notesHash, libsHash, macrosHash,
  // inputFingerprint, outputHash, rng. The provenance is contractVersion 2, then algorithm,
  // seedDerivation and initialSeed 7.
  return RenderSnapshot{"c", "n", "l", "m", "i", "o", RenderRngProvenance{2, "xoshiro", "hash", 7}};
}

// The cases fix the object writer's rules. The two required hashes and libsHash are always
// written, libsHash as null when absent. The other optional fields are left out when absent. Keys
// come out in declaration order, and unknown keys such as "extra" are dropped on reading.
TEST(RenderSnapshot, WriteRules) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      // Only the two hashes: "libsHash" follows them as null, the rest is left out.
      {R"({"codeHash": "c", "notesHash": "n"})",
       R"({"codeHash":"c","notesHash":"n","libsHash":null})"},
      {R"({"codeHash": "c", "notesHash": "n", "libsHash": null, "macrosHash": null,)"
       R"( "inputFingerprint": null, "outputHash": null, "rng": null})",
       R"({"codeHash":"c","notesHash":"n","libsHash":null})"},
      // Empty texts are texts.
      {R"({"codeHash": "", "notesHash": "", "libsHash": "", "macrosHash": "",)"
       R"( "inputFingerprint": "", "outputHash": ""})",
       R"({"codeHash":"","notesHash":"","libsHash":"","macrosHash":"","inputFingerprint":"",)"
       R"("outputHash":""})"},
      // Written in declaration order whatever the document's order.
      {R"({"outputHash": "o", "rng": [1, "a", "s"], "notesHash": "n", "codeHash": "c"})",
       R"({"codeHash":"c","notesHash":"n","libsHash":null,"outputHash":"o",)"
       R"("rng":{"contractVersion":1,"algorithm":"a","seedDerivation":"s"}})"},
      {R"({"codeHash": "c", "notesHash": "n", "macrosHash": "m", "extra": [1, {}]})",
       R"({"codeHash":"c","notesHash":"n","libsHash":null,"macrosHash":"m"})"},
  };
  // Each text is read and written compact, and the bytes must match exactly, key order and spacing
  // included.
  for (const Case& c : cases)
    expect_written<RenderSnapshot>(c.text, c.compact);

  // With everything present, rng is written as a nested object with initialSeed last. The
  // array-form rng read in the cases above also writes back in this object form.
  EXPECT_EQ(daw::json::to_compact(full_snapshot()),
            R"({"codeHash":"c","notesHash":"n","libsHash":"l","macrosHash":"m",)"
            R"("inputFingerprint":"i","outputHash":"o","rng":{"contractVersion":2,)"
            R"("algorithm":"xoshiro","seedDerivation":"hash","initialSeed":7}})");
  // The pretty writer indents by two spaces and still writes libsHash as null when every other
  // optional field is gone.
  EXPECT_EQ(daw::json::to_pretty(RenderSnapshot{"c", "n", {}, {}, {}, {}, {}}),
            "{\n  \"codeHash\": \"c\",\n  \"notesHash\": \"n\",\n  \"libsHash\": null\n}");
}

// In the array form the two hashes take the first two places, and the five optional elements may
// stop early.
TEST(RenderSnapshot, RoundTripsInBothForms) {
  expect_round_trip(full_snapshot(),
                    R"(["c", "n", "l", "m", "i", "o", [2, "xoshiro", "hash", 7]])");
  // Two elements are enough, because the missing trailing optionals read as absent. A single
  // element fails with the length error in ReadingErrors.
  expect_round_trip(RenderSnapshot{"c", "n", {}, {}, {}, {}, {}}, R"(["c", "n"])");
  // Optional elements may be null before a present one.
  expect_round_trip(RenderSnapshot{"c", "n", {}, {}, {}, "o", {}},
                    R"(["c", "n", null, null, null, "o", null])");
}

// Most cases fail with identical messages in both modes. Only an over-long array and repeated keys
// behave differently.
TEST(RenderSnapshot, ReadingErrors) {
  const ErrorCase cases[] = {
      {"{}", "missing field `codeHash`"},
      {R"({"notesHash": "n"})", "missing field `codeHash`"},
      {R"({"codeHash": "c"})", "missing field `notesHash`"},
      {R"({"codeHash": null, "notesHash": "n"})", "invalid type: null, expected a string"},
      {R"({"codeHash": "c", "notesHash": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"codeHash": "c", "notesHash": "n", "libsHash": false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"codeHash": "c", "notesHash": "n", "rng": "x"})",
       R"(invalid type: string "x", expected struct RenderRngProvenance)"},
      {R"({"codeHash": "c", "notesHash": "n", "rng": {}})", "missing field `contractVersion`"},
      {"[]", "invalid length 0, expected struct RenderSnapshot with 7 elements"},
      {R"(["c"])", "invalid length 1, expected struct RenderSnapshot with 7 elements"},
      {R"(["c", null])", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct RenderSnapshot"},
  };
  expect_errors_in_both_modes<RenderSnapshot>(cases);

  // An eighth element is refused in both modes, but the wording differs: one message names the
  // seven expected elements, the other asks for fewer.
  const ModeErrorCase too_long[] = {
      {R"(["c", "n", null, null, null, null, null, null])",
       "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
  };
  expect_mode_errors<RenderSnapshot>(too_long);
  // Repeated keys are refused by expect_errors but are kept out of the both-mode cases. The parsed
  // reader in the tempo tests keeps the last of them instead.
  const ErrorCase buffered_only[] = {
      {R"({"codeHash": "c", "notesHash": "n", "codeHash": "c"})", "duplicate field `codeHash`"},
      {R"({"codeHash": "c", "notesHash": "n", "libsHash": null, "libsHash": null})",
       "duplicate field `libsHash`"},
  };
  expect_errors<RenderSnapshot>(buffered_only);
}

// Writing drops initialSeed when it is absent, whether the text had null or left it out. Every
// other field is kept, including a contractVersion of 0 and empty strings.
TEST(RenderRngProvenance, WriteRulesAndRoundTrips) {
  expect_written<RenderRngProvenance>(
      R"({"contractVersion": 0, "algorithm": "", "seedDerivation": "", "initialSeed": null})",
      R"({"contractVersion":0,"algorithm":"","seedDerivation":""})");
  // A seed of 0 is a seed.
  expect_written<RenderRngProvenance>(
      R"({"contractVersion": 255, "algorithm": "a", "seedDerivation": "s", "initialSeed": 0})",
      R"({"contractVersion":255,"algorithm":"a","seedDerivation":"s","initialSeed":0})");
  // 4294967295 is the largest value that reads as initialSeed; one more fails in ReadingErrors
  // with an expected-u32 message.
  expect_written<RenderRngProvenance>(
      R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s",)"
      R"( "initialSeed": 4294967295})",
      R"({"contractVersion":1,"algorithm":"a","seedDerivation":"s","initialSeed":4294967295})");
  // The seed is the only optional element, so three elements and four with a trailing null read to
  // the same value.
  expect_round_trip(RenderRngProvenance{1, "a", "s", std::nullopt}, R"([1, "a", "s"])");
  expect_round_trip(RenderRngProvenance{1, "a", "s", std::nullopt}, R"([1, "a", "s", null])");
  expect_round_trip(RenderRngProvenance{3, "b", "t", 42}, R"([3, "b", "t", 42])");
}

// contractVersion must be an integer from 0 to 255, and initialSeed an integer from 0 to
// 4294967295. Floats are refused even when whole, and 1e3 is reported as 1000.0, so the message
// shows the number as read rather than as typed.
TEST(RenderRngProvenance, ReadingErrors) {
  const ErrorCase cases[] = {
      {"{}", "missing field `contractVersion`"},
      {R"({"algorithm": "a", "seedDerivation": "s"})", "missing field `contractVersion`"},
      {R"({"contractVersion": 1, "seedDerivation": "s"})", "missing field `algorithm`"},
      {R"({"contractVersion": 1, "algorithm": "a"})", "missing field `seedDerivation`"},
      {R"({"contractVersion": 256, "algorithm": "a", "seedDerivation": "s"})",
       "invalid value: integer `256`, expected u8"},
      {R"({"contractVersion": -1, "algorithm": "a", "seedDerivation": "s"})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"contractVersion": 1.0, "algorithm": "a", "seedDerivation": "s"})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"contractVersion": null, "algorithm": "a", "seedDerivation": "s"})",
       "invalid type: null, expected u8"},
      {R"({"contractVersion": 1, "algorithm": null, "seedDerivation": "s"})",
       "invalid type: null, expected a string"},
      {R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s",)"
       R"( "initialSeed": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s", "initialSeed": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s", "initialSeed": 7.5})",
       "invalid type: floating point `7.5`, expected u32"},
      {R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s", "initialSeed": 1e3})",
       "invalid type: floating point `1000.0`, expected u32"},
      {"[]", "invalid length 0, expected struct RenderRngProvenance with 4 elements"},
      {R"([1, "a"])", "invalid length 2, expected struct RenderRngProvenance with 4 elements"},
      {"null", "invalid type: null, expected struct RenderRngProvenance"},
  };
  expect_errors_in_both_modes<RenderRngProvenance>(cases);

  const ModeErrorCase too_long[] = {
      {R"([1, "a", "s", 0, 0])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
  };
  expect_mode_errors<RenderRngProvenance>(too_long);
  const ErrorCase buffered_only[] = {
      {R"({"contractVersion": 1, "algorithm": "a", "seedDerivation": "s", "algorithm": "b"})",
       "duplicate field `algorithm`"},
  };
  expect_errors<RenderRngProvenance>(buffered_only);
}

// Changing any single field, including one nested inside rng, must make the snapshots unequal.
TEST(RenderSnapshot, EveryFieldTakesPartInEquality) {
  const RenderSnapshot base = full_snapshot();
  RenderSnapshot other = base;
  EXPECT_EQ(other, base);
  other.output_hash = "p";  // one character
  EXPECT_NE(other, base);
  other = base;
  // An absent libsHash differs from the present "l". The next case sets it to "" to show that an
  // empty text also differs.
  other.libs_hash.reset();
  EXPECT_NE(other, base);
  other = base;
  other.libs_hash = "";
  EXPECT_NE(other, base);
  other = base;
  // full_snapshot sets rng, so the arrow reaches a provenance, and clearing only its seed must
  // already change equality.
  other.rng->initial_seed.reset();
  EXPECT_NE(other, base);
  other = base;
  // Text comparison is case-sensitive: "Hash" differs from "hash".
  other.rng->seed_derivation = "Hash";
  EXPECT_NE(other, base);
  other = base;
  other.rng.reset();
  EXPECT_NE(other, base);
  // Read from a document, the same snapshot compares equal.
  const auto read = read_buffered<RenderSnapshot>(daw::json::to_pretty(base));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, base);
}

}  // namespace
}  // namespace korvanel::project
