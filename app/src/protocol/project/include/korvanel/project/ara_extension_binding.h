#pragma once

// One ARA binding of the project: an ARA-capable effect alone on a bridge audio track, serving
// an instrument track, with the document archive last captured from it.
//
// JSON: an object only (no array form). Keys the record does not name are kept in `extra` and
// written back after "schemaVersion" in ascending byte order. The stored archive is typed when
// it has the shape of an archive record and kept as an opaque JSON value otherwise; either is
// shared between copies of the binding and never changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daw/core/json/any_value.h"
#include "daw/core/json/codec.h"
#include "daw/core/json/kept_keys.h"
#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/project/ara_document_archive.h"

namespace korvanel::project {

// "bridge", "full", or any other text (the empty text included), kept exactly as read.
class AraBindingMode {
 public:
  enum class Kind : std::uint8_t { Bridge, Full, Other };

  AraBindingMode() = default;  // Bridge
  static AraBindingMode bridge() { return AraBindingMode(Kind::Bridge, {}); }
  static AraBindingMode full() { return AraBindingMode(Kind::Full, {}); }
  static AraBindingMode other(std::string text) {
    return AraBindingMode(Kind::Other, std::move(text));
  }
  // "bridge" and "full" exactly (letter case counts); anything else is Other.
  static AraBindingMode from_text(std::string_view text);

  Kind kind() const { return kind_; }
  // The JSON text: "bridge", "full" or the held text.
  std::string_view text() const;

  bool operator==(const AraBindingMode&) const = default;

 private:
  AraBindingMode(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}

  Kind kind_ = Kind::Bridge;
  std::string other_;
};

// A stored document archive: the typed record, or a JSON value of another shape held as it
// came. Never empty; copies share the held value.
class AraBindingArchive {
 public:
  using Typed = std::shared_ptr<const AraDocumentArchive>;
  using Opaque = std::shared_ptr<const daw::json::AnyValue>;

  // A null pointer is a programming error.
  static AraBindingArchive typed(Typed archive);
  static AraBindingArchive opaque(Opaque value);

  bool is_typed() const { return held_.index() == 0; }
  // The held value of the matching kind, or nullptr.
  const AraDocumentArchive* typed_archive() const;
  const daw::json::AnyValue* opaque_value() const;
  // The shared pointers themselves, for holders that keep the instance.
  const std::variant<Typed, Opaque>& held() const { return held_; }

  // Contents are compared, not pointers.
  bool operator==(const AraBindingArchive& other) const;

 private:
  explicit AraBindingArchive(std::variant<Typed, Opaque> held) : held_(std::move(held)) {}

  std::variant<Typed, Opaque> held_;
};

struct AraExtensionBinding {
  std::string id;
  daw::plugin::PluginIdentifier plugin_identifier;
  std::string instrument_track_id;
  std::string bridge_audio_track_id;
  std::string audio_clip_id;
  AraBindingMode mode;
  std::optional<AraBindingArchive> document_archive;
  bool enabled = true;
  std::uint32_t schema_version = 1;
  // Keys of the binding object that none of the fields above name.
  daw::json::KeptKeys extra;

  bool operator==(const AraExtensionBinding&) const = default;
};

}  // namespace korvanel::project

namespace daw::json {

// A string; any text is a mode.
template <>
struct Codec<korvanel::project::AraBindingMode> {
  static bool read(const Value& value, korvanel::project::AraBindingMode& out,
                   ReadContext& context);
  static void write(Writer& writer, const korvanel::project::AraBindingMode& value) {
    writer.string_value(value.text());
  }
};

}  // namespace daw::json

namespace korvanel::project {

// The stored archive of a binding: null is none, a value with the archive's shape is read as
// the typed record (whose errors then fail the binding), anything else is kept as it came.
struct StoredArchiveCodec {
  static bool read(const daw::json::Value& value, std::optional<AraBindingArchive>& out,
                   daw::json::ReadContext& context);
  static void write(daw::json::Writer& writer, const std::optional<AraBindingArchive>& value);
};

// No array form; the required keys are reported missing in declaration order.
constexpr auto json_record(AraExtensionBinding*) {
  using daw::json::field;
  using B = AraExtensionBinding;
  return daw::json::record<B>(
             "AraExtensionBinding", field("id", &B::id),
             field("pluginIdentifier", &B::plugin_identifier),
             field("instrumentTrackId", &B::instrument_track_id),
             field("bridgeAudioTrackId", &B::bridge_audio_track_id),
             field("audioClipId", &B::audio_clip_id), field("mode", &B::mode),
             field("documentArchive", &B::document_archive)
                 .with_codec<StoredArchiveCodec>()
                 .skip_if_none(),
             field("enabled", &B::enabled).or_default([] { return true; }),
             field("schemaVersion", &B::schema_version).or_default([] { return std::uint32_t{1}; }))
      .object_only();
}

}  // namespace korvanel::project

namespace daw::json {

template <>
struct Codec<korvanel::project::AraExtensionBinding>
    : KeepingOtherKeys<korvanel::project::AraExtensionBinding,
                       &korvanel::project::AraExtensionBinding::extra> {};

}  // namespace daw::json
