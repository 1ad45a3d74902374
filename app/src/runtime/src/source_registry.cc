/*
 * Keeps a set of lock-guarded tables. They map each source key to its track and node, each track
 * to the set of nodes playing into it, each track to its current input node, and they hold the set
 * of known track ids. When a method cannot take the lock it returns empty or does nothing, except
 * known_track_ids, which hands the lock error back, and reset_keeping_tracks, which locks with no
 * failure branch. Inserting a source or replacing a track input keeps the per-track node sets in
 * step. Removing a track's last node erases that track's set.
 */
#include "korvanel/runtime/source_registry.h"

#include <algorithm>

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::runtime {

namespace {

using Tables = SourceRegistry::Tables;

// Takes the node out of the track's set; the set goes when it is left empty.
void drop_track_node(Tables& t, std::string_view track_id, std::uint64_t node) {
  const auto found = t.track_nodes.find(track_id);
  if (found == t.track_nodes.end()) return;
  found->second.erase(node);
  if (found->second.empty()) t.track_nodes.erase(found);
}

// Returns the removed source's track id and node so callers can act on them, or nothing if the key
// is unknown.
std::optional<std::pair<std::string, std::uint64_t>> remove_source_locked(Tables& t,
                                                                          std::string_view key) {
  const auto found = t.sources.find(key);
  if (found == t.sources.end()) return std::nullopt;
  // The entry is moved out before the erase, since erasing destroys the map's copy.
  auto entry = std::move(found->second);
  t.sources.erase(found);
  drop_track_node(t, entry.first, entry.second);
  return entry;
}

}  // namespace

std::optional<std::uint64_t> SourceRegistry::get(std::string_view source_key) {
  auto t = tables_.lock();
  if (!t) return std::nullopt;
  const auto found = (*t)->sources.find(source_key);
  if (found == (*t)->sources.end()) return std::nullopt;
  return found->second.second;
}

void SourceRegistry::insert(std::string source_key, std::string track_id, std::uint64_t node) {
  auto t = tables_.lock();
  if (!t) return;
  Tables& tables = **t;
  (void)remove_source_locked(tables, source_key);
  tables.known_tracks.insert(track_id);
  // operator[] creates the track's node set on first use.
  tables.track_nodes[track_id].insert(node);
  tables.sources.insert_or_assign(std::move(source_key), std::pair(std::move(track_id), node));
}

std::optional<std::pair<std::string, std::uint64_t>> SourceRegistry::remove_source(
    std::string_view source_key) {
  auto t = tables_.lock();
  if (!t) return std::nullopt;
  return remove_source_locked(**t, source_key);
}

void SourceRegistry::update_track_input(std::string track_id, std::uint64_t node) {
  auto t = tables_.lock();
  if (!t) return;
  Tables& tables = **t;
  tables.known_tracks.insert(track_id);
  // try_emplace stores the node only for a track with no input yet; otherwise slot points at the
  // existing entry, whose old node is swapped out below.
  const auto [slot, inserted] = tables.track_inputs.try_emplace(track_id, node);
  if (!inserted) {
    const std::uint64_t old = std::exchange(slot->second, node);
    // The entry stays even when its set becomes empty: the new node joins it next.
    if (old != node && !tables.track_nodes.empty()) {
      if (auto nodes = tables.track_nodes.find(track_id); nodes != tables.track_nodes.end()) {
        nodes->second.erase(old);
      }
    }
  }
  // Runs for both new and replaced inputs, and recreates the set if drop_track_node had erased it.
  tables.track_nodes[std::move(track_id)].insert(node);
}

void SourceRegistry::register_track(std::string track_id) {
  if (auto t = tables_.lock()) (**t).known_tracks.insert(std::move(track_id));
}

void SourceRegistry::remove_track_input(std::string_view track_id) {
  auto t = tables_.lock();
  if (!t) return;
  Tables& tables = **t;
  const auto found = tables.track_inputs.find(track_id);
  if (found == tables.track_inputs.end()) return;
  const std::uint64_t node = found->second;
  tables.track_inputs.erase(found);
  // If this was the track's last node, drop_track_node erases its set. known_tracks is untouched,
  // so the track still resolves.
  drop_track_node(tables, track_id, node);
}

std::optional<std::uint64_t> SourceRegistry::resolve_track_node_id(std::string_view track_id) {
  auto t = tables_.lock();
  // Only a registered track resolves, and the id is computed from the track id by
  // track_input_node_id rather than read from track_inputs.
  if (!t || !(*t)->known_tracks.contains(track_id)) return std::nullopt;
  return daw::audio_graph::track_input_node_id(track_id);
}

std::vector<std::uint64_t> SourceRegistry::track_node_ids(std::string_view track_id) {
  auto t = tables_.lock();
  if (!t) return {};
  const auto found = (*t)->track_nodes.find(track_id);
  if (found == (*t)->track_nodes.end()) return {};
  // Copied out so the caller holds the ids after the lock is released.
  return {found->second.begin(), found->second.end()};
}

void SourceRegistry::forget_track(std::string_view track_id) {
  auto t = tables_.lock();
  if (!t) return;
  // Only known_tracks changes; the track's sources, input and node set stay until removed on their
  // own.
  if (auto found = (*t)->known_tracks.find(track_id); found != (*t)->known_tracks.end()) {
    (*t)->known_tracks.erase(found);
  }
}

daw::Result<std::vector<std::string>> SourceRegistry::known_track_ids() {
  std::vector<std::string> ids;
  {
    auto t = tables_.lock();
    // Unlike the other accessors, a failed lock is reported as an error rather than as an empty
    // result.
    if (!t) return daw::fail(t.error());
    ids.assign((*t)->known_tracks.begin(), (*t)->known_tracks.end());
  }
  // Sorted after the lock scope ends, so the sort holds no lock and the order does not depend on
  // the set's own order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void SourceRegistry::reset_keeping_tracks(std::vector<std::string> known) {
  // Uses lock_ignoring_poison and has no failure branch, so the reset always reaches the tables.
  auto t = tables_.lock_ignoring_poison();
  Tables& tables = *t;
  tables.sources.clear();
  tables.track_nodes.clear();
  tables.track_inputs.clear();
  tables.known_tracks.clear();
  for (std::string& id : known)
    tables.known_tracks.insert(std::move(id));
}

std::optional<SourceRegistry::Tables> SourceRegistry::snapshot() {
  auto t = tables_.lock();
  if (!t) return std::nullopt;
  // Returns a copy of the tables taken under the lock, so the caller can read them without holding
  // it.
  return **t;
}

}  // namespace korvanel::runtime
