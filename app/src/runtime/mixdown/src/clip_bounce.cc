/*
 * Renders a chosen set of clips on one track into a new WAV file. bounce_clips checks the request,
 * builds a reduced copy of the project with bounce_project, reserves an unused file name in the
 * target folder with hold_new_name, and then hands the copy to render_offline_mix with the bounce
 * flag set. The copy keeps only the requested track and the selected clips; it has a default
 * master bus and no return buses, sends or automation clips. The reserved file is removed again
 * when the render fails or is cancelled.
 */
#include "korvanel/runtime/mixdown/clip_bounce.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/core/system_error_text.h"
#include "korvanel/runtime/mixdown/offline_render.h"

namespace korvanel::runtime::mixdown {
namespace {

// Caps the name search: the bare stem is tried first, then "-1" through "-999", so at most 1000
// candidates are tried before giving up.
constexpr int kMaxSameNameBounces = 1000;

// path is folder/relative; suffix is empty for the bare stem or "-n" otherwise; relative is the
// file name below the folder, and it is what the caller gets back.
struct HeldName {
  std::filesystem::path path;
  std::string suffix;
  std::string relative;
};

// Creates the first free name as an empty file, so that no other bounce takes it.
daw::Result<HeldName> hold_new_name(const std::filesystem::path& folder, const std::string& stem) {
  HeldName held;
  // Example: stem "Bass" where "Bass.wav" and "Bass-1.wav" already exist. n=0 and n=1 fail with
  // EEXIST, and n=2 creates "Bass-2.wav" with suffix "-2".
  for (int n = 0; n < kMaxSameNameBounces; ++n) {
    held.suffix = n == 0 ? std::string() : "-" + std::to_string(n);
    held.relative = stem + held.suffix + ".wav";
    held.path = folder / held.relative;
    // Directories are created once, before the first attempt. The candidate's parent covers the
    // folder and any directory part of the stem, and later candidates differ only in the file
    // name.
    if (n == 0) {
      std::error_code error;
      std::filesystem::create_directories(held.path.parent_path(), error);
      if (error) {
        return daw::fail("create export dir " + held.path.parent_path().string() + ": " +
                         daw::system_error_text(error.value()));
      }
    }
    // O_EXCL makes the check and the creation one step. If another bounce created the name first,
    // open fails with EEXIST and the next suffix is tried. The empty file then holds the name
    // until the render writes to that path.
    const int fd = ::open(held.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return held;
    }
    // Any error other than EEXIST ends the search at once. When every candidate exists, the
    // message names the last candidate tried.
    if (errno != EEXIST) break;
  }
  return daw::fail("create bounce file " + held.path.string() + ": " +
                   daw::system_error_text(errno));
}

}  // namespace

// Every arrangement is filtered, not only the active one. Filtering is by clip id alone, and the
// track list is cut down to the one track.
project::ProjectModel bounce_project(const project::ProjectModel& project,
                                     std::string_view track_id,
                                     std::span<const std::string> clip_ids) {
  // Duplicate clip ids collapse into one entry. The transparent comparator lets contains() look up
  // ids without building temporary copies.
  const std::set<std::string, std::less<>> selected(clip_ids.begin(), clip_ids.end());
  project::ProjectModel copy = project;
  std::erase_if(copy.tracks, [track_id](const project::Track& track) {
    return project::track_id(track) != track_id;
  });
  // Resetting the master bus and dropping the return buses keeps their gain, effects and sends out
  // of the bounced signal.
  copy.master_bus = project::default_master_bus();
  copy.return_buses.clear();
  for (project::Track& track : copy.tracks) {
    // A muted track still bounces; a MIDI track stays as it is.
    std::visit(
        [](auto& typed) {
          // Sends, mute and solo are cleared on non-MIDI tracks, so the bounce is heard even when
          // the track is muted or soloed off.
          if constexpr (!std::is_same_v<std::decay_t<decltype(typed)>, project::MidiTrack>) {
            typed.sends.clear();
            typed.mute = false;
            typed.solo = false;
          }
        },
        track);
  }
  for (project::Arrangement& arrangement : copy.arrangements) {
    for (auto& shared : arrangement.clips_by_track) {
      project::ArrangementClipsForTrack& entry = shared.mutate();
      std::erase_if(entry.midi_clips,
                    [&](const auto& clip) { return !selected.contains(clip->id); });
      std::erase_if(entry.audio_clips,
                    [&](const auto& clip) { return !selected.contains(clip.id); });
      // Automation is dropped, so the bounce renders the clips at the track's static settings.
      entry.automation_clips.clear();
    }
  }
  return copy;
}

daw::Result<BounceOutcome> bounce_clips(const BounceRequest& request) {
  // An empty selection is rejected before the project is copied.
  if (request.clip_ids.empty()) return daw::fail("no clips selected for bounce");
  const project::ProjectModel& project = request.project;
  // The track is looked up in the original project, so a missing track and clips that are absent
  // from it give different errors.
  const bool known = std::any_of(
      project.tracks.begin(), project.tracks.end(),
      [&](const project::Track& track) { return project::track_id(track) == request.track_id; });
  if (!known) return daw::fail("track " + request.track_id + " not found");

  const project::ProjectModel copy = bounce_project(project, request.track_id, request.clip_ids);
  bool found = false;
  // Only the active arrangement counts, and the loop stops after it. If no arrangement matches the
  // active id, found stays false.
  for (const project::Arrangement& arrangement : copy.arrangements) {
    if (arrangement.id != copy.active_arrangement_id) continue;
    for (const auto& entry : arrangement.clips_by_track) {
      if (entry->track_id == request.track_id &&
          (!entry->midi_clips.empty() || !entry->audio_clips.empty())) {
        found = true;
        break;
      }
    }
    break;
  }
  // Each check above runs before a file is reserved, so these failures leave nothing on disk.
  if (!found) return daw::fail("selected clips not found on track");

  auto held = hold_new_name(request.folder, request.stem);
  if (!held) return daw::fail(std::move(held).error());
  MixdownRenderOptions options;
  options.range = MixdownBeatRange{request.start_beat, request.end_beat};
  // A negative tail is clamped to 0; warm-up is passed through unchanged.
  options.tail_seconds = request.tail_seconds < 0.0 ? 0.0 : request.tail_seconds;
  options.warmup_seconds = request.warmup_seconds;
  const OfflineRenderRequest render{copy,
                                    request.host,
                                    request.folders,
                                    request.sample_rate,
                                    options,
                                    held->path,
                                    request.cancel,
                                    {},
                                    /*bounce=*/true,
                                    request.load_clip_audio};
  auto rendered = render_offline_mix(render);
  // A cancelled render still returns a value, so its reserved file is removed here. The outcome
  // then still carries the suffix and relative name of a file that no longer exists, and callers
  // must check was_cancelled().
  if (!rendered || rendered->was_cancelled()) {
    std::error_code ignored;
    std::filesystem::remove(held->path, ignored);
  }
  if (!rendered) return daw::fail(std::move(rendered).error());
  return BounceOutcome{*rendered, std::move(held->suffix), std::move(held->relative)};
}

}  // namespace korvanel::runtime::mixdown
