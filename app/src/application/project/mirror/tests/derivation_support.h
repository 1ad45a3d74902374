#pragma once

// Batches committed to a real mirror, and the page's images of the records they change, for
// the tests of what is derived from a committed batch.

#include <gtest/gtest.h>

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
inline ProjectDeltaBatch commit(ProjectMirror& mirror, const std::string& changes) {
  ProjectDeltaBatch batch =
      batch_of(changes, mirror.revision(), "tx-" + std::to_string(mirror.revision()));
  const MirrorApplyReply reply = mirror.apply_batch(batch);
  EXPECT_TRUE(std::holds_alternative<MirrorApplied>(reply))
      << serialize_mirror_apply_reply(reply) << "\n"
      << changes;
  return batch;
}

inline std::size_t track_index(const ProjectMirror& mirror, std::string_view id) {
  const auto& tracks = mirror.project()->model.tracks;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (project::track_id(tracks[i]) == id) return i;
  }
  ADD_FAILURE() << "no track " << id;
  return 0;
}

// A "trackChanged" of track `id` as the mirror holds it, edited by `edit` (called with the
// track of its own kind), naming `fields` as changed. Both indices are the track's place, as
// the page sends them.
template <typename Edit>
std::string track_edit(const ProjectMirror& mirror, std::string_view id, std::string_view fields,
                       Edit edit) {
  const std::size_t index = track_index(mirror, id);
  const project::Track& before = mirror.project()->model.tracks[index];
  project::Track after = before;
  std::visit(edit, after);
  const std::string place = std::to_string(index);
  return track_change(id, daw::json::to_compact(before), daw::json::to_compact(after), place, place,
                      fields);
}

inline std::string track_fields(const ProjectMirror& mirror, std::string_view id,
                                std::string_view fields) {
  return track_edit(mirror, id, fields, [](auto&) {});
}

// A "projectFieldChanged" of a list or required field from what the mirror holds to `after`.
template <ProjectField F>
std::string field_edit(const ProjectMirror& mirror, std::string_view after) {
  return field_change(project_field_row(F).tag,
                      given(daw::json::to_compact(project_field<F>(mirror.project().get()))),
                      given(after));
}

}  // namespace korvanel::mirror::testing
