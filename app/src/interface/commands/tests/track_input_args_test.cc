/*
 * Checks how the argument of remove_track_input_runtime is read. read_args wraps the text as the
 * "args" member of an object, parses it with sorted unique keys and reads it through
 * read_command_argument, the way the command surface does. One table lists the accepted forms with
 * the records they give; the other lists the refused forms with their exact error texts, each of
 * which must carry the prefix naming the command and the argument.
 */
#include "korvanel/interface/commands/track_input_args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daw/core/json/command_arguments.h"

namespace korvanel::interface::commands {
namespace {

using daw::json::Document;
using daw::json::InvokeArguments;
using daw::json::ObjectOrder;

// The command's "args" argument, read the way the command surface reads it.
daw::Result<RemoveTrackInputRuntimeArgs> read_args(std::string_view args_json) {
  // The object is parsed with sorted, unique keys, the order used for command arguments; key order
  // in the input therefore does not matter.
  auto document =
      Document::parse(R"({"args": )" + std::string(args_json) + "}", ObjectOrder::sorted_unique);
  // A test text that is not JSON fails here with its own message, kept apart from the command's
  // reading errors.
  if (!document) return daw::fail("unparsable test input: " + document.error());
  // The argument is looked up by the name "args" in the wrapping object, and that name and the
  // command name appear in every error text.
  return daw::json::read_command_argument<RemoveTrackInputRuntimeArgs>(
      "remove_track_input_runtime", "args", InvokeArguments::object(document->root()));
}

TEST(RemoveTrackInputRuntimeArgs, ReadsObjectAndArrayForms) {
  struct Case {
    const char* text;
    RemoveTrackInputRuntimeArgs expected;
  };
  // Unknown keys such as "extra" are ignored; the kind may also be a map whose one key is the
  // variant name with a null value, and the array form takes trackId then trackKind by position.
  const Case cases[] = {
      {R"({"trackId": "t1", "trackKind": "audio"})", {"t1", InputTrackKind::audio}},
      {R"({"trackKind": "instrument", "trackId": "t2", "extra": 1})",
       {"t2", InputTrackKind::instrument}},
      {R"(["t3", "instrument"])", {"t3", InputTrackKind::instrument}},
      {R"({"trackId": "t4", "trackKind": {"instrument": null}})",
       {"t4", InputTrackKind::instrument}},
      {R"(["t5", {"audio": null}])", {"t5", InputTrackKind::audio}},
      // Parsed arguments keep the last of repeated keys.
      {R"({"trackId": "a", "trackId": "b", "trackKind": "audio"})", {"b", InputTrackKind::audio}},
  };
  for (const Case& c : cases) {
    const auto read = read_args(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(RemoveTrackInputRuntimeArgs, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Variant names are case-sensitive; a map kind needs exactly one key with a null value; the
  // array form needs exactly two elements; a bare string is not a record.
  const Case cases[] = {
      {R"({"trackId": "t", "trackKind": "midi"})",
       "unknown variant `midi`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": "Instrument"})",
       "unknown variant `Instrument`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": {"midi": null}})",
       "unknown variant `midi`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"trackId": "t", "trackKind": {"audio": null, "instrument": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"trackId": "t", "trackKind": {"audio": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"trackId": "t", "trackKind": {"audio": {}}})", "invalid type: map, expected unit"},
      {R"({"trackId": "t", "trackKind": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"trackId": "t", "trackKind": null})", "invalid type: null, expected string or map"},
      {R"({"trackId": "t"})", "missing field `trackKind`"},
      {R"({"trackKind": "audio"})", "missing field `trackId`"},
      {R"({"trackId": 5, "trackKind": "audio"})", "invalid type: integer `5`, expected a string"},
      {R"(["t"])", "invalid length 1, expected struct RemoveTrackInputRuntimeArgs with 2 elements"},
      {"[]", "invalid length 0, expected struct RemoveTrackInputRuntimeArgs with 2 elements"},
      {R"(["t", "audio", 1])", "invalid length 3, expected fewer elements in array"},
      {R"("t")", R"(invalid type: string "t", expected struct RemoveTrackInputRuntimeArgs)"},
  };
  // Every reading error is wrapped with this prefix before the case's own text.
  const std::string prefix = "invalid args `args` for command `remove_track_input_runtime`: ";
  for (const Case& c : cases) {
    const auto read = read_args(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), prefix + c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::interface::commands
