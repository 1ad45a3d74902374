#pragma once

// Projects, WAV files and package checks for the DAWproject export tests. Packages are judged
// by outside tools: unzip -t, zipinfo, unzip -p and xmllint with the public schemas.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/project/project.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::dawproject::testing {

namespace fs = std::filesystem;
using korvanel::testing::run_tool;
using korvanel::testing::ScratchDir;

fs::path schema_path(std::string_view name);

fs::path golden_path(std::string_view name);

// xmllint's verdict on `text` against one of the public schemas; empty when it validates.
std::string schema_errors(std::string_view text, std::string_view schema);

// The bytes of one entry, decompressed by unzip.
std::string unzip_entry(const fs::path& package, std::string_view entry);

// One line of `zipinfo` per entry: permissions, method, date, time and name.
struct ZipListing {
  std::string mode;
  std::string method;
  std::string date;
  std::string time;
  std::string name;
};

std::vector<ZipListing> zipinfo_entries(const fs::path& package);

// Every check a package of ours passes: unzip -t, the fixed entry metadata, both XML files
// against their schemas. Returns the entry names in archive order.
std::vector<std::string> check_package(const fs::path& package);

// A WAV file made by sox: a sine of `seconds` at `rate` with `channels`.
fs::path make_wav(const fs::path& file, int rate = 48000, int channels = 2, double seconds = 0.25,
                  int frequency = 440);

std::string sha256sum(const fs::path& file);

// A project with the model's plain defaults, a name, 120 bpm in 4/4 and one main arrangement.
project::Project base_project(std::string name = "Demo");

// The clip list of `track_id` in the first arrangement, made when missing.
project::ArrangementClipsForTrack& clips_of(project::Project& p, std::string_view track_id);

project::AudioClip audio_clip(std::string id, std::string source, std::string path);

}  // namespace korvanel::dawproject::testing
