// Command arguments as the shell hands them over: parsed with sorted keys, then the largest
// argument record, a whole project, read from its key. A project that reads writes back to a
// text that reads to the same project.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "fuzz_check.h"
#include "korvanel/project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto arguments = daw::json::Document::parse(text, daw::json::ObjectOrder::sorted_unique);
  if (!arguments) return 0;
  // The command's name only labels the error texts.
  auto project = daw::json::read_command_argument<korvanel::project::Project>(
      "transport_dispatch", "project", daw::json::InvokeArguments::object(arguments->root()));
  if (!project) return 0;
  const std::string written = daw::json::to_compact(*project);
  auto again = daw::json::read_text<korvanel::project::Project>(written);
  KORVANEL_FUZZ_CHECK(again.has_value());
  KORVANEL_FUZZ_CHECK(*again == *project);
  return 0;
}
