/*
 * Tests which argument lists count as a probe request and checks that a plain start asks for no
 * probe.
 */
#include "korvanel/bootstrap/process_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

// Only the recognition is tested here: running the probe changes process-wide settings (the
// program's window test runs it as a real child).
bool asks_for_probe(std::vector<std::string> arguments) {
  // The argv points into the by-value copy, which stays alive for the whole call; a trailing null
  // mirrors a real argv.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // argc excludes the trailing null.
  return is_probe_invocation(static_cast<int>(arguments.size()), argv.data());
}

TEST(ProcessEntry, TheProbeFlagCountsOnlyAsTheExactFirstArgument) {
  // Only an exact, case-sensitive match in the first argument counts; later arguments are ignored,
  // so a flag in a later position is rejected. An empty first argument, an extended flag and a
  // shortened flag are all rejected.
  const struct {
    std::vector<std::string> arguments;
    bool probe;
  } cases[] = {
      {{"korvanel"}, false},
      {{"korvanel", "--korvanel-plugin-scan-probe-v1"}, true},
      {{"korvanel", "--korvanel-plugin-scan-probe-v1", "{\"malformed"}, true},
      {{"korvanel", "--other", "--korvanel-plugin-scan-probe-v1"}, false},
      {{"korvanel", "--korvanel-plugin-scan-probe-v1x"}, false},
      {{"korvanel", "--korvanel-plugin-scan-probe-v"}, false},
      {{"korvanel", "--KORVANEL-plugin-scan-probe-v1"}, false},
      {{"korvanel", ""}, false},
  };
  for (const auto& c : cases) {
    // The last argument is printed so a failing row can be told apart.
    EXPECT_EQ(asks_for_probe(c.arguments), c.probe) << c.arguments.back();
  }
  std::string program = "korvanel";
  char* argv[] = {program.data(), nullptr};
  // Without the flag nothing runs and no exit code is returned.
  EXPECT_FALSE(run_probe_mode_if_requested(1, argv).has_value());
}

}  // namespace
}  // namespace korvanel::bootstrap
