/*
 * Repairs the renderContractVersion of MIDI clips in a parsed document in place, allocating new
 * values in the document's arena. Repair walks root → arrangements → clipsByTrack → midiClips →
 * clip, and the older root → tracks → clips. Each record may be in object or array form. Every
 * step returns an Edit that is nullopt when nothing below it changed, so only containers on the
 * path to a changed clip are copied and untouched subtrees stay shared. A clip whose version is
 * not 1 or 2 gets version 1 when it holds render data; otherwise the version is dropped in object
 * form or nulled in array form. The count of changed clips is returned.
 */
#include "korvanel/project/render_contract_version.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "daw/core/json/arena.h"

namespace korvanel::project {
namespace {

using daw::json::Arena;
using daw::json::Kind;
using daw::json::Member;
using daw::json::Value;

// Any non-null member with one of these keys marks an object-form clip as rendered.
constexpr std::string_view kVersionKey = "renderContractVersion";
constexpr std::array<std::string_view, 4> kRenderKeys = {"code", "renderedNotes", "renderedCcLanes",
                                                         "renderSnapshot"};

// Positions in the array forms of the records on the way down to a clip.
constexpr std::size_t kArrangementClipsByTrack = 3;
// The array-form clip's version slot and the slots checked for non-null render data.
constexpr std::size_t kEntryMidiClips = 1;
constexpr std::size_t kClipVersion = 8;
constexpr std::array<std::size_t, 4> kClipRenderFields = {5, 6, 7, 10};

// A rebuilt value, or none when the original stands unchanged.
using Edit = std::optional<Value>;

// Only an unsigned integer 1 or 2 stands. A float 2.0, the string "1", or 3 all get repaired.
bool is_kept_version(const Value& version) {
  return version.kind() == Kind::unsigned_integer &&
         (version.as_unsigned() == 1 || version.as_unsigned() == 2);
}

// Keeps the replaced value's source position.
Value version_one(const Value& replaced) {
  return Value::unsigned_integer(1, replaced.position());
}

class Repair {
 public:
  explicit Repair(Arena& arena) : arena_(arena) {}

  std::size_t changed_clips() const { return changed_clips_; }

  // A non-object root is left alone; only the two keys below are walked.
  Edit root(const Value& root) {
    if (!root.is_object()) return std::nullopt;
    return map_members(root, [&](const Member& member) -> Edit {
      if (member.key == "arrangements") {
        return map_items(member.value, [&](const Value& v) { return arrangement(v); });
      }
      if (member.key == "tracks") {
        return map_items(member.value, [&](const Value& v) { return legacy_track(v); });
      }
      return std::nullopt;
    });
  }

 private:
  Edit arrangement(const Value& value) {
    return map_field(value, "clipsByTrack", kArrangementClipsByTrack, [&](const Value& list) {
      return map_items(list, [&](const Value& v) { return clips_for_track(v); });
    });
  }

  Edit clips_for_track(const Value& value) {
    return map_field(value, "midiClips", kEntryMidiClips, [&](const Value& list) {
      return map_items(list, [&](const Value& v) { return clip(v); });
    });
  }

  // Older documents kept a track's clips on the track; that key never had an array position.
  Edit legacy_track(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    return map_members(value, [&](const Member& member) -> Edit {
      if (member.key != "clips") return std::nullopt;
      return map_items(member.value, [&](const Value& v) { return clip(v); });
    });
  }

  // Scalars and other non-record values are not clips and stay unchanged.
  Edit clip(const Value& value) {
    Edit repaired = value.is_object()  ? clip_object(value)
                    : value.is_array() ? clip_array(value)
                                       : std::nullopt;
    if (repaired) ++changed_clips_;
    return repaired;
  }

  // The first pass decides whether any version member needs repair and whether the clip is
  // rendered. The second pass copies the members into fresh arena storage sized for all of them.
  // Example: {"renderContractVersion":5,"code":"x"} gets version 1, while
  // {"renderContractVersion":5} loses the member and the count drops by one.
  Edit clip_object(const Value& clip) {
    bool repair_needed = false;
    bool rendered = false;
    for (const Member& member : clip.members()) {
      if (member.key == kVersionKey && !is_kept_version(member.value)) repair_needed = true;
      for (std::string_view key : kRenderKeys) {
        if (member.key == key && !member.value.is_null()) rendered = true;
      }
    }
    if (!repair_needed) return std::nullopt;
    const std::span<const Member> members = clip.members();
    Member* out = allocate<Member>(members.size());
    std::uint32_t count = 0;
    for (const Member& member : members) {
      if (member.key != kVersionKey || is_kept_version(member.value)) {
        std::construct_at(out + count++, member);
      } else if (rendered) {
        std::construct_at(out + count++, Member{member.key, version_one(member.value)});
      }
    }
    return Value::object(out, count, clip.position());
  }

  // In the array form a null version already means none, so it stays null without render
  // fields; a version that is removed becomes null, keeping the positions after it.
  Edit clip_array(const Value& clip) {
    const std::span<const Value> items = clip.items();
    // An array too short to reach the version slot has no version to repair.
    if (items.size() <= kClipVersion || is_kept_version(items[kClipVersion])) return std::nullopt;
    bool rendered = false;
    for (std::size_t index : kClipRenderFields) {
      if (index < items.size() && !items[index].is_null()) rendered = true;
    }
    const Value& version = items[kClipVersion];
    // A null version with no render data is already none, so nothing changes.
    if (!rendered && version.is_null()) return std::nullopt;
    Value* out = arena_.copy(items.data(), items.size());
    out[kClipVersion] = rendered ? version_one(version) : Value::null(version.position());
    return Value::array(out, static_cast<std::uint32_t>(items.size()), clip.position());
  }

  // The field of a record given as an object (every member with the key) or as an array
  // (the element at `position`, when the array reaches it).
  template <typename F>
  Edit map_field(const Value& record, std::string_view key, std::size_t position, F&& edit) {
    // In object form every member with the key is edited, repeats included.
    if (record.is_object()) {
      return map_members(record, [&](const Member& member) -> Edit {
        if (member.key != key) return std::nullopt;
        return edit(member.value);
      });
    }
    // An array that stops before `position` has no such field.
    if (!record.is_array() || position >= record.size()) return std::nullopt;
    const std::span<const Value> items = record.items();
    Edit changed = edit(items[position]);
    if (!changed) return std::nullopt;
    Value* out = arena_.copy(items.data(), items.size());
    out[position] = *changed;
    return Value::array(out, static_cast<std::uint32_t>(items.size()), record.position());
  }

  // The container is copied once, at its first changed element; the others are shared.
  template <typename F>
  Edit map_items(const Value& array, F&& edit) {
    // A missing or non-array list is not an error; it simply changes nothing.
    if (!array.is_array()) return std::nullopt;
    const std::span<const Value> items = array.items();
    Value* out = nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Edit changed = edit(items[i]);
      if (!changed) continue;
      // Copy on first change: later changed elements are written into the same copy.
      if (out == nullptr) out = arena_.copy(items.data(), items.size());
      out[i] = *changed;
    }
    if (out == nullptr) return std::nullopt;
    return Value::array(out, static_cast<std::uint32_t>(items.size()), array.position());
  }

  template <typename F>
  Edit map_members(const Value& object, F&& edit) {
    const std::span<const Member> members = object.members();
    Member* out = nullptr;
    for (std::size_t i = 0; i < members.size(); ++i) {
      Edit changed = edit(members[i]);
      if (!changed) continue;
      if (out == nullptr) out = arena_.copy(members.data(), members.size());
      // Only the value is replaced; keys and member order stay as they were.
      out[i].value = *changed;
    }
    if (out == nullptr) return std::nullopt;
    return Value::object(out, static_cast<std::uint32_t>(members.size()), object.position());
  }

  // Raw arena memory; clip_object builds members in it with construct_at.
  template <typename T>
  T* allocate(std::size_t count) {
    return static_cast<T*>(arena_.allocate(sizeof(T) * count, alignof(T)));
  }

  Arena& arena_;
  std::size_t changed_clips_ = 0;
};

}  // namespace

// The repaired values live in the document's own arena, so they last as long as the document. The
// root is swapped only when something changed.
std::size_t repair_render_contract_versions(daw::json::Document& document) {
  Repair repair(document.arena());
  if (Edit root = repair.root(document.root())) document.set_root(*root);
  return repair.changed_clips();
}

}  // namespace korvanel::project
