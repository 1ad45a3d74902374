#pragma once

// Importing a DAWproject package into a new project: the package is checked and read
// (package_read.h), "project.xml" goes through the bounded XML reader, the content becomes a
// new project with an import report, and the audio files its clips use are written under the
// application audio folder's "imports/<project id>/" through a staging folder.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/dawproject/package_read.h"
#include "korvanel/dawproject/xml_element.h"
#include "korvanel/protocol/project_file_records.h"
#include "korvanel/protocol/project_load_records.h"
#include "korvanel/project/project.h"

namespace korvanel::dawproject {

using protocol::DawprojectImportReport;

// One package entry that an imported audio clip uses, in the order of first use.
struct DawprojectAudioImport {
  std::string entry_path;
  std::string relative_path;  // "imports/{project id}/{16 hex}-{file name}" under the audio folder
  std::string sha256;         // 64 lower-case hexadecimal digits
  std::vector<unsigned char> bytes;
};

struct DawprojectImportContent {
  project::Project project;
  DawprojectImportReport report;
  std::vector<DawprojectAudioImport> audio;
};

// The package's bytes -> the new project, its report and the audio to store, or the error text.
daw::Result<DawprojectImportContent> import_dawproject_package(
    std::span<const unsigned char> package_bytes);

// Everything after "project.xml" was read: the root element and the other entries.
daw::Result<DawprojectImportContent> import_dawproject_content(
    const DawprojectXmlElement& root, const DawprojectPackageEntries& entries);

// The reply of the import command: the new project as a load answers it, then the report.
struct DawprojectImportResult {
  protocol::LoadProjectResult load;
  DawprojectImportReport report;
};

constexpr auto json_record(DawprojectImportResult*) {
  using daw::json::field;
  return daw::json::record<DawprojectImportResult>(
      "DawprojectImportResult", field("load", &DawprojectImportResult::load),
      field("report", &DawprojectImportResult::report));
}

// The import command's job: reads the package at `package_path` (at most 64 MiB), imports it
// and stores its audio under `audio_dir`. Nothing is written unless every check has passed;
// a failure while writing leaves no staging folder behind.
daw::Result<DawprojectImportResult> import_dawproject_job(const std::filesystem::path& package_path,
                                                          const std::filesystem::path& audio_dir);

}  // namespace korvanel::dawproject
