#pragma once

// Building a DAWproject package's content from a project document: the project.xml element
// tree, the preset and audio entries it refers to, and the warnings about what was simplified.
// Pure apart from reading nothing: the audio files were resolved and measured before.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/text_hash.h"
#include "korvanel/dawproject/package_zip.h"
#include "korvanel/dawproject/xml_element.h"
#include "korvanel/project/project.h"
#include "korvanel/project/track_plugin.h"

namespace korvanel::dawproject {

// One resolved audio file of the export, measured from its WAV header and hashed. Its bytes
// stay on disk until the archive streams them.
struct PortableAudioSource {
  std::filesystem::path path;
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hex digits
  double duration_seconds = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Keyed by the reference's "{source}:{path}".
using PortableAudioSources = daw::TextMap<PortableAudioSource>;

std::string portable_audio_key(const project::AudioFileRef& ref);

struct DawprojectExportContent {
  DawprojectXmlElement project;
  std::vector<DawprojectPackageFile> files;  // presets and audio, in order of first use
  std::vector<std::string> warnings;
};

// The project.xml tree. Fails with "duplicate track id: {id}" when two project tracks share an
// id, "audio source was not resolved for portable export: {key}" and
// "invalid audio metadata for: {key}".
daw::Result<DawprojectExportContent> write_dawproject_project_xml(
    const project::Project& project, const PortableAudioSources& sources);

// One Vst3Plugin element per slot appended to `devices`, drawing ids from `counter`; a state
// that cannot be decoded or written becomes a warning and the device has no State.
void write_dawproject_vst3_device(const std::vector<project::TrackPlugin>& slots,
                                  std::string_view role, DawprojectXmlElement& devices,
                                  std::vector<DawprojectPackageFile>& files,
                                  std::vector<std::string>& warnings, std::uint64_t& counter);

// The metadata.xml tree: MetaData with the project's name as Title.
DawprojectXmlElement dawproject_metadata(const project::Project& project);

}  // namespace korvanel::dawproject
