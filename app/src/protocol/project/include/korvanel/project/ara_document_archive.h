#pragma once

// The saved state of an ARA plug-in's document for one ARA binding: the identity of the ARA
// factory that wrote it, the byte count, the SHA-256 and the bytes themselves in Base64.
//
// JSON: one object, the nine keys below in this order, then any other keys it was read with
// (kept as they came, written in ascending byte order). Reading only checks the kinds of the
// nine values; sizes, identity texts and the hash are checked by verification before the bytes
// are handed back to a plug-in. A record is never changed once built: bindings, capture results
// and replies share one instance.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/codec.h"
#include "daw/core/json/kept_keys.h"
#include "daw/core/json/record.h"
#include "daw/core/json/value.h"

namespace korvanel::project {

// The largest archive a plug-in may hand over or get back (64 MiB).
inline constexpr std::uint64_t kMaxAraArchiveBytes = 67108864;
// The longest identity text, in UTF-8 bytes.
inline constexpr std::size_t kMaxAraIdentityBytes = 65535;
// Base64 text of the largest archive: 4 * ceil(kMaxAraArchiveBytes / 3).
inline constexpr std::size_t kMaxAraArchiveBase64Length = 89478488;

// What the ARA factory that wrote an archive says about itself; the fields keep the order of
// the archive's keys.
struct AraArchiveIdentity {
  std::string factory_id;
  std::string document_archive_id;
  std::string plugin_name;
  std::string manufacturer_name;
  std::string information_url;
  std::string plugin_version;
  bool operator==(const AraArchiveIdentity&) const = default;
};

struct AraDocumentArchive {
  std::string factory_id;
  std::string document_archive_id;
  std::string plugin_name;
  std::string manufacturer_name;
  std::string information_url;
  std::string plugin_version;
  std::uint64_t byte_length = 0;
  std::string sha256;
  std::string data_base64;
  // Keys the record does not name, kept with their values.
  daw::json::KeptKeys extra;

  AraArchiveIdentity identity() const;
  bool operator==(const AraDocumentArchive&) const = default;
};

// All nine keys required; no array form.
constexpr auto json_record(AraDocumentArchive*) {
  using daw::json::field;
  using A = AraDocumentArchive;
  return daw::json::record<A>(
             "AraDocumentArchive", field("factoryId", &A::factory_id),
             field("documentArchiveId", &A::document_archive_id),
             field("pluginName", &A::plugin_name), field("manufacturerName", &A::manufacturer_name),
             field("informationUrl", &A::information_url),
             field("pluginVersion", &A::plugin_version), field("byteLength", &A::byte_length),
             field("sha256", &A::sha256), field("dataBase64", &A::data_base64))
      .object_only();
}

// Archives are shared between holders; two holders are equal when what they share is.
template <typename T>
bool same_contents(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// Why an archive could not be encoded or verified. Each kind fills only its own fields.
struct AraArchiveError {
  enum class Kind : std::uint8_t {
    InvalidField,           // field, reason
    FieldTooLong,           // field, length, maximum
    TooLarge,               // length, maximum
    Base64TooLong,          // length, maximum
    Base64LengthMismatch,   // length, expected
    InvalidBase64,          // nothing
    DecodedLengthMismatch,  // decoded, declared_length
    Sha256Mismatch,         // declared_sha256, actual_sha256
  };

  static AraArchiveError invalid_field(std::string_view field, std::string_view reason);
  static AraArchiveError field_too_long(std::string_view field, std::uint64_t length,
                                        std::uint64_t maximum);
  static AraArchiveError too_large(std::uint64_t length, std::uint64_t maximum);
  static AraArchiveError base64_too_long(std::uint64_t length, std::uint64_t maximum);
  static AraArchiveError base64_length_mismatch(std::uint64_t length, std::uint64_t expected);
  static AraArchiveError invalid_base64();
  static AraArchiveError decoded_length_mismatch(std::uint64_t decoded, std::uint64_t declared);
  static AraArchiveError sha256_mismatch(std::string declared, std::string actual);

  Kind kind = Kind::InvalidBase64;
  std::string field;   // the identity field's JSON key
  std::string reason;  // "must not be empty" or "must not contain NUL"
  std::uint64_t length = 0;
  std::uint64_t maximum = 0;
  std::uint64_t expected = 0;
  std::uint64_t decoded = 0;
  std::uint64_t declared_length = 0;
  std::string declared_sha256;  // as stored, unchanged
  std::string actual_sha256;    // 64 lower-case hex digits

  bool operator==(const AraArchiveError&) const = default;
};

// "ARA archive factoryId must not be empty", "ARA archive is 67108865 bytes; maximum is
// 67108864 bytes", ...
std::string format_ara_archive_error(const AraArchiveError& error);

// The six identity texts in record order; per text: too long, then empty (factoryId and
// documentArchiveId only), then a NUL byte. The first failure is returned.
daw::Expected<void, AraArchiveError> validate_ara_archive_identity(
    const AraArchiveIdentity& identity);

// A new record for captured bytes: SHA-256 in lower-case hex, padded standard Base64 without
// line breaks, no extra keys.
daw::Expected<AraDocumentArchive, AraArchiveError> encode_ara_document_archive(
    const AraArchiveIdentity& identity, std::span<const std::uint8_t> bytes);

// The archive's bytes after checking identity, sizes, the Base64 text (strictly) and the hash,
// in this order. Sizes are checked before anything is decoded or allocated.
daw::Expected<std::vector<std::uint8_t>, AraArchiveError> verify_ara_document_archive(
    const AraDocumentArchive& archive);

// Whether a stored value has the shape of an archive: an object whose eight text keys hold
// strings and whose byteLength holds a non-negative integer written without fraction or
// exponent. Of repeated keys the last counts. Anything else is kept by bindings as it is.
bool is_ara_archive_v1_json(const daw::json::Value& value);

}  // namespace korvanel::project

namespace daw::json {

template <>
struct Codec<korvanel::project::AraDocumentArchive>
    : KeepingOtherKeys<korvanel::project::AraDocumentArchive,
                       &korvanel::project::AraDocumentArchive::extra> {};

// A shared archive or none (null).
template <>
struct Codec<std::shared_ptr<const korvanel::project::AraDocumentArchive>> {
  static bool read(const Value& value,
                   std::shared_ptr<const korvanel::project::AraDocumentArchive>& out,
                   ReadContext& context);
  static void write(Writer& writer,
                    const std::shared_ptr<const korvanel::project::AraDocumentArchive>& value);
};

}  // namespace daw::json
