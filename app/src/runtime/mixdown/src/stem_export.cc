#include "korvanel/runtime/mixdown/stem_export.h"

#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/file_name_sanitizers.h"
#include "daw/core/system_error_text.h"
#include "daw/core/utf8.h"
#include "korvanel/runtime/mixdown/offline_render.h"

namespace korvanel::runtime::mixdown {
namespace {

bool is_exported(const project::Track& track) {
  return std::holds_alternative<project::AudioTrack>(track) ||
         std::holds_alternative<project::InstrumentTrack>(track);
}

// The project as one stem hears it: this track alone, behind a plain master.
project::ProjectModel stem_project(const project::ProjectModel& project, std::string_view id) {
  // The clip records of the arrangements stay shared with the project handed in.
  project::ProjectModel copy = project;
  std::erase_if(copy.tracks,
                [id](const project::Track& track) { return project::track_id(track) != id; });
  copy.master_bus = project::default_master_bus();
  return copy;
}

// Commits `file` on a thread of its own. With the deferred policy beside it, the library
// runs the commit on the waiting thread instead when it cannot start one.
std::future<daw::Status> commit_apart(MixdownOutputFile file) {
  return std::async(std::launch::async | std::launch::deferred,
                    [file = std::move(file)]() mutable { return file.commit(); });
}

}  // namespace

std::string sanitize_stem_name(std::string_view track_name) {
  const std::string escaped = daw::escape_reserved_chars(track_name);
  std::string_view name = daw::trim_unicode_white_space(escaped);
  while (!name.empty() && name.front() == '.')
    name.remove_prefix(1);
  while (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  return name.empty() ? std::string("Track") : std::string(name);
}

std::string stem_file_name(std::size_t position, std::string_view track_name) {
  char number[24];
  std::snprintf(number, sizeof(number), "%02zu", position);
  return std::string(number) + " " + sanitize_stem_name(track_name) + ".wav";
}

daw::Result<StemExportOutcome> render_stems(const StemExportRequest& request) {
  const project::ProjectModel& project = request.project;
  if (!request.options.range && !(active_arrangement_end_beat(project) > 0.0)) {
    return daw::fail("project has no clips to render");
  }
  std::vector<const project::Track*> exported;
  for (const project::Track& track : project.tracks) {
    if (is_exported(track)) exported.push_back(&track);
  }
  if (exported.empty()) return daw::fail("project has no audio/instrument tracks to export");

  std::error_code error;
  std::filesystem::create_directories(request.folder, error);
  if (error) {
    return daw::fail("create stems dir " + request.folder.string() + ": " +
                     daw::system_error_text(error.value()));
  }

  StemExportOutcome outcome;
  // A stem's file is flushed to the disk and moved into place on a helper thread while the
  // next stem renders: the flush waits about as long as a stem takes to render. One commit at
  // a time, in track order; a failed one ends the job as a failed render would.
  struct PendingCommit {
    std::future<daw::Status> committed;
    protocol::ExportedStem stem;
  };
  std::optional<PendingCommit> pending;
  const auto settle = [&]() -> daw::Status {
    if (!pending) return {};
    daw::Status committed = pending->committed.get();
    if (committed) outcome.stems.push_back(std::move(pending->stem));
    pending.reset();
    return committed;
  };

  const std::size_t count = exported.size();
  for (std::size_t index = 0; index < count; ++index) {
    const std::string& id = project::track_id(*exported[index]);
    const std::string& name = project::track_name(*exported[index]);
    const std::string file_name = stem_file_name(index + 1, name);
    const project::ProjectModel stem = stem_project(project, id);
    const OfflineRenderRequest render{stem,
                                      request.host,
                                      request.folders,
                                      request.sample_rate,
                                      request.options,
                                      request.folder / file_name,
                                      request.cancel,
                                      [&](std::uint64_t rendered, std::uint64_t total) {
                                        if (request.progress)
                                          request.progress({name, index, count, rendered, total});
                                      },
                                      /*bounce=*/false,
                                      request.load_clip_audio};
    auto rendered = render_offline_mix_uncommitted(render);
    // The stem before this one came first, and so does its error.
    if (auto settled = settle(); !settled) return daw::fail(std::move(settled).error());
    if (!rendered) return daw::fail(std::move(rendered).error());
    if (!*rendered) {
      outcome.cancelled = true;
      return outcome;
    }
    pending.emplace(
        PendingCommit{commit_apart(std::move((*rendered)->file)), {id, name, file_name}});
  }
  if (auto settled = settle(); !settled) return daw::fail(std::move(settled).error());
  return outcome;
}

}  // namespace korvanel::runtime::mixdown
