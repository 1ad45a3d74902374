/*
 * Reads and writes the archive stored in an ARA extension binding, and implements the binding mode
 * and archive holder types. A value shaped like a version-1 ARA archive is read into a typed
 * AraDocumentArchive; any other non-null JSON is kept whole as an opaque value so it is written
 * back as read. AraBindingArchive holds one of the two behind a shared pointer that its factories
 * refuse to leave empty.
 */
#include "korvanel/project/ara_extension_binding.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/json/read_error.h"
#include "daw/core/json/writer.h"

namespace korvanel::project {
namespace {

// Set insertion fails on the second sighting of a key, so {"a":1,"a":2} gives true; the views
// point into object and must not outlive it.
bool has_repeated_keys(const daw::json::Value& object) {
  std::set<std::string_view> keys;
  for (const daw::json::Member& member : object.members()) {
    if (!keys.insert(member.key).second) return true;
  }
  return false;
}

}  // namespace

// The shape test sees the last of repeated keys, so a buffered object with repeats is read
// from its canonical form, where the last ones are the only ones.
bool StoredArchiveCodec::read(const daw::json::Value& value, std::optional<AraBindingArchive>& out,
                              daw::json::ReadContext& context) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Anything but the version-1 shape, even a string or number, is accepted without being read.
  if (!is_ara_archive_v1_json(value)) {
    out = AraBindingArchive::opaque(
        std::make_shared<const daw::json::AnyValue>(daw::json::AnyValue::from(value)));
    return true;
  }
  using ArchiveCodec = daw::json::Codec<AraDocumentArchive>;
  auto archive = std::make_shared<AraDocumentArchive>();
  // Without repeats the value is read directly, sparing the copy into a canonical document.
  if (has_repeated_keys(value)) {
    const daw::json::Document canonical = daw::json::AnyValue::from(value).document();
    if (!ArchiveCodec::read(canonical.root(), *archive, context)) return false;
  } else if (!ArchiveCodec::read(value, *archive, context)) {
    return false;
  }
  out = AraBindingArchive::typed(std::move(archive));
  return true;
}

void StoredArchiveCodec::write(daw::json::Writer& writer,
                               const std::optional<AraBindingArchive>& value) {
  if (!value) {
    writer.null_value();
  } else if (const AraDocumentArchive* typed = value->typed_archive()) {
    daw::json::Codec<AraDocumentArchive>::write(writer, *typed);
  } else {
    daw::json::Codec<daw::json::AnyValue>::write(writer, *value->opaque_value());
  }
}

// Unknown texts keep their spelling, so from_text("beta").text() returns "beta" and the value
// round-trips.
AraBindingMode AraBindingMode::from_text(std::string_view text) {
  if (text == "bridge") return bridge();
  if (text == "full") return full();
  return other(std::string(text));
}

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

// Fails fatally on null, so typed_archive returns non-null for any binding built here as typed.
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

// A typed archive never equals an opaque one, even if both would write the same JSON.
bool AraBindingArchive::operator==(const AraBindingArchive& other) const {
  if (held_.index() != other.held_.index()) return false;
  if (is_typed()) return same_contents(std::get<0>(held_), std::get<0>(other.held_));
  return same_contents(std::get<1>(held_), std::get<1>(other.held_));
}

}  // namespace korvanel::project

namespace daw::json {

bool Codec<korvanel::project::AraBindingMode>::read(const Value& value,
                                                    korvanel::project::AraBindingMode& out,
                                                    ReadContext& context) {
  // Any string is accepted; only non-strings fail.
  if (!value.is_string()) return context.fail(value, invalid_type(value, "a string"));
  out = korvanel::project::AraBindingMode::from_text(value.as_string());
  return true;
}

}  // namespace daw::json
