#pragma once

// The master bus and the return buses. A bus's role says which of the two it is and gives a
// return bus its slot among the mixer's return buses; the slot is any 8-bit value here, the
// mixer decides what it does with one past its last slot.
//
// JSON: {"id", "name", "color", "role", "gainDb", "pan", "mute", "solo", "effects", "sends"};
// the role is {"kind": "master"} or {"kind": "return", "returnIndex": n}, the tag anywhere
// on reading (also its index in buffered documents) and first on writing. Nothing ties the
// id to the role or checks that ids and slots are unique.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "korvanel/project/send_amount.h"
#include "korvanel/project/track_plugin.h"

namespace korvanel::project {

struct BusRoleMaster {
  bool operator==(const BusRoleMaster&) const = default;
};

// Other keys of a master role (a stray "returnIndex" too) are passed over.
constexpr auto json_record(BusRoleMaster*) {
  return daw::json::record<BusRoleMaster>("variant BusRole::Master");
}

struct BusRoleReturn {
  std::uint8_t return_index = 0;
  bool operator==(const BusRoleReturn&) const = default;
};

constexpr auto json_record(BusRoleReturn*) {
  using daw::json::field;
  return daw::json::record<BusRoleReturn>(
      "variant BusRole::Return",
      field("returnIndex", &BusRoleReturn::return_index).alias("return_index").or_default());
}

using BusRole = std::variant<BusRoleMaster, BusRoleReturn>;

constexpr auto json_tagged(BusRole*) {
  return daw::json::tagged<BusRole>("BusRole", "kind", {"master", "return"});
}

struct BusTrack {
  std::string id;
  std::string name;
  std::string color;
  BusRole role;
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
  std::vector<TrackPlugin> effects;
  std::vector<SendAmount> sends;
  bool operator==(const BusTrack&) const = default;
};

constexpr auto json_record(BusTrack*) {
  using daw::json::field;
  return daw::json::record<BusTrack>(
      "BusTrack", field("id", &BusTrack::id), field("name", &BusTrack::name),
      field("color", &BusTrack::color), field("role", &BusTrack::role),
      field("gainDb", &BusTrack::gain_db).or_default(), field("pan", &BusTrack::pan).or_default(),
      field("mute", &BusTrack::mute).or_default(), field("solo", &BusTrack::solo).or_default(),
      field("effects", &BusTrack::effects).or_default().skip_if_empty(),
      field("sends", &BusTrack::sends).or_default().skip_if_empty());
}

}  // namespace korvanel::project
