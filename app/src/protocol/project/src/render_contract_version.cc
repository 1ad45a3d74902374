#include "korvanel/project/render_contract_version.h"

#include <algorithm>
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

constexpr std::string_view kVersionKey = "renderContractVersion";
constexpr std::array<std::string_view, 4> kRenderKeys = {"code", "renderedNotes", "renderedCcLanes",
                                                         "renderSnapshot"};

// Positions in the array forms of the records on the way down to a clip.
constexpr std::size_t kArrangementClipsByTrack = 3;
constexpr std::size_t kEntryMidiClips = 1;
constexpr std::size_t kClipVersion = 8;
constexpr std::array<std::size_t, 4> kClipRenderFields = {5, 6, 7, 10};

// A rebuilt value, or none when the original stands unchanged.
using Edit = std::optional<Value>;

bool is_kept_version(const Value& version) {
  return version.kind() == Kind::unsigned_integer && version.as_unsigned() <= UINT8_MAX &&
         is_supported_render_contract_version(static_cast<std::uint8_t>(version.as_unsigned()));
}

Value version_one(const Value& replaced) {
  return Value::unsigned_integer(1, replaced.position());
}

class Repair {
 public:
  explicit Repair(Arena& arena) : arena_(arena) {}

  std::size_t changed_clips() const { return changed_clips_; }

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

  Edit clip(const Value& value) {
    Edit repaired = value.is_object()  ? clip_object(value)
                    : value.is_array() ? clip_array(value)
                                       : std::nullopt;
    if (repaired) ++changed_clips_;
    return repaired;
  }

  // A version given twice is left for the reader to refuse.
  Edit clip_object(const Value& clip) {
    const std::span<const Member> members = clip.members();
    const Member* version = nullptr;
    std::size_t versions = 0;
    bool rendered = false;
    for (const Member& member : members) {
      if (member.key == kVersionKey) {
        version = &member;
        ++versions;
      }
      for (std::string_view key : kRenderKeys) {
        if (member.key == key && !member.value.is_null()) rendered = true;
      }
    }
    if (versions != 1 || is_kept_version(version->value)) return std::nullopt;
    const auto at = static_cast<std::size_t>(version - members.data());
    Member* out = arena_.copy(members.data(), members.size());
    std::size_t count = members.size();
    if (rendered) {
      out[at].value = version_one(version->value);
    } else {
      std::copy(out + at + 1, out + count, out + at);
      --count;
    }
    return Value::object(out, static_cast<std::uint32_t>(count), clip.position());
  }

  // In the array form a null version already means none, so it stays null without render
  // fields; a version that is removed becomes null, keeping the positions after it.
  Edit clip_array(const Value& clip) {
    const std::span<const Value> items = clip.items();
    if (items.size() <= kClipVersion || is_kept_version(items[kClipVersion])) return std::nullopt;
    bool rendered = false;
    for (std::size_t index : kClipRenderFields) {
      if (index < items.size() && !items[index].is_null()) rendered = true;
    }
    const Value& version = items[kClipVersion];
    if (!rendered && version.is_null()) return std::nullopt;
    return with_item(clip, kClipVersion,
                     rendered ? version_one(version) : Value::null(version.position()));
  }

  // The field of a record given as an object (every member with the key) or as an array
  // (the element at `position`, when the array reaches it).
  template <typename F>
  Edit map_field(const Value& record, std::string_view key, std::size_t position, F&& edit) {
    if (record.is_object()) {
      return map_members(record, [&](const Member& member) -> Edit {
        if (member.key != key) return std::nullopt;
        return edit(member.value);
      });
    }
    if (!record.is_array() || position >= record.size()) return std::nullopt;
    Edit changed = edit(record.items()[position]);
    if (!changed) return std::nullopt;
    return with_item(record, position, *changed);
  }

  // A copy of `array` with the element at `index` (which it has) replaced.
  Value with_item(const Value& array, std::size_t index, const Value& item) {
    const std::span<const Value> items = array.items();
    auto* out = static_cast<Value*>(arena_.allocate(sizeof(Value) * items.size(), alignof(Value)));
    std::uninitialized_copy(items.begin(), items.end(), out);
    out[index] = item;
    return Value::array(out, static_cast<std::uint32_t>(items.size()), array.position());
  }

  template <typename F>
  Edit map_items(const Value& array, F&& edit) {
    if (!array.is_array()) return std::nullopt;
    const Value* out = copy_on_change(array.items(), edit);
    if (out == nullptr) return std::nullopt;
    return Value::array(out, static_cast<std::uint32_t>(array.size()), array.position());
  }

  template <typename F>
  Edit map_members(const Value& object, F&& edit) {
    const Member* out = copy_on_change(object.members(), edit);
    if (out == nullptr) return std::nullopt;
    return Value::object(out, static_cast<std::uint32_t>(object.size()), object.position());
  }

  // The elements are copied once, at the first one `edit` changes; the others are shared.
  // Null when nothing changed.
  template <typename T, typename F>
  const T* copy_on_change(std::span<const T> elements, F& edit) {
    T* out = nullptr;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Edit changed = edit(elements[i]);
      if (!changed) continue;
      if (out == nullptr) out = arena_.copy(elements.data(), elements.size());
      value_of(out[i]) = *changed;
    }
    return out;
  }

  static Value& value_of(Value& item) { return item; }
  static Value& value_of(Member& member) { return member.value; }

  Arena& arena_;
  std::size_t changed_clips_ = 0;
};

}  // namespace

std::size_t repair_render_contract_versions(daw::json::Document& document) {
  Repair repair(document.arena());
  if (Edit root = repair.root(document.root())) document.set_root(*root);
  return repair.changed_clips();
}

}  // namespace korvanel::project
