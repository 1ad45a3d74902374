#pragma once

// Folder trees, projects and an event recorder for the media collect tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/page_event_emitter.h"
#include "daw/core/sha256.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/default_project.h"
#include "korvanel/project/project.h"
#include "scratch_dir.h"

namespace korvanel::audio::media::testing {

namespace fs = std::filesystem;
using project::AudioFileRef;

inline AudioFileRef ref(std::string source, std::string path,
                        std::optional<std::string> hash = std::nullopt) {
  return AudioFileRef{std::move(source), std::move(path), std::move(hash)};
}

inline std::string hex_of(std::string_view bytes) {
  return daw::sha256_hex(bytes);
}

// A new project whose first track holds one audio clip per reference, in order.
inline project::Project project_with_refs(const std::vector<AudioFileRef>& refs) {
  project::Project document = project::new_default_project();
  auto& arrangement = document.model.arrangements.at(0);
  project::ArrangementClipsForTrack clips;
  clips.track_id = "track-audio";
  int index = 0;
  for (const AudioFileRef& file : refs) {
    project::AudioClip clip;
    clip.id = "clip-" + std::to_string(index);
    clip.start_beat = index * 4.0;
    clip.length_beats = 4.0;
    clip.audio_file = file;
    clips.audio_clips.push_back(std::move(clip));
    ++index;
  }
  arrangement.clips_by_track.emplace_back(std::move(clips));
  return document;
}

// Every audio file reference of the project's clips, in clip order.
inline std::vector<AudioFileRef> clip_refs(const project::Project& document) {
  std::vector<AudioFileRef> out;
  for (const auto& arrangement : document.model.arrangements) {
    for (const auto& entry : arrangement.clips_by_track) {
      for (const auto& clip : entry->audio_clips)
        out.push_back(clip.audio_file);
    }
  }
  return out;
}

// Records every event; `on_emit` runs after recording (may act on the file system).
class RecordingEmitter : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view name, std::string_view payload_json) override {
    events.emplace_back(std::string(name), std::string(payload_json));
    if (on_emit) on_emit(events.size());
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void(std::size_t count)> on_emit;
};

// The entries of a folder tree as "relative path" or "relative path -> link target", sorted,
// with each regular file's bytes, to compare a tree before and after.
inline std::vector<std::string> tree_snapshot(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    if (it->is_symlink()) {
      out.push_back(relative.string() + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      out.push_back(relative.string() + " = " + korvanel::testing::ScratchDir::read(it->path()));
    } else {
      out.push_back(relative.string() + "/");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvanel::audio::media::testing
