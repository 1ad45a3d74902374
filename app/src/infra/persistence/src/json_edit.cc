#include "korvanel/persistence/json_edit.h"

#include <algorithm>
#include <memory>

#include <cstdint>
#include <limits>

#include "daw/core/fatal.h"
#include "daw/core/json/arena.h"

namespace korvanel::persistence {

using daw::json::Member;
using daw::json::Value;

namespace {

// Containers come from a parsed document of at most 128 MiB, so their sizes fit.
std::uint32_t count_of(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) daw::fatal("JSON container too large");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

Value JsonEdit::string(std::string_view text) {
  return Value::string(arena_.copy_text(text.data(), text.size()), count_of(text.size()));
}

std::string_view JsonEdit::key(std::string_view text) {
  return {arena_.copy_text(text.data(), text.size()), text.size()};
}

Value JsonEdit::object(std::span<const Member> members) {
  return Value::object(arena_.copy(members.data(), members.size()), count_of(members.size()));
}

Value JsonEdit::array(std::span<const Value> items) {
  return Value::array(arena_.copy(items.data(), items.size()), count_of(items.size()));
}

Value JsonEdit::with_member(const Value& object, std::string_view key, const Value& value) {
  const std::span<const Member> members = object.members();
  auto last = std::find_if(members.rbegin(), members.rend(),
                           [&](const Member& member) { return member.key == key; });
  const std::size_t count = members.size() + (last == members.rend() ? 1 : 0);
  auto* out = static_cast<Member*>(arena_.allocate(sizeof(Member) * count, alignof(Member)));
  std::uninitialized_copy(members.begin(), members.end(), out);
  if (last == members.rend()) {
    new (out + members.size()) Member{key, value};
  } else {
    out[static_cast<std::size_t>(members.rend() - last) - 1].value = value;
  }
  return Value::object(out, count_of(count), object.position());
}

Value JsonEdit::without_member(const Value& object, std::string_view key, const Value** removed) {
  const std::span<const Member> members = object.members();
  const auto kept = static_cast<std::size_t>(std::count_if(
      members.begin(), members.end(), [&](const Member& member) { return member.key != key; }));
  if (removed != nullptr) *removed = object.find(key);
  if (kept == members.size()) return object;
  auto* out = static_cast<Member*>(arena_.allocate(sizeof(Member) * std::max<std::size_t>(kept, 1),
                                                   alignof(Member)));
  std::size_t next = 0;
  for (const Member& member : members) {
    if (member.key != key) new (out + next++) Member(member);
  }
  return Value::object(out, count_of(kept), object.position());
}

Value JsonEdit::with_item(const Value& array, std::size_t index, const Value& item) {
  const std::span<const Value> items = array.items();
  Value* out = arena_.copy(items.data(), items.size());
  out[index] = item;
  return Value::array(out, count_of(items.size()), array.position());
}

}  // namespace korvanel::persistence
