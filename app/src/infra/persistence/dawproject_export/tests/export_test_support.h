#pragma once

// Projects, WAV files and package checks for the DAWproject export tests. Packages are judged
// by outside tools: unzip -t, zipinfo, unzip -p and xmllint with the public schemas.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvanel/project/project.h"
#include "run_tool.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::dawproject::testing {

namespace fs = std::filesystem;
using korvanel::testing::run_tool;
using korvanel::testing::ScratchDir;

inline fs::path schema_path(std::string_view name) {
  return fs::path(KORVANEL_TEST_DATA_DIR) / "schema" / name;
}

inline fs::path golden_path(std::string_view name) {
  return fs::path(KORVANEL_TEST_DATA_DIR) / "golden" / name;
}

// xmllint's verdict on `text` against one of the public schemas; empty when it validates.
inline std::string schema_errors(std::string_view text, std::string_view schema) {
  ScratchDir dir("dawproject-schema");
  const fs::path file = dir.write("document.xml", text);
  const auto lint = run_tool(
      {"xmllint", "--noout", "--nonet", "--schema", schema_path(schema).string(), file.string()});
  if (lint.exit_code == 0) return {};
  return lint.exit_code == -1 ? "xmllint did not run" : lint.output;
}

// The bytes of one entry, decompressed by unzip.
inline std::string unzip_entry(const fs::path& package, std::string_view entry) {
  const auto out = run_tool({"unzip", "-p", package.string(), std::string(entry)});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  return out.output;
}

// One line of `zipinfo` per entry: permissions, method, date, time and name.
struct ZipListing {
  std::string mode;
  std::string method;
  std::string date;
  std::string time;
  std::string name;
};

inline std::vector<ZipListing> zipinfo_entries(const fs::path& package) {
  const auto out = run_tool({"zipinfo", package.string()});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  std::vector<ZipListing> entries;
  std::istringstream lines(out.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() != '-') continue;
    // -rw-r--r--  3.0 unx   123 tx defN 80-Jan-01 00:00 name
    std::istringstream words(line);
    std::string version, system, size, kind;
    ZipListing entry;
    words >> entry.mode >> version >> system >> size >> kind >> entry.method >> entry.date >>
        entry.time >> entry.name;
    entries.push_back(entry);
  }
  return entries;
}

// Every check a package of ours passes: unzip -t, the fixed entry metadata, both XML files
// against their schemas. Returns the entry names in archive order.
inline std::vector<std::string> check_package(const fs::path& package) {
  const auto test = run_tool({"unzip", "-t", package.string()});
  EXPECT_EQ(test.exit_code, 0) << test.output;
  std::vector<std::string> names;
  for (const ZipListing& entry : zipinfo_entries(package)) {
    EXPECT_EQ(entry.mode, "-rw-r--r--") << entry.name;
    EXPECT_EQ(entry.method, "defN") << entry.name;
    EXPECT_EQ(entry.date, "80-Jan-01") << entry.name;
    EXPECT_EQ(entry.time, "00:00") << entry.name;
    names.push_back(entry.name);
  }
  // Made on Unix, no ZIP64 records, no extra fields, no comments.
  const auto verbose = run_tool({"zipinfo", "-v", package.string()});
  EXPECT_EQ(verbose.output.find("Zip64"), std::string::npos) << verbose.output;
  EXPECT_EQ(verbose.output.find("minimum software version required to extract:         4.5"),
            std::string::npos)
      << verbose.output;
  EXPECT_NE(verbose.output.find("There is no zipfile comment."), std::string::npos)
      << verbose.output;
  std::istringstream verbose_lines(verbose.output);
  std::string verbose_line;
  while (std::getline(verbose_lines, verbose_line)) {
    if (verbose_line.find("length of extra field:") != std::string::npos) {
      EXPECT_TRUE(verbose_line.ends_with(" 0 bytes")) << verbose_line;
    }
    if (verbose_line.find("length of file comment:") != std::string::npos) {
      EXPECT_TRUE(verbose_line.ends_with(" 0 characters")) << verbose_line;
    }
  }
  EXPECT_EQ(verbose.output.find("file system or operating system of origin:      MS-DOS"),
            std::string::npos)
      << verbose.output;
  EXPECT_EQ(schema_errors(unzip_entry(package, "project.xml"), "Project.xsd"), "");
  EXPECT_EQ(schema_errors(unzip_entry(package, "metadata.xml"), "MetaData.xsd"), "");
  return names;
}

// A WAV file made by sox: a sine of `seconds` at `rate` with `channels`.
inline fs::path make_wav(const fs::path& file, int rate = 48000, int channels = 2,
                         double seconds = 0.25, int frequency = 440) {
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(korvanel::testing::run_sox(
      {"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", file.string(),
       "synth", std::to_string(seconds), "sine", std::to_string(frequency)}))
      << file;
  return file;
}

inline std::string sha256sum(const fs::path& file) {
  const auto out = run_tool({"sha256sum", file.string()});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  return out.output.substr(0, 64);
}

// A project with the model's plain defaults, a name, 120 bpm in 4/4 and one main arrangement.
inline project::Project base_project(std::string name = "Demo") {
  project::Project p;
  p.model.name = std::move(name);
  p.model.bpm = 120.0f;
  p.model.time_signature = {4, 4};
  p.model.tempo_map = {project::TempoPoint{"t0", 0.0, 120.0, daw::TempoCurve::step}};
  project::Arrangement arrangement;
  arrangement.id = "arr-main";
  arrangement.name = "Main";
  p.model.arrangements.push_back(std::move(arrangement));
  p.model.active_arrangement_id = "arr-main";
  return p;
}

// The clip list of `track_id` in the first arrangement, made when missing.
inline project::ArrangementClipsForTrack& clips_of(project::Project& p, std::string_view track_id) {
  auto& lists = p.model.arrangements.front().clips_by_track;
  for (auto& list : lists) {
    if (list->track_id == track_id) return list.mutate();
  }
  project::ArrangementClipsForTrack fresh;
  fresh.track_id = std::string(track_id);
  lists.emplace_back(std::move(fresh));
  return lists.back().mutate();
}

inline project::AudioClip audio_clip(std::string id, std::string source, std::string path) {
  project::AudioClip clip;
  clip.id = std::move(id);
  clip.start_beat = 0.0;
  clip.length_beats = 4.0;
  clip.audio_file = {std::move(source), std::move(path), std::nullopt};
  return clip;
}

}  // namespace korvanel::dawproject::testing
