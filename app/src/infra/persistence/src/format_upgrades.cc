#include "korvanel/persistence/format_upgrades.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daw/core/diagnostic_text.h"
#include "daw/core/log.h"
#include "korvanel/persistence/json_edit.h"
#include "korvanel/project/ara_document_archive.h"

namespace korvanel::persistence {

using daw::json::Member;
using daw::json::Value;
using protocol::LegacyViewState;
using protocol::ProjectLoadDiagnostic;
using protocol::ProjectLoadDiagnosticCode;
using protocol::ProjectLoadDiagnosticScope;
using protocol::TrackView;

namespace {

constexpr std::string_view kLogPrefix = "[project] ";

// The items of an array member, or nothing for any other kind.
std::span<const Value> items_of(const Value* value) {
  if (value == nullptr || !value->is_array()) return {};
  return value->items();
}

bool is_true(const Value* value) {
  return value != nullptr && value->is_bool() && value->as_bool();
}

void collect_collapsed(const Value& root, std::string_view key, std::vector<std::string>& ids) {
  for (const Value& item : items_of(member_of(root, key))) {
    const Value* id = member_of(item, "id");
    if (!is_true(member_of(item, "collapsed")) || !is_non_empty_string(id)) continue;
    if (std::find(ids.begin(), ids.end(), id->as_string()) == ids.end()) {
      ids.emplace_back(id->as_string());
    }
  }
}

// `existing` takes the clips moved out of an older place. A list already there keeps all of
// its clips; moved clips are appended after them unless the list holds a clip of the same
// id, and the skipped ones are logged. A place that holds no list simply takes the moved one.
Value merge_moved_clips(JsonEdit& edit, const Value* existing, const Value& moved,
                        std::string_view track_id) {
  if (existing == nullptr || !existing->is_array() || existing->size() == 0) return moved;
  std::unordered_set<std::string_view> ids;
  for (const Value& clip : existing->items()) {
    if (const Value* id = member_of(clip, "id"); is_json_string(id)) ids.insert(id->as_string());
  }
  std::vector<Value> merged(existing->items().begin(), existing->items().end());
  std::size_t skipped = 0;
  for (const Value& clip : moved.items()) {
    const Value* id = member_of(clip, "id");
    if (is_json_string(id) && ids.contains(id->as_string())) {
      ++skipped;
    } else {
      merged.push_back(clip);
    }
  }
  if (skipped != 0) {
    daw::log_line(kLogPrefix, "track " + daw::quote_diagnostic_text(track_id) + ": " +
                                  std::to_string(skipped) +
                                  " moved clips skipped as duplicates of clips already there");
  }
  return edit.array(merged);
}

// A copy of the root's array member `key` with each item passed through `change`; the root
// is left as it is when no item changed.
template <typename F>
void edit_root_items(daw::json::Document& document, std::string_view key, F&& change) {
  const Value& root = document.root();
  const Value* list = member_of(root, key);
  if (list == nullptr || !list->is_array()) return;
  JsonEdit edit(document);
  std::vector<Value> items;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::optional<Value> changed = change(edit, list->items()[i]);
    if (!changed) continue;
    if (items.empty()) items.assign(list->items().begin(), list->items().end());
    items[i] = *changed;
  }
  if (items.empty()) return;
  document.set_root(edit.with_member(root, key, edit.array(items)));
}

struct MovedClips {
  std::string_view track_id;
  Value clips;
  bool audio = false;
};

bool has_main_arrangement(std::span<const Value> arrangements) {
  return std::any_of(arrangements.begin(), arrangements.end(), [](const Value& arrangement) {
    const Value* kind = member_of(arrangement, "kind");
    return is_json_string(kind) && kind->as_string() == "main";
  });
}

}  // namespace

std::uint64_t document_format_version(const Value& root) {
  const Value* version = member_of(root, "formatVersion");
  return is_json_unsigned(version) ? version->as_unsigned() : 1;
}

std::optional<LegacyViewState> read_legacy_view_state(const Value& root) {
  LegacyViewState state;
  collect_collapsed(root, "trackGroups", state.collapsed_track_group_ids);
  collect_collapsed(root, "folderBuses", state.collapsed_folder_bus_ids);
  for (const Value& track : items_of(member_of(root, "tracks"))) {
    if (!track.is_object()) continue;
    TrackView view;
    if (is_true(track.find("foldMode"))) view.fold_mode = true;
    if (is_true(track.find("showLabels"))) view.show_labels = true;
    const Value* pitch = track.find("scoreRollBasePitch");
    if (is_json_unsigned(pitch) && pitch->as_unsigned() < 128 && pitch->as_unsigned() != 60) {
      view.score_roll_base_pitch = static_cast<std::uint8_t>(pitch->as_unsigned());
    }
    const Value* id = track.find("id");
    if (view == TrackView{} || !is_non_empty_string(id)) continue;
    state.track_views.insert_or_assign(std::string(id->as_string()), view);
  }
  if (state == LegacyViewState{}) return std::nullopt;
  return state;
}

void upgrade_track_kinds_and_clip_lists(daw::json::Document& document) {
  edit_root_items(document, "tracks", [](JsonEdit& edit, const Value& track) -> std::optional<Value> {
    if (!track.is_object() || track.find("trackKind") != nullptr) return std::nullopt;
    return edit.with_member(track, "trackKind", Value::string("midi", 4));
  });
  edit_root_items(document, "arrangements",
                  [](JsonEdit& edit, const Value& arrangement) -> std::optional<Value> {
    const Value* entries = member_of(arrangement, "clipsByTrack");
    if (entries == nullptr || !entries->is_array()) return std::nullopt;
    std::vector<Value> items(entries->items().begin(), entries->items().end());
    bool changed = false;
    for (Value& entry : items) {
      if (!entry.is_object() || entry.find("clips") == nullptr) continue;
      const Value* clips = nullptr;
      Value renamed = edit.without_member(entry, "clips", &clips);
      const Value* midi_clips = renamed.find("midiClips");
      if (midi_clips == nullptr) {
        entry = edit.with_member(renamed, "midiClips", *clips);
      } else if (clips->is_array() && clips->size() != 0) {
        const Value* track_id = renamed.find("trackId");
        entry = edit.with_member(
            renamed, "midiClips",
            merge_moved_clips(edit, midi_clips, *clips,
                              is_json_string(track_id) ? track_id->as_string() : "<unknown>"));
      } else {
        entry = renamed;
      }
      changed = true;
    }
    if (!changed) return std::nullopt;
    return edit.with_member(arrangement, "clipsByTrack", edit.array(items));
  });
}

void move_track_clips_into_arrangement(daw::json::Document& document) {
  std::vector<std::string_view> track_ids;
  std::vector<MovedClips> moved;
  for (const Value& track : items_of(member_of(document.root(), "tracks"))) {
    const Value* id = member_of(track, "id");
    if (is_json_string(id)) track_ids.push_back(id->as_string());
  }
  edit_root_items(document, "tracks", [&](JsonEdit& edit, const Value& track) -> std::optional<Value> {
    if (!track.is_object() || track.find("clips") == nullptr) return std::nullopt;
    const Value* clips = nullptr;
    Value without = edit.without_member(track, "clips", &clips);
    const Value* id = track.find("id");
    if (is_json_string(id) && clips->is_array() && clips->size() != 0) {
      const Value* kind = track.find("trackKind");
      moved.push_back({id->as_string(), *clips, is_json_string(kind) && kind->as_string() == "audio"});
    }
    return without;
  });
  if (moved.empty()) return;

  JsonEdit edit(document);
  Value root = document.root();
  const Value* active_value = root.find("activeArrangementId");
  const std::optional<std::string_view> active =
      is_non_empty_string(active_value) ? std::optional(active_value->as_string()) : std::nullopt;
  const Value* arrangements_value = root.find("arrangements");
  std::vector<Value> arrangements(items_of(arrangements_value).begin(),
                                  items_of(arrangements_value).end());
  std::vector<std::string_view> ids;
  for (const Value& arrangement : arrangements) {
    if (const Value* id = member_of(arrangement, "id"); is_json_string(id)) {
      ids.push_back(id->as_string());
    }
  }

  std::string_view target;
  if (ids.empty()) {
    target = active.value_or("arr-main");
    std::vector<Value> entries;
    for (std::string_view track_id : track_ids) {
      const Member member{"trackId", edit.string(track_id)};
      entries.push_back(edit.object({&member, 1}));
    }
    const Value target_id = edit.string(target);
    const Member members[] = {{"id", target_id},
                              {"name", Value::string("Main", 4)},
                              {"kind", Value::string("main", 4)},
                              {"clipsByTrack", edit.array(entries)}};
    arrangements.assign(1, edit.object(members));
    root = edit.with_member(root, "activeArrangementId", target_id);
  } else if (!active) {
    target = ids.front();
    root = edit.with_member(root, "activeArrangementId", edit.string(target));
  } else if (std::find(ids.begin(), ids.end(), *active) != ids.end()) {
    target = *active;
  } else {
    target = *active;
    const std::string_view kind = has_main_arrangement(arrangements) ? "scratch" : "main";
    const Member members[] = {{"id", edit.string(target)},
                              {"name", Value::string("Main", 4)},
                              {"kind", edit.string(kind)},
                              {"clipsByTrack", Value::array(nullptr, 0)}};
    arrangements.push_back(edit.object(members));
  }

  auto found = std::find_if(arrangements.begin(), arrangements.end(), [&](const Value& arrangement) {
    const Value* id = member_of(arrangement, "id");
    return is_json_string(id) && id->as_string() == target;
  });
  Value& arrangement = *found;  // the target is always among them
  std::vector<Value> entries(items_of(arrangement.find("clipsByTrack")).begin(),
                             items_of(arrangement.find("clipsByTrack")).end());
  for (const MovedClips& clips : moved) {
    const std::string_view key = clips.audio ? "audioClips" : "midiClips";
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Value& candidate) {
      const Value* track_id = member_of(candidate, "trackId");
      return is_json_string(track_id) && track_id->as_string() == clips.track_id;
    });
    if (entry == entries.end()) {
      const Member member{"trackId", edit.string(clips.track_id)};
      entries.push_back(edit.object({&member, 1}));
      entry = entries.end() - 1;
    }
    *entry = edit.with_member(*entry, key,
                              merge_moved_clips(edit, entry->find(key), clips.clips, clips.track_id));
  }
  arrangement = edit.with_member(arrangement, "clipsByTrack", edit.array(entries));
  document.set_root(edit.with_member(root, "arrangements", edit.array(arrangements)));
}

std::vector<ProjectLoadDiagnostic> ara_archive_shape_warnings(const Value& root) {
  std::vector<ProjectLoadDiagnostic> warnings;
  for (const Value& binding : items_of(member_of(root, "araExtensionBindings"))) {
    if (!binding.is_object()) continue;
    const Value* schema = binding.find("schemaVersion");
    if (is_json_unsigned(schema) && schema->as_unsigned() != 1) continue;
    const Value* archive = binding.find("documentArchive");
    if (archive == nullptr || archive->is_null() || project::is_ara_archive_v1_json(*archive)) {
      continue;
    }
    const Value* id = binding.find("id");
    warnings.push_back(
        {ProjectLoadDiagnosticCode::invalid_ara_archive, ProjectLoadDiagnosticScope::project,
         is_json_string(id) ? std::optional<std::string>(id->as_string()) : std::nullopt,
         std::nullopt,
         "ARA document archive has an invalid v1 structure; it was preserved opaquely and "
         "runtime restore will be skipped"});
  }
  return warnings;
}

}  // namespace korvanel::persistence
