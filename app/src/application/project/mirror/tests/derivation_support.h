#pragma once

// Batches committed to a real mirror, and the page's images of the records they change, for
// the tests of what is derived from a committed batch.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "daw/core/json/io.h"
#include "delta_builders.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/project/track.h"
#include "mirror_state_support.h"

namespace korvanel::mirror::testing {

// Applies `changes` as the mirror's next batch, which must be accepted; the batch is returned
// for the derivations (they read its changes).
ProjectDeltaBatch commit(ProjectMirror& mirror, const std::string& changes);

std::size_t track_index(const ProjectMirror& mirror, std::string_view id);

// A "trackChanged" of track `id` at `index` from what the mirror holds to `after`, naming
// `fields` as changed; both indices are the track's place.
std::string track_change_to(const ProjectMirror& mirror, std::string_view id, std::size_t index,
                            const project::Track& after, std::string_view fields);

// A "trackChanged" of track `id` as the mirror holds it, edited by `edit` (called with the
// track of its own kind), naming `fields` as changed. Both indices are the track's place, as
// the page sends them.
template <typename Edit>
std::string track_edit(const ProjectMirror& mirror, std::string_view id, std::string_view fields,
                       Edit edit) {
  const std::size_t index = track_index(mirror, id);
  project::Track after = mirror.project()->model.tracks[index];
  std::visit(edit, after);
  return track_change_to(mirror, id, index, after, fields);
}

std::string track_fields(const ProjectMirror& mirror, std::string_view id, std::string_view fields);

// A "projectFieldChanged" of a list or required field from what the mirror holds to `after`.
template <ProjectField F>
std::string field_edit(const ProjectMirror& mirror, std::string_view after) {
  return field_change(project_field_row(F).tag,
                      given(daw::json::to_compact(project_field<F>(mirror.project().get()))),
                      given(after));
}

}  // namespace korvanel::mirror::testing
