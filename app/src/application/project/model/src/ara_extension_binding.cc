/*
 * Reads and writes the ARA extension binding record as a JSON object, and defines the mode and
 * archive wrapper types it holds. Reading walks the members once. Each known key maps through
 * field_index to a FieldIndex slot, a known key seen twice fails, and unknown keys are set aside
 * into `extra`. Then id through mode are required and the rest take defaults. Writing emits the
 * known keys in FieldIndex order, the archive only when present, then the kept extra keys. An
 * archive is held either as a typed AraDocumentArchive, when the value has its shape, or as the
 * raw JSON value, so an unrecognised archive is written back as it was read.
 */
#include "korvanel/project/ara_extension_binding.h"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "daw/core/fatal.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/read_error.h"
#include "daw/core/json/writer.h"

namespace korvanel::project {
namespace {

using daw::json::Codec;
using daw::json::ReadContext;
using daw::json::Value;

// The order is load-bearing. read_binding treats kId through kMode as required and everything
// after as optional, and kKeys must list the keys in this same order.
enum FieldIndex : std::size_t {
  kId,
  kPluginIdentifier,
  kInstrumentTrackId,
  kBridgeAudioTrackId,
  kAudioClipId,
  kMode,
  kDocumentArchive,
  kEnabled,
  kSchemaVersion,
  kFieldCount,
};

// Indexed by FieldIndex. A key's position here selects its case in read_field and its place in the
// written object.
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "id",   "pluginIdentifier", "instrumentTrackId", "bridgeAudioTrackId", "audioClipId",
    "mode", "documentArchive",  "enabled",           "schemaVersion"};

// Linear, case-sensitive scan, so "ID" is unknown. Nullopt sends a key to `extra` when reading,
// and makes the writer skip an extra that would clash with a record key.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

// Any string is accepted. from_text keeps text other than "bridge" and "full" as an Other mode, so
// an unknown mode is written back unchanged; only a non-string fails.
bool read_mode(const Value& value, AraBindingMode& out, ReadContext& context) {
  if (!value.is_string()) return context.fail(value, daw::json::invalid_type(value, "a string"));
  out = AraBindingMode::from_text(value.as_string());
  return true;
}

// The set holds views into the object's keys, valid while the object lives; the scan stops at the
// first repeat.
bool has_repeated_keys(const Value& object) {
  std::set<std::string_view> keys;
  for (const daw::json::Member& member : object.members()) {
    if (!keys.insert(member.key).second) return true;
  }
  return false;
}

// Null is none. A value with the archive's shape is read as the typed record; any other value
// is kept as it came. The shape test sees the last of repeated keys, so a buffered object with
// repeats is read from its canonical form, where the last ones are the only ones.
bool read_archive(const Value& value, std::optional<AraBindingArchive>& out, ReadContext& context) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!is_ara_archive_v1_json(value)) {
    out = AraBindingArchive::opaque(
        std::make_shared<const daw::json::AnyValue>(daw::json::AnyValue::from(value)));
    return true;
  }
  // The archive is read into fresh storage, so a failed read leaves `out` as it was.
  auto archive = std::make_shared<AraDocumentArchive>();
  if (has_repeated_keys(value)) {
    // Rebuilding through AnyValue gives the canonical form, in which each key appears once with
    // its last value. This matches what the shape test saw.
    const daw::json::Document canonical = daw::json::AnyValue::from(value).document();
    if (!Codec<AraDocumentArchive>::read(canonical.root(), *archive, context)) return false;
  } else if (!Codec<AraDocumentArchive>::read(value, *archive, context)) {
    return false;
  }
  // Only a fully read archive replaces `out`.
  out = AraBindingArchive::typed(std::move(archive));
  return true;
}

// Each case writes straight into `out`, so a failure in a later field leaves earlier fields
// already overwritten. The index always comes from field_index, so the default case is not reached
// from read_binding.
bool read_field(std::size_t index, const Value& value, AraExtensionBinding& out,
                ReadContext& context) {
  switch (index) {
    case kId:
      return Codec<std::string>::read(value, out.id, context);
    case kPluginIdentifier:
      return Codec<daw::plugin::PluginIdentifier>::read(value, out.plugin_identifier, context);
    case kInstrumentTrackId:
      return Codec<std::string>::read(value, out.instrument_track_id, context);
    case kBridgeAudioTrackId:
      return Codec<std::string>::read(value, out.bridge_audio_track_id, context);
    case kAudioClipId:
      return Codec<std::string>::read(value, out.audio_clip_id, context);
    case kMode:
      return read_mode(value, out.mode, context);
    case kDocumentArchive:
      return read_archive(value, out.document_archive, context);
    case kEnabled:
      return Codec<bool>::read(value, out.enabled, context);
    case kSchemaVersion:
      return Codec<std::uint32_t>::read(value, out.schema_version, context);
    default:
      daw::fatal("AraExtensionBinding: field index out of range");
  }
}

// `out` may hold an earlier record, so every optional field absent from the object is reset to its
// default rather than left as it was. Unknown members are only pointed to during the scan and are
// copied into `extra` after all known fields read, so a failing read leaves `extra` untouched.
// Example: {"id":"a", …, "mode":"full", "x":1, "x":2} reads with extra {"x": 2}.
bool read_binding(const Value& value, AraExtensionBinding& out, ReadContext& context) {
  if (!value.is_object()) {
    return context.fail(
        value, daw::json::invalid_type(value, daw::json::struct_expecting("AraExtensionBinding")));
  }
  std::array<bool, kFieldCount> seen{};
  std::vector<const daw::json::Member*> set_aside;
  for (const daw::json::Member& member : value.members()) {
    const std::optional<std::size_t> index = field_index(member.key);
    if (!index) {
      set_aside.push_back(&member);
      continue;
    }
    // A repeated known key is an error, while repeated unknown keys are accepted.
    if (seen[*index]) return context.fail(member.value, daw::json::duplicate_field(kKeys[*index]));
    seen[*index] = true;
    if (!read_field(*index, member.value, out, context)) return false;
  }
  // Relies on kId..kMode being the first six FieldIndex values.
  for (std::size_t i = kId; i <= kMode; ++i) {
    if (!seen[i]) return context.fail(value, daw::json::missing_field(kKeys[i]));
  }
  // Defaults for absent optional keys: no archive, enabled, schema version 1.
  if (!seen[kDocumentArchive]) out.document_archive.reset();
  if (!seen[kEnabled]) out.enabled = true;
  if (!seen[kSchemaVersion]) out.schema_version = 1;
  out.extra.clear();
  for (const daw::json::Member* member : set_aside) {
    // A repeated key: the later value replaces the earlier one.
    out.extra.insert_or_assign(std::string(member->key), daw::json::AnyValue::from(member->value));
  }
  return true;
}

// Every required key and enabled and schemaVersion are always written, so the output reads back
// through read_binding without relying on defaults.
void write_binding(daw::json::Writer& writer, const AraExtensionBinding& value) {
  writer.begin_object();
  writer.key(kKeys[kId]);
  writer.string_value(value.id);
  writer.key(kKeys[kPluginIdentifier]);
  Codec<daw::plugin::PluginIdentifier>::write(writer, value.plugin_identifier);
  writer.key(kKeys[kInstrumentTrackId]);
  writer.string_value(value.instrument_track_id);
  writer.key(kKeys[kBridgeAudioTrackId]);
  writer.string_value(value.bridge_audio_track_id);
  writer.key(kKeys[kAudioClipId]);
  writer.string_value(value.audio_clip_id);
  writer.key(kKeys[kMode]);
  writer.string_value(value.mode.text());
  // A missing archive omits the key, and reading then resets the archive to none.
  if (value.document_archive) {
    writer.key(kKeys[kDocumentArchive]);
    // The held alternative is typed or opaque, and the factories refuse null, so whichever
    // accessor matches returns a pointer.
    if (const AraDocumentArchive* typed = value.document_archive->typed_archive()) {
      Codec<AraDocumentArchive>::write(writer, *typed);
    } else {
      Codec<daw::json::AnyValue>::write(writer, *value.document_archive->opaque_value());
    }
  }
  writer.key(kKeys[kEnabled]);
  writer.bool_value(value.enabled);
  writer.key(kKeys[kSchemaVersion]);
  writer.unsigned_value(value.schema_version);
  // Extras follow the record keys, in the map's iteration order.
  for (const auto& [key, item] : value.extra) {
    // A kept key never repeats one of the record's own keys: the document would not read back.
    if (field_index(key)) continue;
    writer.key(key);
    Codec<daw::json::AnyValue>::write(writer, item);
  }
  writer.end_object();
}

}  // namespace

// Exact, case-sensitive match; "Full" becomes an Other mode with that text.
AraBindingMode AraBindingMode::from_text(std::string_view text) {
  if (text == "bridge") return bridge();
  if (text == "full") return full();
  return other(std::string(text));
}

// For Other the view points into this object's own string, so it is valid only while the mode
// lives and is unchanged.
std::string_view AraBindingMode::text() const {
  switch (kind_) {
    case Kind::Bridge:
      return "bridge";
    case Kind::Full:
      return "full";
    case Kind::Other:
      return other_;
  }
  return other_;
}

// Refusing null here lets typed_archive, opaque_value and operator== dereference the held pointer
// without checks.
AraBindingArchive AraBindingArchive::typed(Typed archive) {
  if (archive == nullptr) daw::fatal("AraBindingArchive::typed received no archive");
  return AraBindingArchive(std::variant<Typed, Opaque>(std::in_place_index<0>, std::move(archive)));
}

AraBindingArchive AraBindingArchive::opaque(Opaque value) {
  if (value == nullptr) daw::fatal("AraBindingArchive::opaque received no value");
  return AraBindingArchive(std::variant<Typed, Opaque>(std::in_place_index<1>, std::move(value)));
}

const AraDocumentArchive* AraBindingArchive::typed_archive() const {
  const Typed* typed = std::get_if<0>(&held_);
  return typed != nullptr ? typed->get() : nullptr;
}

const daw::json::AnyValue* AraBindingArchive::opaque_value() const {
  const Opaque* opaque = std::get_if<1>(&held_);
  return opaque != nullptr ? opaque->get() : nullptr;
}

// A typed archive never equals an opaque one, even when both would write the same JSON. Otherwise
// the check is pointer identity first, then a deep comparison of the pointees.
bool AraBindingArchive::operator==(const AraBindingArchive& other) const {
  if (held_.index() != other.held_.index()) return false;
  if (is_typed()) {
    const AraDocumentArchive* mine = typed_archive();
    const AraDocumentArchive* theirs = other.typed_archive();
    return mine == theirs || *mine == *theirs;
  }
  const daw::json::AnyValue* mine = opaque_value();
  const daw::json::AnyValue* theirs = other.opaque_value();
  return mine == theirs || *mine == *theirs;
}

}  // namespace korvanel::project

namespace daw::json {

// The codec entry points forward to the file-local reader and writer.
bool Codec<korvanel::project::AraExtensionBinding>::read(
    const Value& value, korvanel::project::AraExtensionBinding& out, ReadContext& context) {
  return korvanel::project::read_binding(value, out, context);
}

void Codec<korvanel::project::AraExtensionBinding>::write(
    Writer& writer, const korvanel::project::AraExtensionBinding& value) {
  korvanel::project::write_binding(writer, value);
}

}  // namespace daw::json
