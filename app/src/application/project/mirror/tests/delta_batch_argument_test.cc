/*
 * Checks how the apply-delta command's `batch` argument is read into a ProjectDeltaBatch. The
 * cases cover the accepted object and array forms, refusals of the envelope, a bad change after
 * good ones, a million-element note list and deep nesting. Each case wraps batch text under a
 * "batch" key, parses the whole text as JSON and hands the root object to
 * project_delta_batch_from_command_arg. Results are compared either with an expected
 * ProjectDeltaBatch or with the reader's error text behind kPrefix. Text that fails to parse as
 * JSON never reaches the reader and carries the "unparsable arguments" prefix instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/value.h"
#include "korvanel/mirror/delta_batch_argument.h"

namespace korvanel::mirror {
namespace {

using daw::json::InvokeArguments;


// The command name handed to the reader; the same name appears in kPrefix and in the missing-key
// message, so all three change together.
constexpr std::string_view kCommand = "project_mirror_apply_delta";
// Every refusal from the reader begins with this text, so the tables hold only the part after it
// and compare against kPrefix plus that part.
const std::string kPrefix = "invalid args `batch` for command `project_mirror_apply_delta`: ";

// A well-formed bpm change from 120 to 128, with before and after in the two-element [present,
// value] array form; it serves as a known-good change placed ahead of bad ones.
constexpr const char* kBpmChange =
    R"({"type":"projectFieldChanged","field":"bpm","before":[true,120],"after":[true,128]})";

// Command arguments are parsed with sorted keys, as the shell parses them.
daw::Result<ProjectDeltaBatch> read_batch(const std::string& arguments_text) {
  auto arguments =
      daw::json::Document::parse(arguments_text, daw::json::ObjectOrder::sorted_unique);
  // Returning here keeps JSON syntax and depth failures apart from reader errors: they carry this
  // prefix and never kPrefix.
  if (!arguments) return daw::fail("unparsable arguments: " + arguments.error());
  // The reader receives the whole arguments object and looks up "batch" in it itself, so a missing
  // key is its error too.
  return project_delta_batch_from_command_arg(kCommand, InvokeArguments::object(arguments->root()));
}

std::string with_batch(const std::string& batch) {
  // The batch text goes in unchanged, so any text that is not valid JSON fails in read_batch's
  // parse step rather than in the reader.
  return R"({"batch":)" + batch + "}";
}

std::string outcome(const daw::Result<ProjectDeltaBatch>& batch) {
  // Collapsing a result to one string lets EXPECT_EQ show the actual error text whenever a case
  // that should fail succeeds, or the reverse.
  return batch ? "ok" : batch.error();
}

TEST(DeltaBatchArgument, ObjectAndArrayForms) {
  // Built directly in memory to match kBpmChange: both sides present, 120 before and 128 after.
  const mirror::ProjectDeltaChange bpm_change = mirror::ProjectFieldChange{
      mirror::FieldChange<mirror::ProjectField::bpm>{{true, 120.0f}, {true, 128.0f}}};
  // Protocol 2, session "s1", transaction "tx-1", base revision 7, revision 8, and the bpm change
  // twice.
  const ProjectDeltaBatch expected{2, "s1", "tx-1", 7, 8, {bpm_change, bpm_change}};
  const std::string changes = std::string("[") + kBpmChange + "," + kBpmChange + "]";
  // The object form carries the unknown key "comment", which must be ignored; the array form gives
  // the same values by position: protocol version, session, transaction, base revision, revision,
  // changes.
  const std::string texts[] = {
      R"({"protocolVersion":2,"projectSessionId":"s1","transactionId":"tx-1","baseRevision":7,)"
      R"("revision":8,"changes":)" +
          changes + R"(,"comment":{"x":1}})",
      R"([2,"s1","tx-1",7,8,)" + changes + "]",
  };
  for (const std::string& text : texts) {
    const auto batch = read_batch(with_batch(text));
    // An ASSERT inside the loop ends the whole test, so a failing object form leaves the array
    // form unchecked.
    ASSERT_TRUE(batch) << text << ": " << batch.error();
    EXPECT_EQ(*batch, expected) << text;
  }
  // The largest revisions read; an absent protocol version reads as 0 (a protocol mismatch
  // for the mirror, not an argument error).
  const auto edge = read_batch(
      with_batch(R"({"projectSessionId":"","transactionId":"","baseRevision":18446744073709551615,)"
                 R"("revision":18446744073709551615,"changes":[]})"));
  ASSERT_TRUE(edge) << edge.error();
  // The object form may omit "protocolVersion", but the array form below cannot, because its
  // positions are fixed.
  EXPECT_EQ(edge->protocol_version, 0u);
  EXPECT_EQ(edge->revision, UINT64_MAX);
  EXPECT_TRUE(edge->changes.empty());
}

TEST(DeltaBatchArgument, EnvelopeRefusals) {
  // One refusal: the complete arguments text and the expected error without kPrefix.
  struct Case {
    std::string arguments;
    std::string error;
  };
  // All required keys after protocolVersion, valid, so only the protocolVersion value decides
  // those cases.
  const std::string rest = R"("projectSessionId":"s","transactionId":"t","baseRevision":0,)"
                           R"("revision":1,"changes":[])";
  // "{}" reports projectSessionId rather than protocolVersion because the version may be absent;
  // 2.0 is refused although it is integral, and -1 is refused for an unsigned revision.
  const std::vector<Case> cases = {
      {R"({"batches":{}})", "command project_mirror_apply_delta missing required key batch"},
      {with_batch("null"), "invalid type: null, expected struct ProjectDeltaBatch"},
      {with_batch(R"("batch")"),
       R"(invalid type: string "batch", expected struct ProjectDeltaBatch)"},
      {with_batch("{}"), "missing field `projectSessionId`"},
      {with_batch(R"({"protocolVersion":null,)" + rest + "}"), "invalid type: null, expected u32"},
      {with_batch(R"({"protocolVersion":2.0,)" + rest + "}"),
       "invalid type: floating point `2.0`, expected u32"},
      {with_batch(R"({"protocolVersion":2,"projectSessionId":"s"})"),
       "missing field `transactionId`"},
      {with_batch(R"({"projectSessionId":"s","transactionId":"t","changes":[]})"),
       "missing field `baseRevision`"},
      {with_batch(R"({"projectSessionId":"s","transactionId":"t","baseRevision":0,"changes":[]})"),
       "missing field `revision`"},
      {with_batch(R"({"projectSessionId":"s","transactionId":"t","baseRevision":0,"revision":1})"),
       "missing field `changes`"},
      {with_batch(R"({"projectSessionId":"s","transactionId":"t","baseRevision":-1,"revision":0,)"
                  R"("changes":[]})"),
       "invalid value: integer `-1`, expected u64"},
      {with_batch(R"({"projectSessionId":"s","transactionId":"t","baseRevision":0,"revision":1,)"
                  R"("changes":{}})"),
       "invalid type: map, expected a sequence"},
      // The array form needs all six elements, the protocol version included.
      {with_batch(R"(["s","t",0,1,[]])"), R"(invalid type: string "s", expected u32)"},
      {with_batch(R"([2,"s","t",0,1])"),
       "invalid length 5, expected struct ProjectDeltaBatch with 6 elements"},
      {with_batch(R"([null,"s","t",0,1,[]])"), "invalid type: null, expected u32"},
      // A too-long batch array says so the way a parsed value does; the bodies of changes
      // follow the buffered rule.
      {with_batch(R"([2,"s","t",0,1,[],null])"),
       "invalid length 7, expected fewer elements in array"},
      {with_batch(R"([2,"s","t",0,1,[["projectFieldChanged","bpm",[true,1],[true,2],3]]])"),
       "invalid length 3, expected 2 elements in sequence"},
  };
  // Even the missing-key error carries kPrefix, so the whole message reads as kPrefix followed by
  // "command … missing required key batch".
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_batch(c.arguments)), kPrefix + c.error) << c.arguments;
  }
  // Arguments given as bytes hold no JSON object; only the prefix is pinned here, not the message
  // after it.
  const auto bytes = project_delta_batch_from_command_arg(kCommand, InvokeArguments::bytes());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().substr(0, kPrefix.size()), kPrefix);
}

// Any error anywhere fails the whole batch with the reader's text; nothing of it is kept.
TEST(DeltaBatchArgument, OneBadChangeFailsTheWholeBatch) {
  // %CHANGES% marks where batch_with splices the list of changes into otherwise valid envelope
  // text.
  const std::string envelope =
      R"({"protocolVersion":2,"projectSessionId":"s","transactionId":"t","baseRevision":0,)"
      R"("revision":1,"changes":[%CHANGES%]})";
  const auto batch_with = [&](const std::string& changes) {
    std::string text = envelope;
    // 9 is the length of "%CHANGES%", so exactly the placeholder is replaced, e.g. "[%CHANGES%]"
    // with "x" gives "[x]".
    text.replace(text.find("%CHANGES%"), 9, changes);
    return with_batch(text);
  };
  struct Case {
    std::string last_change;
    std::string error;
  };
  // Each entry is the third change of a batch whose first two changes are valid; the expected
  // error belongs to that bad change alone.
  const std::vector<Case> cases = {
      {R"({"type":"trackChanged","trackId":"t1"})", "missing field `changedFields`"},
      {R"({"type":"arrangementClipChanged","arrangementId":"a","clipId":"c","changedFields":[]})",
       "missing field `clipKind`"},
      {R"({"type":"projectFieldChanged","field":"tempoMap","before":[true,[null]],)"
       R"("after":[false,null]})",
       "invalid type: null, expected struct TempoPoint"},
      {R"({"type":"midiClipNotesChanged","arrangementId":"a","trackId":"t","clipId":"c",)"
       R"("noteChanges":[{"noteId":"n","afterIndex":-1}]})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"type":2})", "invalid type: integer `2`, expected variant identifier"},
  };
  for (const Case& c : cases) {
    // Two valid bpm changes precede the bad one, so the expected plain error shows that no partial
    // batch comes back.
    const std::string changes = std::string(kBpmChange) + "," + kBpmChange + "," + c.last_change;
    EXPECT_EQ(outcome(read_batch(batch_with(changes))), kPrefix + c.error) << c.last_change;
  }
}

TEST(DeltaBatchArgument, AMillionNoteChangesWithOneBadElementAtTheEnd) {
  // One million note deltas, the last one malformed, so the error is found only after the whole
  // list has been read.
  constexpr std::size_t kCount = 1'000'000;
  std::string text = R"({"batch":{"protocolVersion":2,"projectSessionId":"s","transactionId":"t",)"
                     R"("baseRevision":0,"revision":1,"changes":[{"type":"midiClipNotesChanged",)"
                     R"("arrangementId":"a","trackId":"t","clipId":"c","noteChanges":[)";
  // Each `{"noteId":"n"},` is 15 characters, so 16 per entry leaves room and the string does not
  // regrow inside the loop.
  text.reserve(text.size() + kCount * 16);
  // The condition `i + 1 < kCount` runs kCount − 1 times; with the bad element at the end, the
  // list holds exactly kCount entries.
  for (std::size_t i = 0; i + 1 < kCount; ++i) {
    text += R"({"noteId":"n"},)";
  }
  // A four-element array where a note delta needs five, followed by the closers of noteChanges,
  // the change, changes, the batch and the arguments object.
  const std::string bad_end = R"(["n",null,null,null]]}]}})";
  EXPECT_EQ(outcome(read_batch(text + bad_end)),
            kPrefix + "invalid length 4, expected struct MidiNoteDelta with 5 elements");
}

TEST(DeltaBatchArgument, DeeplyNestedPayloads) {
  // nested(2) gives "[[]]": depth opening brackets and then depth closing ones.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The payload goes in twice: as the tempoMap "before" value and under the unknown key "note", so
  // both a typed position and an ignored key carry the depth.
  const auto arguments_with_payload = [](const std::string& payload) {
    return with_batch(R"({"protocolVersion":2,"projectSessionId":"s","transactionId":"t",)"
                      R"("baseRevision":0,"revision":1,"changes":[{"type":"projectFieldChanged",)"
                      R"("field":"tempoMap","before":{"present":true,"value":)" +
                      payload + R"(},"after":{"present":false},"note":)" + payload + "}]}");
  };
  // The arguments object, the batch, "changes", the change and the delta value hold the
  // payload five levels down: 123 levels of payload reach the limit of 128.
  EXPECT_EQ(outcome(read_batch(arguments_with_payload(nested(123)))),
            kPrefix + "invalid type: sequence, expected a string");
  // 129 levels of payload never decode into arguments, so no batch is read at all.
  const auto too_deep = read_batch(arguments_with_payload(nested(129)));
  ASSERT_FALSE(too_deep);
  // rfind with position 0 matches only at the start, so this checks the message prefix and leaves
  // the column number after it unpinned.
  EXPECT_EQ(too_deep.error().rfind("unparsable arguments: recursion limit exceeded at line 1", 0),
            0u)
      << too_deep.error();
}

}  // namespace
}  // namespace korvanel::mirror
