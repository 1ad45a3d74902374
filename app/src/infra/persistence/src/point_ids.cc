#include "korvanel/persistence/point_ids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>

#include "daw/core/sha256.h"
#include "daw/core/uuid.h"

namespace korvanel::persistence {

namespace {

constexpr std::string_view kPointIdDomain = "korvanel.point-id/v19";
// Lists up to this length look ids up by scanning; longer ones through a hash set.
constexpr std::size_t kScannedListLength = 16;

using IdSet = std::unordered_set<std::string_view>;

template <typename Number>
void append_decimal(std::string& out, Number value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The ids held by the points before the current one: a point's id is final once the walk has
// passed it, so the views into the list stay valid (the list itself never grows).
template <typename Point>
class EarlierIds {
 public:
  EarlierIds(std::span<const Point> points, IdSet& set)
      : points_(points), set_(set), hashed_(points.size() > kScannedListLength) {
    if (hashed_) {
      set_.clear();
      set_.reserve(points.size());
    }
  }

  bool contains(std::size_t position, std::string_view id) const {
    if (hashed_) return set_.contains(id);
    for (std::size_t i = 0; i < position; ++i) {
      if (points_[i].id == id) return true;
    }
    return false;
  }

  // Called once the point at `position` has its final id.
  void add(std::size_t position) {
    if (hashed_) set_.insert(points_[position].id);
  }

 private:
  std::span<const Point> points_;
  IdSet& set_;
  bool hashed_;
};

template <typename Point>
bool needs_new_ids(std::span<const Point> points, IdSet& set) {
  EarlierIds<Point> earlier(points, set);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string& id = points[i].id;
    if (id.empty() || earlier.contains(i, id)) return true;
    earlier.add(i);
  }
  return false;
}

template <typename Point>
void assign_unique_ids(std::span<Point> points, std::string_view owner, IdSet& set) {
  EarlierIds<Point> earlier(std::span<const Point>(points), set);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::string& id = points[i].id;
    if (id.empty() || earlier.contains(i, id)) {
      for (std::uint32_t attempt = 0;; ++attempt) {
        std::string candidate = stable_point_id(owner, i, attempt);
        if (!earlier.contains(i, candidate)) {
          id = std::move(candidate);
          break;
        }
      }
    }
    earlier.add(i);
  }
}

bool entry_needs_new_ids(const project::ArrangementClipsForTrack& entry, IdSet& set) {
  for (const project::AudioClip& clip : entry.audio_clips) {
    if (clip.gain_envelope &&
        needs_new_ids(std::span<const project::AudioClipGainPoint>(*clip.gain_envelope), set)) {
      return true;
    }
  }
  for (const project::AutomationClip& clip : entry.automation_clips) {
    if (needs_new_ids(std::span<const project::AutomationPoint>(clip.points), set)) return true;
  }
  return false;
}

void assign_entry_ids(project::ArrangementClipsForTrack& entry, IdSet& set) {
  for (project::AudioClip& clip : entry.audio_clips) {
    if (clip.gain_envelope) {
      assign_unique_ids(std::span<project::AudioClipGainPoint>(*clip.gain_envelope), clip.id, set);
    }
  }
  for (project::AutomationClip& clip : entry.automation_clips) {
    assign_unique_ids(std::span<project::AutomationPoint>(clip.points), clip.id, set);
  }
}

}  // namespace

std::string stable_point_id(std::string_view owner, std::uint64_t position, std::uint32_t attempt) {
  std::string bytes;
  bytes.reserve(kPointIdDomain.size() + owner.size() + 3 + 20 + 10);
  bytes += kPointIdDomain;
  bytes += '\0';
  bytes += owner;
  bytes += '\0';
  append_decimal(bytes, position);
  bytes += '\0';
  append_decimal(bytes, attempt);

  const daw::Sha256Digest digest = daw::sha256(bytes);
  std::array<std::uint8_t, 16> head{};
  std::copy_n(digest.begin(), head.size(), head.begin());
  return daw::uuid_text(head);
}

void normalize_tempo_and_meter_points(project::Project& project) {
  IdSet set;
  project::ProjectModel& model = project.model;
  for (project::Arrangement& arrangement : model.arrangements) {
    for (auto& entry : arrangement.clips_by_track) {
      // Entries whose ids are already unique stay shared with the other documents.
      if (entry_needs_new_ids(*entry, set)) assign_entry_ids(entry.mutate(), set);
    }
  }
  assign_unique_ids(std::span<project::TempoPoint>(model.tempo_map), "tempoMap", set);
  assign_unique_ids(std::span<project::TimeSignaturePoint>(model.time_signature_map),
                    "timeSignatureMap", set);
}

}  // namespace korvanel::persistence
