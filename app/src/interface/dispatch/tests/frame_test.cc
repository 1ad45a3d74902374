/*
 * Table-driven tests of the command frame: how each declared test command's arguments are decoded,
 * what is rejected before a body runs, and how body results turn into replies. The Frame fixture
 * wraps a CommandHarness over kRows with a managed Counter, so counter_->runs shows whether, and
 * how much, a body changed state. Expected decoding errors are built from the type's own reader
 * and from argument_error_text, so the cases pin how the frame wraps those messages rather than
 * the readers' wording. Separate tests cover state that was never managed, responders dropped
 * unanswered and the parameter metadata of declared commands.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "test_commands.h"

namespace korvanel::interface::dispatch::test {
namespace {

using Outcome = Reply::Outcome;

// kStateFirst needs NeverManaged, which no test manages, so that row always takes the
// missing-state path.
constexpr auto kRows = sorted_by_name(std::array{
    declared<kMovePoint>("test"), declared<kStateFirst>("test"),
    declared<kRequiredThenOptional>("test"), declared<kBodyError>("test"),
    declared<kEmptyResult>("test"), declared<kStructured>("test"), declared<kRawBytes>("test"),
    declared<kUnwritable>("test"), declared<kThrows>("test"), declared<kOnMainThread>("test"),
    declared<kMovePointLater>("test"), declared<kThrowsLater>("test")});

// What the type's own reader says of `json`, as the frame passes it on.
template <typename T>
std::string reader_error(std::string_view json) {
  // Parsed with sorted unique keys, as Payload::parse does; value() assumes the text is valid
  // JSON.
  auto document = daw::json::Document::parse(json, daw::json::ObjectOrder::sorted_unique);
  // Only called with inputs the reader refuses, so error() holds its message.
  return daw::json::read_parsed<T>(document.value().root()).error();
}

std::string invalid(std::string_view command, std::string_view key, std::string_view detail) {
  return daw::json::argument_error_text(command, key, detail);
}

constexpr std::string_view kBytes = "<bytes>";

struct FrameCase {
  std::string label;
  std::string_view command;
  std::string_view arguments;  // JSON text, or kBytes for a raw byte payload
  Outcome outcome;
  std::string answer;  // the error text of a rejection, else the reply body
  int runs;            // how often a body changed the state
};

class Frame : public ::testing::Test {
 protected:
  // The FrameState test omits this step to reach the missing-state rejection.
  Frame() : harness_(kRows) { harness_.manage(counter_); }

  testing::CallAnswer call(std::string_view command, std::string_view arguments) {
    // kBytes swaps in a two-byte raw payload in place of JSON text.
    if (arguments == kBytes) return harness_.call_bytes(command, "\x01\x02");
    return harness_.call(command, arguments);
  }

  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  testing::CommandHarness harness_;
};

TEST_F(Frame, AnswersEachCaseOnceAndRunsTheBodyOnlyWhenEveryParameterDecodes) {
  const std::string point_key_missing =
      invalid("test_move_point", "point", "command test_move_point missing required key point");
  // runs is the counter's change: "optional argument given" adds its count of 3, a null count
  // falls back to 1, and "body error passed unchanged" still counts 1 because the body ran before
  // failing.
  const FrameCase cases[] = {
      {"missing required key", "test_move_point", "{}", Outcome::rejected, point_key_missing, 0},
      {"array arguments count as an object without keys", "test_move_point", "[1,2]",
       Outcome::rejected, point_key_missing, 0},
      {"text arguments likewise", "test_move_point", R"("point")", Outcome::rejected,
       point_key_missing, 0},
      {"null for a required record goes to its reader", "test_move_point", R"({"point":null})",
       Outcome::rejected, invalid("test_move_point", "point", reader_error<Point>("null")), 0},
      {"record refused by its reader", "test_move_point", R"({"point":{"x":"1","y":2}})",
       Outcome::rejected,
       invalid("test_move_point", "point", reader_error<Point>(R"({"x":"1","y":2})")), 0},
      {"wrong type", "test_required_then_optional", R"({"name":5})", Outcome::rejected,
       invalid("test_required_then_optional", "name", reader_error<std::string>("5")), 0},
      {"wrong type of an optional argument", "test_required_then_optional",
       R"({"name":"a","count":-1})", Outcome::rejected,
       invalid("test_required_then_optional", "count", reader_error<std::uint32_t>("-1")), 0},
      {"bytes payload names the first JSON argument", "test_move_point", kBytes,
       Outcome::rejected,
       invalid("test_move_point", "point",
               "command test_move_point expected a value for key point but the IPC call used "
               "a bytes payload"),
       0},
      {"missing state before a bad argument", "test_state_first", R"({"count":"x"})",
       Outcome::rejected,
       "state not managed for field `missing` on command `test_state_first`. You must call "
       "`.manage()` before using this command",
       0},
      {"missing state before a bytes payload", "test_state_first", kBytes, Outcome::rejected,
       "state not managed for field `missing` on command `test_state_first`. You must call "
       "`.manage()` before using this command",
       0},
      {"panicking body", "test_throws", R"({"n":1})", Outcome::rejected,
       "command test_throws panicked: boom", 0},
      {"extra keys ignored", "test_move_point", R"({"point":{"x":1,"y":2},"zzz":[1]})",
       Outcome::resolved, R"({"x":2,"y":3})", 1},
      {"record in its array form", "test_move_point", R"({"point":[4,5]})", Outcome::resolved,
       R"({"x":5,"y":6})", 1},
      {"null for an optional argument is absent", "test_required_then_optional",
       R"({"name":"a","count":null})", Outcome::resolved, "null", 1},
      {"optional argument given", "test_required_then_optional", R"({"name":"a","count":3})",
       Outcome::resolved, "null", 3},
      {"body error passed unchanged", "test_body_error", "{}", Outcome::rejected,
       "the body says no", 1},
      {"empty result is null", "test_empty_result", "{}", Outcome::resolved, "null", 0},
      {"structured rejection as an object", "test_structured", "{}", Outcome::rejected,
       R"({"code":"missing","paths":["a","b"]})", 0},
      {"raw-bytes resolution", "test_raw_bytes", kBytes, Outcome::resolved_bytes,
       std::string("\x00\x01\xff", 3), 0},
      {"writer failure", "test_unwritable", "{}", Outcome::rejected,
       "JSON error: value cannot be represented", 0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter is shared by all cases, so each case starts from zero.
    counter_->runs = 0;
    const testing::CallAnswer answer = call(c.command, c.arguments);
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.reply.outcome, c.outcome);
    // Rejections are compared by their error text, every other outcome by its body, the raw-bytes
    // case included.
    EXPECT_EQ(c.outcome == Outcome::rejected ? answer.error() : answer.json(), c.answer);
    EXPECT_EQ(counter_->runs, c.runs);
  }
}

TEST_F(Frame, RejectionsAreJsonStringsExceptTheStructuredOne) {
  // A plain rejection text arrives quoted as a JSON string, while the structured one arrives as
  // the object itself.
  EXPECT_EQ(harness_.call("test_body_error", "{}").json(), R"("the body says no")");
  EXPECT_EQ(harness_.call("test_structured", "{}").json(),
            R"({"code":"missing","paths":["a","b"]})");
}

TEST_F(Frame, BodiesReachTheApplicationHandle) {
  // Giving the optional label makes move_point emit an event whose payload is the label as a JSON
  // string.
  EXPECT_TRUE(harness_.call("test_move_point", R"({"point":[0,0],"label":"here"})").resolved());
  EXPECT_EQ(harness_.app().events(),
            (std::vector<testing::RecordedEvent>{{"point:moved", R"("here")"}}));
}

TEST_F(Frame, SynchronousBodiesRunOnTheCallingThreadOffTheMainThread) {
  // The harness calls on the test thread, so the body reports false.
  EXPECT_EQ(harness_.call("test_on_main_thread", "{}").json(), "false");
}

TEST_F(Frame, AsynchronousCommandsFollowTheSameFrame) {
  const testing::CallAnswer answer =
      harness_.call("test_move_point_later", R"({"point":{"x":2,"y":3}})");
  EXPECT_EQ(answer.json(), R"({"x":4,"y":6})");
  // The missing key is rejected before the body, so runs stays at the 1 from the first call.
  EXPECT_EQ(harness_.call("test_move_point_later", "{}").error(),
            invalid("test_move_point_later", "point",
                    "command test_move_point_later missing required key point"));
  EXPECT_EQ(counter_->runs, 1);
  EXPECT_EQ(harness_.call("test_throws_later", R"({"n":1})").error(),
            "command test_throws_later panicked: boom later");
}

// No Counter is managed here; the check repeats to show that the rejection recurs on every call
// rather than only the first.
TEST(FrameState, AMissingStateIsReportedOnEveryCall) {
  testing::CommandHarness harness(kRows);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(harness.call("test_body_error", "{}").error(),
              "state not managed for field `counter` on command `test_body_error`. You must call "
              "`.manage()` before using this command");
  }
}

// An entry function that never answers its responder.
void drop_unanswered(const CommandEntry&, Invocation, AppHandle&) {}

TEST(Harness, CatchesAResponderDroppedWithoutAnAnswer) {
  constexpr std::array<CommandEntry, 1> rows{
      CommandEntry{"test_drop", CommandKind::sync, "test", &drop_unanswered, true, {}}};
  testing::CommandHarness harness(rows);
  // Passes when the harness records a non-fatal failure with this text.
  EXPECT_NONFATAL_FAILURE(harness.call("test_drop", "{}"),
                          "test_drop: responder dropped without an answer");
}

TEST(DeclaredCommands, ListTheirParametersInDeclarationOrder) {
  constexpr CommandEntry entry = declared<kMovePoint>("test");
  // Four parameters in the order kMovePoint lists them: point, label, counter, app.
  ASSERT_EQ(entry.params.size(), 4u);
  EXPECT_EQ(entry.params[0].kind, ParamInfo::Kind::required_json);
  EXPECT_EQ(entry.params[0].key, "point");
  EXPECT_EQ(entry.params[1].kind, ParamInfo::Kind::optional_json);
  EXPECT_EQ(entry.params[2].kind, ParamInfo::Kind::state);
  EXPECT_EQ(entry.params[2].key, "counter");
  EXPECT_EQ(entry.params[3].kind, ParamInfo::Kind::app);
  StateRegistry states;
  // is_managed asks the given registry whether a Counter is present.
  EXPECT_FALSE(entry.params[2].is_managed(states));
  states.manage(std::make_shared<Counter>());
  EXPECT_TRUE(entry.params[2].is_managed(states));
  EXPECT_EQ(entry.kind, CommandKind::sync);
  EXPECT_EQ(declared<kMovePointLater>("test").kind, CommandKind::async);
}

}  // namespace
}  // namespace korvanel::interface::dispatch::test
