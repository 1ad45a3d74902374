#pragma once

// What sox, the reference tool for audio files, says about a file: soxi's header fields and
// the statistics of `sox FILE -n stat`. Tests compare our WAV files against them.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "run_tool.h"

namespace korvanel::testing {

// What soxi shows for a file: "Channels", "Sample Rate", "Precision", "Sample Encoding"
// ("32-bit Floating Point PCM"), and "Samples" (per channel, from the Duration line).
// Warnings are left out: sox warns about every extensible float WAV (it wants a second
// extension size after the sub-format) but reads it all the same. Empty when soxi refuses
// the file.
inline std::map<std::string, std::string> soxi_info(const std::filesystem::path& file) {
  std::map<std::string, std::string> info;
  const ToolOutput out = run_tool({"soxi", file.string()});
  if (out.exit_code != 0) return info;
  std::istringstream lines(out.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (line.starts_with("soxi WARN") || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ')
      name.pop_back();
    std::string value = line.substr(std::min(colon + 2, line.size()));
    if (name == "Duration") {
      // "00:00:00.01 = 480 samples ~ 0.75 CDDA sectors"
      const auto equals = value.find(" = ");
      const auto samples = value.find(" samples");
      if (equals != std::string::npos && samples != std::string::npos) {
        info["Samples"] = value.substr(equals + 3, samples - equals - 3);
      }
    }
    info[name] = value;
  }
  return info;
}

// The "Name:   value" lines of `sox FILE -n stat` as numbers ("Maximum amplitude",
// "Minimum amplitude", "Samples read", ...). Empty when sox fails.
inline std::map<std::string, double> sox_stat(const std::filesystem::path& file) {
  std::map<std::string, double> stats;
  const ToolOutput out = run_tool({"sox", file.string(), "-n", "stat"});
  if (out.exit_code != 0) return stats;
  std::istringstream lines(out.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ')
      name.pop_back();
    stats[name] = std::strtod(line.c_str() + colon + 1, nullptr);
  }
  return stats;
}

// Runs sox with the given arguments; true when it succeeded.
inline bool run_sox(std::vector<std::string> args) {
  args.insert(args.begin(), "sox");
  return run_tool(args).exit_code == 0;
}

}  // namespace korvanel::testing
