/*
 * Checks that deserialize_transport_command turns the `cmd` argument of a transport_dispatch call
 * into the right TransportCommand variant. It accepts an object form tagged by `type` and an array
 * form whose first element names the variant and whose remaining elements fill its fields in
 * order. decode wraps each case as the `cmd` member of an argument object. refusal adds the prefix
 * naming the argument and command, so each refusal case lists only the inner message.
 * Project-carrying variants are compared by their compact JSON text.
 */
#include "korvanel/runtime/session/transport_command.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"

namespace korvanel::runtime {
namespace {

namespace tc = transport_command;

// Wraps the fragment as {"cmd": ...} so the decoder finds it under that key. EXPECT_TRUE does not
// stop the test, so value() is still read after a failed parse; every case must therefore be valid
// JSON.
daw::Result<TransportCommand> decode(const std::string& cmd_json) {
  auto parsed = daw::json::Document::parse("{\"cmd\": " + cmd_json + "}",
                                           daw::json::ObjectOrder::sorted_unique);
  EXPECT_TRUE(parsed) << cmd_json;
  return deserialize_transport_command("transport_dispatch",
                                       daw::json::InvokeArguments::object(parsed.value().root()));
}

// For example, refusal("missing field `type`") yields "invalid args `cmd` for command
// `transport_dispatch`: missing field `type`".
std::string refusal(const std::string& message) {
  return "invalid args `cmd` for command `transport_dispatch`: " + message;
}

project::Project small_project() {
  return {project::ProjectModel::new_default(), {}};
}

// In object form, unknown extra fields such as "beats" on play or stop are ignored, and the key
// order does not matter. Integers are accepted for number fields, so 4 decodes as 4.0. In array
// form, values are taken by position, as in ["setLoopRange", false, 1.5, 2].
TEST(TransportCommand, ObjectAndArrayFormsDecode) {
  const struct {
    const char* json;
    TransportCommand expected;
  } cases[] = {
      {R"({"type": "play", "beats": 3})", tc::Play{}},
      {R"(["play"])", tc::Play{}},
      {R"({"type": "pause"})", tc::Pause{}},
      {R"(["stop"])", tc::Stop{}},
      {R"({"beats": 1, "type": "stop"})", tc::Stop{}},
      {R"(["playFromPosition", 4])", tc::PlayFromPosition{4.0}},
      {R"({"type": "seek", "beats": 8})", tc::Seek{8.0}},
      {R"(["seek", 8.5])", tc::Seek{8.5}},
      {R"({"type": "setLoopRange", "enabled": true, "start": 8, "end": 24})",
       tc::SetLoopRange{true, 8.0, 24.0}},
      {R"(["setLoopRange", false, 1.5, 2])", tc::SetLoopRange{false, 1.5, 2.0}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.json);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), c.expected) << c.json;
    // None of these variants holds a project, so carries_project must be false for every case.
    EXPECT_FALSE(carries_project(decoded.value()));
  }
}

TEST(TransportCommand, ProjectCarryingVariantsReadTheDocument) {
  const std::string project = daw::json::to_compact(small_project());
  const auto set = decode(R"({"type": "setProject", "project": )" + project + "}");
  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(std::holds_alternative<tc::SetProject>(set.value()));
  // Reserializing the decoded project must give back the exact text that went in, so the embedded
  // document passes through the decoder unchanged.
  EXPECT_EQ(daw::json::to_compact(std::get<tc::SetProject>(set.value()).project), project);
  EXPECT_TRUE(carries_project(set.value()));

  // The array form puts the project first and the position second, which becomes position_beats
  // 12.0.
  const auto load = decode(R"(["loadProjectAndSeek", )" + project + ", 12]");
  ASSERT_TRUE(load) << load.error();
  const auto* loaded = std::get_if<tc::LoadProjectAndSeek>(&load.value());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(daw::json::to_compact(loaded->project), project);
  EXPECT_EQ(loaded->position_beats, 12.0);

  EXPECT_EQ(decode(R"({"type": "setProject", "project": 5})").error(),
            refusal("invalid type: integer `5`, expected struct Project"));
}

// A bare string or null is not a tagged command. An object or empty array without a tag reports a
// missing `type`. Tags are case sensitive. Too few array elements names the struct variant and its
// field count; too many reports the count of elements after the tag, e.g. ["stop", 1] has 1 where
// 0 are expected. Field types are strict: "4" is not an f64 and 1 is not a boolean.
TEST(TransportCommand, RefusalsNameTheRecord) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"("stop")",
       R"(invalid type: string "stop", expected internally tagged enum TransportCommand)"},
      {"null", "invalid type: null, expected internally tagged enum TransportCommand"},
      {R"({"beats": 4})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {"[1, 8]", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type": "Play"})",
       "unknown variant `Play`, expected one of `play`, `playFromPosition`, `pause`, `stop`, "
       "`seek`, `setLoopRange`, `setProject`, `loadProjectAndSeek`"},
      {R"(["stop", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["playFromPosition"])",
       "invalid length 0, expected struct variant TransportCommand::PlayFromPosition with 1 "
       "element"},
      {R"(["playFromPosition", 4, 5])", "invalid length 2, expected 1 element in sequence"},
      {R"(["seek"])",
       "invalid length 0, expected struct variant TransportCommand::Seek with 1 element"},
      {R"(["setLoopRange", true])",
       "invalid length 1, expected struct variant TransportCommand::SetLoopRange with 3 "
       "elements"},
      {R"(["setLoopRange", true, 1, 2, 3])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["setProject"])",
       "invalid length 0, expected struct variant TransportCommand::SetProject with 1 element"},
      {R"(["loadProjectAndSeek"])",
       "invalid length 0, expected struct variant TransportCommand::LoadProjectAndSeek with 2 "
       "elements"},
      {R"({"type": "seek"})", "missing field `beats`"},
      {R"({"type": "seek", "beats": "4"})", R"(invalid type: string "4", expected f64)"},
      {R"({"type": "setLoopRange", "enabled": 1, "start": 0, "end": 4})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type": "setLoopRange", "enabled": true, "start": 0})", "missing field `end`"},
      {R"({"type": "loadProjectAndSeek", "positionBeats": 1})", "missing field `project`"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), refusal(c.message)) << c.json;
  }
}

// With no `cmd` member at all, the call is still refused. rfind(prefix, 0) == 0 is a starts-with
// check, so only the prefix is compared and the inner message may vary.
TEST(TransportCommand, MissingArgumentIsRefused) {
  auto parsed = daw::json::Document::parse("{}", daw::json::ObjectOrder::sorted_unique);
  ASSERT_TRUE(parsed);
  const auto decoded = deserialize_transport_command(
      "transport_dispatch", daw::json::InvokeArguments::object(parsed.value().root()));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().rfind("invalid args `cmd` for command `transport_dispatch`: ", 0), 0u);
}

}  // namespace
}  // namespace korvanel::runtime
