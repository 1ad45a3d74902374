#pragma once

// VST3 preset files (".vstpreset"): a plug-in's class id with its component state and, when
// there is one, its controller state. Pure functions over byte buffers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"

namespace korvanel::dawproject {

struct Vst3PresetFile {
  std::string class_id;  // 32 hexadecimal digits, in the case they were stored in
  std::vector<unsigned char> component_state;
  std::optional<std::vector<unsigned char>> controller_state;

  bool operator==(const Vst3PresetFile&) const = default;
};

// "{0123abcd-...}" and friends -> the 32 upper-case digits, in text order.
daw::Result<std::string> vst3_class_id_hex(std::string_view class_id);

// The file: header, component state, controller state, then the chunk list ("Comp", "Cont").
daw::Result<std::vector<unsigned char>> write_vst3_preset(
    std::string_view class_id, std::span<const unsigned char> component_state,
    std::optional<std::span<const unsigned char>> controller_state);

daw::Result<Vst3PresetFile> read_vst3_preset(std::span<const unsigned char> bytes);

}  // namespace korvanel::dawproject
