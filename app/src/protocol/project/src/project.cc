#include "korvanel/project/project.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace korvanel::project {
namespace {

using ExtrasCodec = daw::json::RecordCodec<KorvanelProjectExtras>;
using ModelCodec = daw::json::RecordCodec<ProjectModel>;

enum class Half : std::uint8_t { extras, model };

struct RootKey {
  Half half;
  std::size_t index;  // the field's position in its half's declaration
};

// Resolved at compile time, so a key that its half does not declare stops the build.
constexpr RootKey root_key(std::string_view key) {
  if (const auto index = ExtrasCodec::field_index(key)) return {Half::extras, *index};
  if (const auto index = ModelCodec::field_index(key)) return {Half::model, *index};
  throw "a root key that neither half declares";
}

// The written order of the root, the same in both layouts; each key keeps its half's write
// rule.
constexpr std::array kWrittenOrder = {
    root_key("formatVersion"),
    root_key("id"),
    root_key("name"),
    root_key("bpm"),
    root_key("lengthBars"),
    root_key("timeSignature"),
    root_key("tempoMap"),
    root_key("timeSignatureMap"),
    root_key("chordEvents"),
    root_key("tracks"),
    root_key("timelineOrder"),
    root_key("trackGroups"),
    root_key("folderBuses"),
    root_key("loadedLibs"),
    root_key("disabledFactoryLibs"),
    root_key("scale"),
    root_key("notes"),
    root_key("mixerRouting"),
    root_key("arrangements"),
    root_key("activeArrangementId"),
    root_key("masterBus"),
    root_key("returnBuses"),
    root_key("midiMappings"),
    root_key("macros"),
    root_key("quantizeSettings"),
    root_key("araExtensionBindings"),
};

// Every key of both halves is written exactly once.
constexpr bool written_order_is_complete() {
  std::array<bool, ExtrasCodec::kFieldCount> extras{};
  std::array<bool, ModelCodec::kFieldCount> model{};
  for (const RootKey& key : kWrittenOrder) {
    bool& seen = key.half == Half::extras ? extras[key.index] : model[key.index];
    if (seen) return false;
    seen = true;
  }
  for (bool seen : extras) {
    if (!seen) return false;
  }
  for (bool seen : model) {
    if (!seen) return false;
  }
  return true;
}
static_assert(written_order_is_complete());

}  // namespace
}  // namespace korvanel::project

namespace daw::json {

using korvanel::project::Project;

bool Codec<Project>::read(const Value& value, Project& out, ReadContext& context) {
  // No array form: the root is an object only.
  if (!value.is_object())
    return context.fail(value, invalid_type(value, struct_expecting("Project")));
  // Each half passes over the other's keys; the extras go first, so that their missing
  // "formatVersion" is reported before anything the model lacks.
  Project project;
  if (!korvanel::project::ExtrasCodec::read_object(value, project.extras, context)) return false;
  if (!korvanel::project::ModelCodec::read_object(value, project.model, context)) return false;
  out = std::move(project);
  return true;
}

void Codec<Project>::write(Writer& writer, const Project& value) {
  using korvanel::project::Half;
  writer.begin_object();
  for (const korvanel::project::RootKey& key : korvanel::project::kWrittenOrder) {
    if (key.half == Half::extras) {
      korvanel::project::ExtrasCodec::write_member_at(writer, value.extras, key.index);
    } else {
      korvanel::project::ModelCodec::write_member_at(writer, value.model, key.index);
    }
  }
  writer.end_object();
}

}  // namespace daw::json
