/*
 * Tests the two document argument decoders, `project_model_from_command_arg` and
 * `plugin_identifier_from_command_arg`, on arguments parsed with sorted keys. Each returns a
 * Result whose error text is prefixed with the argument key and the command. `outcome` turns a
 * result into "ok" or that text, so successes and refusals share one table.
 */
#include "korvanel/protocol/document_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/core/json/value.h"

namespace korvanel::protocol {
namespace {

using daw::json::InvokeArguments;

// A minimal project with no tracks and empty routing. The id is expected in `extras` and the other
// fields in `model`, with the integer bpm 96 read as the float 96.0.
constexpr const char* kSmallProject =
    R"({"formatVersion":20,"id":"p-1","name":"Song","bpm":96,"lengthBars":8,)"
    R"("timeSignature":{"numerator":3,"denominator":4},"tracks":[],"mixerRouting":{}})";

// Command arguments are parsed with sorted keys, as the shell parses them.
daw::json::Document parse_arguments(const std::string& text) {
  // A parse failure is reported as a test failure.
  auto document = daw::json::Document::parse(text, daw::json::ObjectOrder::sorted_unique);
  if (!document) ADD_FAILURE() << document.error();
  return std::move(document).value();
}

template <typename T>
std::string outcome(const daw::Result<T>& result) {
  return result ? "ok" : result.error();
}

TEST(ProjectArgumentTest, DecodesTheObjectForm) {
  // Keys other than "project" are ignored.
  const auto arguments =
      parse_arguments(std::string(R"({"other":1,"project":)") + kSmallProject + "}");
  auto project =
      project_model_from_command_arg("save_project", InvokeArguments::object(arguments.root()));
  ASSERT_TRUE(project) << project.error();

  project::Project expected;
  expected.extras.id = "p-1";
  expected.model.name = "Song";
  expected.model.bpm = 96.0f;
  expected.model.length_bars = 8;
  expected.model.time_signature = {3, 4};
  EXPECT_EQ(*project, expected);
}

TEST(ProjectArgumentTest, RefusalTexts) {
  struct Case {
    std::string arguments;
    std::string outcome;
  };
  const std::string prefix = "invalid args `project` for command `save_project`: ";
  // Unlike other records, a project is not accepted in positional array form. A misspelled key
  // gets the missing-required-key text, and a missing name or formatVersion is each named on its
  // own.
  const std::vector<Case> cases = {
      {R"({"project":[20,"p-1","Song"]})",
       prefix + "invalid type: sequence, expected struct Project"},
      {R"({"project":"Song"})", prefix + "invalid type: string \"Song\", expected struct Project"},
      {R"({"project":null})", prefix + "invalid type: null, expected struct Project"},
      {R"({"projects":{}})", prefix + "command save_project missing required key project"},
      {R"({"project":{"formatVersion":20}})", prefix + "missing field `name`"},
      {R"({"project":{"name":"Song"}})", prefix + "missing field `formatVersion`"},
  };
  for (const Case& c : cases) {
    const auto arguments = parse_arguments(c.arguments);
    EXPECT_EQ(outcome(project_model_from_command_arg("save_project",
                                                     InvokeArguments::object(arguments.root()))),
              c.outcome)
        << c.arguments;
  }
  // A bytes payload is refused with a message naming the key it expected.
  EXPECT_EQ(outcome(project_model_from_command_arg("save_project", InvokeArguments::bytes())),
            prefix +
                "command save_project expected a value for key project but the IPC call used a "
                "bytes payload");
}

TEST(ExpectedIdentifierArgumentTest, DecodesAndRefuses) {
  struct Case {
    std::string arguments;
    std::string outcome;
  };
  const std::string prefix =
      "invalid args `expectedIdentifier` for command `plugin_instance_get_state_bundle`: ";
  // The identifier accepts an object keyed by path, format and classId, or an array ordered
  // format, path, classId. Only the format "vst3" is known.
  const std::vector<Case> cases = {
      {R"({"expectedIdentifier":{"path":"/p/Synth.vst3","format":"vst3","classId":"AB"}})", "ok"},
      {R"({"expectedIdentifier":["vst3","/p/Synth.vst3","AB"]})", "ok"},
      {R"({"expectedIdentifier":{"format":"au","path":"/p","classId":"AB"}})",
       prefix + "unknown variant `au`, expected `vst3`"},
      {R"({"expectedIdentifier":{"format":"vst3","path":"/p"}})",
       prefix + "missing field `classId`"},
      {R"({"identifier":{}})", prefix +
                                   "command plugin_instance_get_state_bundle missing required key "
                                   "expectedIdentifier"},
  };
  for (const Case& c : cases) {
    const auto arguments = parse_arguments(c.arguments);
    const auto identifier = plugin_identifier_from_command_arg(
        "plugin_instance_get_state_bundle", InvokeArguments::object(arguments.root()));
    EXPECT_EQ(outcome(identifier), c.outcome) << c.arguments;
    // Both accepted forms must decode to the same VST3 identifier.
    if (identifier) {
      EXPECT_EQ(*identifier, daw::plugin::PluginIdentifier(
                                 daw::plugin::Vst3PluginIdentifier{"/p/Synth.vst3", "AB"}));
    }
  }
}

}  // namespace
}  // namespace korvanel::protocol
