/*
 * Builds, checks and classifies stored ARA document archives: six identity texts, plus the archive
 * bytes as Base64 with their length and SHA-256 digest. encode_ara_document_archive validates an
 * identity and the byte count, then fills a new archive from the bytes.
 * verify_ara_document_archive runs the reverse checks, size checks before decoding and hashing,
 * and returns the decoded bytes only when every check passes. Each failure is an AraArchiveError
 * built by one of the factories below, and format_ara_archive_error turns it into text.
 * is_ara_archive_v1_json tests only the JSON shape, and the shared-pointer codec maps null to no
 * archive.
 */
#include "korvanel/project/ara_document_archive.h"

#include <array>
#include <utility>

#include "daw/core/ascii_case.h"
#include "daw/core/base64.h"
#include "daw/core/fatal.h"
#include "daw/core/json/writer.h"
#include "daw/core/sha256.h"

namespace korvanel::project {
namespace {

using Error = AraArchiveError;

// The record's keys in declaration order: the six identity texts come first.
constexpr auto kKeys = daw::json::RecordCodec<AraDocumentArchive>::keys();
// Must equal the number of texts in identity_view, whose order must match the first six record
// keys, because kKeys[i] names the failing field.
constexpr std::size_t kIdentityCount = 6;

using IdentityView = std::array<std::string_view, kIdentityCount>;

// The identity texts of an identity or of a whole archive, which name them alike.
template <typename Holder>
IdentityView identity_view(const Holder& h) {
  // Index 0 and 1 are the two ids that validate_identity requires to be non-empty.
  return {h.factory_id,        h.document_archive_id, h.plugin_name,
          h.manufacturer_name, h.information_url,     h.plugin_version};
}

// Stops at the first failing text, and within one text checks length, then emptiness, then NUL; an
// empty plugin_name passes, while an empty factory_id fails with "must not be empty".
daw::Expected<void, Error> validate_identity(const IdentityView& texts) {
  for (std::size_t i = 0; i < kIdentityCount; ++i) {
    const std::string_view text = texts[i];
    if (text.size() > kMaxAraIdentityBytes) {
      // Length is tested first, so an oversized text reports its size even if it also contains
      // NUL.
      return daw::Unexpected(Error::field_too_long(kKeys[i], text.size(), kMaxAraIdentityBytes));
    }
    // Only the two ids name something; the descriptive texts may be empty.
    if (text.empty() && i < 2) {
      return daw::Unexpected(Error::invalid_field(kKeys[i], "must not be empty"));
    }
    if (text.find('\0') != std::string_view::npos) {
      return daw::Unexpected(Error::invalid_field(kKeys[i], "must not contain NUL"));
    }
  }
  return {};
}

// The declared digest passes whatever the case of its hex letters, so an upper-case digest matches
// a lower-case computed one.
bool sha256_matches(std::string_view declared, std::string_view actual) {
  return daw::equals_ignoring_ascii_case(declared, actual);
}

}  // namespace

// Copies the six identity texts back out in the same order encode_ara_document_archive stored
// them.
AraArchiveIdentity AraDocumentArchive::identity() const {
  return {factory_id,        document_archive_id, plugin_name,
          manufacturer_name, information_url,     plugin_version};
}

// Each factory sets the kind and only the fields that kind's message reads; all other fields keep
// their defaults.
AraArchiveError AraArchiveError::invalid_field(std::string_view field, std::string_view reason) {
  AraArchiveError error;
  error.kind = Kind::InvalidField;
  error.field = field;
  error.reason = reason;
  return error;
}

AraArchiveError AraArchiveError::field_too_long(std::string_view field, std::uint64_t length,
                                                std::uint64_t maximum) {
  AraArchiveError error;
  error.kind = Kind::FieldTooLong;
  error.field = field;
  error.length = length;
  error.maximum = maximum;
  return error;
}

AraArchiveError AraArchiveError::too_large(std::uint64_t length, std::uint64_t maximum) {
  AraArchiveError error;
  error.kind = Kind::TooLarge;
  error.length = length;
  error.maximum = maximum;
  return error;
}

AraArchiveError AraArchiveError::base64_too_long(std::uint64_t length, std::uint64_t maximum) {
  AraArchiveError error;
  error.kind = Kind::Base64TooLong;
  error.length = length;
  error.maximum = maximum;
  return error;
}

AraArchiveError AraArchiveError::base64_length_mismatch(std::uint64_t length,
                                                        std::uint64_t expected) {
  AraArchiveError error;
  error.kind = Kind::Base64LengthMismatch;
  error.length = length;
  error.expected = expected;
  return error;
}

AraArchiveError AraArchiveError::invalid_base64() {
  AraArchiveError error;
  error.kind = Kind::InvalidBase64;
  return error;
}

AraArchiveError AraArchiveError::decoded_length_mismatch(std::uint64_t decoded,
                                                         std::uint64_t declared) {
  AraArchiveError error;
  error.kind = Kind::DecodedLengthMismatch;
  error.decoded = decoded;
  error.declared_length = declared;
  return error;
}

AraArchiveError AraArchiveError::sha256_mismatch(std::string declared, std::string actual) {
  AraArchiveError error;
  error.kind = Kind::Sha256Mismatch;
  error.declared_sha256 = std::move(declared);
  error.actual_sha256 = std::move(actual);
  return error;
}

// Each kind has its own message; the final return is reached only by a kind value outside the
// listed cases.
std::string format_ara_archive_error(const AraArchiveError& error) {
  using Kind = AraArchiveError::Kind;
  using std::to_string;
  switch (error.kind) {
    case Kind::InvalidField:
      return "ARA archive " + error.field + " " + error.reason;
    case Kind::FieldTooLong:
      return "ARA archive " + error.field + " is " + to_string(error.length) +
             " bytes; maximum is " + to_string(error.maximum) + " bytes";
    case Kind::TooLarge:
      return "ARA archive is " + to_string(error.length) + " bytes; maximum is " +
             to_string(error.maximum) + " bytes";
    case Kind::Base64TooLong:
      return "ARA archive base64 is " + to_string(error.length) +
             " bytes; maximum encoded length is " + to_string(error.maximum);
    case Kind::Base64LengthMismatch:
      return "ARA archive base64 length is " + to_string(error.length) + "; expected " +
             to_string(error.expected);
    case Kind::InvalidBase64:
      return "ARA archive contains invalid base64";
    case Kind::DecodedLengthMismatch:
      return "ARA archive decoded length is " + to_string(error.decoded) + "; declared length is " +
             to_string(error.declared_length);
    case Kind::Sha256Mismatch:
      return "ARA archive SHA-256 mismatch (declared " + error.declared_sha256 + ", actual " +
             error.actual_sha256 + ")";
  }
  return "ARA archive error";
}

daw::Expected<void, AraArchiveError> validate_ara_archive_identity(
    const AraArchiveIdentity& identity) {
  return validate_identity(identity_view(identity));
}

daw::Expected<AraDocumentArchive, AraArchiveError> encode_ara_document_archive(
    const AraArchiveIdentity& identity, std::span<const std::uint8_t> bytes) {
  // Identity is checked before the byte count, so input failing both reports the identity error.
  if (auto valid = validate_identity(identity_view(identity)); !valid) {
    return daw::Unexpected(std::move(valid).error());
  }
  if (bytes.size() > kMaxAraArchiveBytes) {
    return daw::Unexpected(AraArchiveError::too_large(bytes.size(), kMaxAraArchiveBytes));
  }
  AraDocumentArchive archive;
  archive.factory_id = identity.factory_id;
  archive.document_archive_id = identity.document_archive_id;
  archive.plugin_name = identity.plugin_name;
  archive.manufacturer_name = identity.manufacturer_name;
  archive.information_url = identity.information_url;
  archive.plugin_version = identity.plugin_version;
  // Length and digest come from the same bytes that are encoded, which is exactly what
  // verify_ara_document_archive checks them against.
  archive.byte_length = bytes.size();
  archive.sha256 = daw::sha256_hex(bytes);
  archive.data_base64 = daw::base64_encode(bytes);
  return archive;
}

daw::Expected<std::vector<std::uint8_t>, AraArchiveError> verify_ara_document_archive(
    const AraDocumentArchive& archive) {
  // Declared size, text size and exact text length are all checked before decoding, so misshaped
  // input is rejected without decoding or hashing.
  if (auto valid = validate_identity(identity_view(archive)); !valid) {
    return daw::Unexpected(std::move(valid).error());
  }
  if (archive.byte_length > kMaxAraArchiveBytes) {
    return daw::Unexpected(AraArchiveError::too_large(archive.byte_length, kMaxAraArchiveBytes));
  }
  const std::size_t text_length = archive.data_base64.size();
  if (text_length > kMaxAraArchiveBase64Length) {
    return daw::Unexpected(
        AraArchiveError::base64_too_long(text_length, kMaxAraArchiveBase64Length));
  }
  // byte_length is capped above, so this cannot overflow.
  const std::uint64_t expected_length = 4 * ((archive.byte_length + 2) / 3);
  // Padded Base64 needs 4 characters per started 3 bytes: a declared 5 bytes gives 4*((5+2)/3) = 8
  // characters, and 0 bytes gives an empty text.
  if (text_length != expected_length) {
    return daw::Unexpected(AraArchiveError::base64_length_mismatch(text_length, expected_length));
  }
  auto decoded = daw::base64_decode_strict(archive.data_base64);
  if (!decoded) return daw::Unexpected(AraArchiveError::invalid_base64());
  std::vector<std::uint8_t> bytes = *std::move(decoded);
  // Catches text of the right length that decodes short: byte_length 6 expects 8 characters, yet 8
  // characters ending in "==" decode to only 4 bytes.
  if (bytes.size() != archive.byte_length) {
    return daw::Unexpected(
        AraArchiveError::decoded_length_mismatch(bytes.size(), archive.byte_length));
  }
  std::string actual = daw::sha256_hex(bytes);
  if (!sha256_matches(archive.sha256, actual)) {
    // The error carries the declared digest as stored beside the freshly computed one.
    return daw::Unexpected(AraArchiveError::sha256_mismatch(archive.sha256, std::move(actual)));
  }
  return bytes;
}

// Every record key must be present, byteLength as an unsigned integer and all others as strings;
// extra keys are ignored and no content is validated.
bool is_ara_archive_v1_json(const daw::json::Value& value) {
  if (!value.is_object()) return false;
  for (const std::string_view key : kKeys) {
    const daw::json::Value* member = value.find(key);
    if (member == nullptr) return false;
    const bool fits = key == "byteLength" ? member->kind() == daw::json::Kind::unsigned_integer
                                          : member->is_string();
    if (!fits) return false;
  }
  return true;
}

}  // namespace korvanel::project

namespace daw::json {

using korvanel::project::AraDocumentArchive;

// On a failed read out keeps its previous value, since the new archive is assigned only after
// success.
bool Codec<std::shared_ptr<const AraDocumentArchive>>::read(
    const Value& value, std::shared_ptr<const AraDocumentArchive>& out, ReadContext& context) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  auto archive = std::make_shared<AraDocumentArchive>();
  if (!Codec<AraDocumentArchive>::read(value, *archive, context)) return false;
  out = std::move(archive);
  return true;
}

// A null pointer is written as JSON null, which read turns back into an empty pointer.
void Codec<std::shared_ptr<const AraDocumentArchive>>::write(
    Writer& writer, const std::shared_ptr<const AraDocumentArchive>& value) {
  if (value == nullptr) {
    writer.null_value();
  } else {
    Codec<AraDocumentArchive>::write(writer, *value);
  }
}

}  // namespace daw::json
