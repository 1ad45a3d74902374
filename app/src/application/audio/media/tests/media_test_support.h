#pragma once

// A scratch installation for the command tests: XDG folders, a resource folder and a
// project folder inside one scratch folder, with WAV files written by our own writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/media/app_folders.h"
#include "scratch_dir.h"

namespace korvanel::audio::media::testing {

class Installation {
 public:
  Installation()
      : dir_("media"),
        environment_{{"HOME", (dir_ / "home").string()},
                     {"XDG_DATA_HOME", (dir_ / "data").string()},
                     {"XDG_CACHE_HOME", (dir_ / "cache").string()}} {}

  const korvanel::testing::ScratchDir& dir() const { return dir_; }
  std::map<std::string, std::string>& environment() { return environment_; }

  AppFolderResolver resolver(bool with_resources = true) const {
    auto environment = environment_;
    return AppFolderResolver(
        [environment](std::string_view name) -> std::optional<std::string> {
          const auto found = environment.find(std::string(name));
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        with_resources ? std::optional(dir_ / "install") : std::nullopt);
  }

  std::filesystem::path app_audio() const { return dir_ / "data/com.korvanel.daw/audio"; }
  std::filesystem::path cache_dir() const { return dir_ / "cache/com.korvanel.daw/audio-analysis"; }

  // A stereo float WAV of `samples` at `rate`, at `relative` (folders created).
  std::filesystem::path wav(std::string_view relative, const std::vector<float>& samples,
                            std::uint32_t rate = 48000) const {
    const auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    const auto written = daw::audio_graph::write_float_wav_file(path, 2, rate, samples);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    return path;
  }

 private:
  korvanel::testing::ScratchDir dir_;
  std::map<std::string, std::string> environment_;
};

}  // namespace korvanel::audio::media::testing
