#pragma once

// Which mixer nodes belong to which clip sources and track inputs. Every operation takes the
// registry's lock for its own duration only; a poisoned lock reads as an empty registry and
// changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/core/text_hash.h"

namespace korvanel::runtime {

class SourceRegistry {
 public:
  struct Tables {
    daw::TextMap<std::pair<std::string, std::uint64_t>> sources;  // key → (track id, node)
    daw::TextMap<std::unordered_set<std::uint64_t>> track_nodes;  // track id → nodes
    daw::TextMap<std::uint64_t> track_inputs;                     // track id → input node
    daw::TextSet known_tracks;
  };

  SourceRegistry() : tables_("source registry") {}

  std::optional<std::uint64_t> get(std::string_view source_key);
  // Replaces the key's entry (its old node leaves its track's set).
  void insert(std::string source_key, std::string track_id, std::uint64_t node);
  std::optional<std::pair<std::string, std::uint64_t>> remove_source(std::string_view source_key);
  void update_track_input(std::string track_id, std::uint64_t node);
  // The track joins the registered tracks, whose strips the engine addresses by the track id.
  void register_track(std::string track_id);
  void remove_track_input(std::string_view track_id);
  // The track's mixer input node when the track is known.
  std::optional<std::uint64_t> resolve_track_node_id(std::string_view track_id);
  // The nodes recorded for the track (its clip sources and input), in the set's order; empty
  // for a track without an entry and behind a poisoned lock.
  std::vector<std::uint64_t> track_node_ids(std::string_view track_id);
  // The teardown of a track's runtime forgets the track.
  void forget_track(std::string_view track_id);

  // The known track ids, sorted byte-wise; "source registry poisoned" when poisoned.
  daw::Result<std::vector<std::string>> known_track_ids();
  // An engine restart or a project load's reset: every table emptied, the known tracks
  // replaced by `known`; a poisoned lock is taken over (everything it guarded goes).
  void reset_keeping_tracks(std::vector<std::string> known);

  // A copy of the tables, for checks.
  std::optional<Tables> snapshot();

 private:
  daw::PoisonMutex<Tables> tables_;
};

}  // namespace korvanel::runtime
