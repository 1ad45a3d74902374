#include "korvanel/bootstrap/process_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

std::optional<int> probe_answer(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return run_probe_mode_if_requested(static_cast<int>(arguments.size()), argv.data());
}

TEST(ProcessEntry, TheProbeFlagCountsOnlyAsTheExactFirstArgument) {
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
    const std::optional<int> answer = probe_answer(c.arguments);
    EXPECT_EQ(answer.has_value(), c.probe) << c.arguments.back();
    if (answer) {
      EXPECT_EQ(*answer, run_plugin_scan_probe(0, nullptr));
    }
  }
  EXPECT_EQ(kProbeFlag.size(), 31u);
}

}  // namespace
}  // namespace korvanel::bootstrap
