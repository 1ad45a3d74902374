/*
 * Tests the ARA document archive record from end to end. It covers JSON reading and writing, the
 * keeping of extra keys, the shape check on raw JSON, encoding bytes and identity into base64 with
 * a hex SHA-256 digest, identity validation, and verification back to bytes. Reading checks only
 * the JSON kinds of values. verify_ara_document_archive reports the first failure in a fixed
 * order: identity, declared size, encoded length limit, exact encoded length, base64 alphabet and
 * padding, decoded length, then hash. The last test checks the formatted message for each error.
 */
#include "korvanel/project/ara_document_archive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ara_test_support.h"
#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using ara_test::kAbcSha256;
using daw::json::Document;
using daw::json::ReadMode;
using record_tests::read_in;
using Kind = AraArchiveError::Kind;

// Copies the characters of text as raw bytes, one byte per char.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A fixed identity whose fields are all non-empty and contain no NUL, so encoding with it fails
// only when the data itself is refused.
AraArchiveIdentity test_identity() {
  return {"com.example.ara.factory", "com.example.ara.doc.v1", "Melody Lab",
          "Example Audio",           "https://example.com",    "1.2.3"};
}

// EXPECT_TRUE records a failure but lets the test continue, so callers rely on these short texts
// always encoding.
AraDocumentArchive encoded(std::string_view bytes) {
  auto archive = encode_ara_document_archive(test_identity(), bytes_of(bytes));
  EXPECT_TRUE(archive.has_value());
  return archive.value();
}

// The digest the encoder gives for zero bytes, as the KnownInputs test checks.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The expected compact form for ids f and d, empty other identity fields and the bytes abc. Keys
// appear in record order and the data is YWJj.
constexpr const char* kAbcArchiveJson =
    R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
    R"("informationUrl":"","pluginVersion":"","byteLength":3,)"
    R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
    R"("dataBase64":"YWJj"})";

TEST(AraDocumentArchiveJson, ReadsWritesAndRoundTrips) {
  const auto archive =
      encode_ara_document_archive({"f", "d", "", "", "", ""}, bytes_of("abc")).value();
  EXPECT_EQ(daw::json::to_compact(archive), kAbcArchiveJson);
  // Both reading modes must accept the compact form and the pretty form, and each must give an
  // archive equal to the encoded one.
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
    EXPECT_EQ(read_in<AraDocumentArchive>(mode, kAbcArchiveJson).value(), archive);
    const auto pretty = read_in<AraDocumentArchive>(mode, daw::json::to_pretty(archive));
    EXPECT_EQ(pretty.value(), archive);
  }
  // Reading order does not matter; writing order is fixed.
  const auto shuffled = read_in<AraDocumentArchive>(ReadMode::buffered, R"({
      "dataBase64": "YWJj", "sha256": ")" + std::string(kAbcSha256) + R"(", "byteLength": 3,
      "pluginVersion": "", "informationUrl": "", "manufacturerName": "", "pluginName": "",
      "documentArchiveId": "d", "factoryId": "f"})");
  EXPECT_EQ(daw::json::to_compact(shuffled.value()), kAbcArchiveJson);
}

TEST(AraDocumentArchiveJson, KeepsOtherKeysAndWritesThemSortedAfterTheData) {
  std::string text = kAbcArchiveJson;
  // The closing brace is dropped so that extra members can be appended.
  text.pop_back();
  // alpha appears twice and only the later value, 8, is kept, which leaves three extra keys.
  text += R"(,"zeta":{"b":[1,2.5],"a":null},"alpha":7,"mid":"x","alpha":8})";
  const auto archive = read_in<AraDocumentArchive>(ReadMode::buffered, text).value();
  ASSERT_EQ(archive.extra.size(), 3u);
  EXPECT_EQ(archive.extra.at("alpha").text(), "8");  // the later of repeated kept keys
  std::string expected = kAbcArchiveJson;
  expected.pop_back();
  // Extra keys come after dataBase64, sorted by name. Keys inside nested objects are sorted too,
  // so a comes before b in zeta.
  expected += R"(,"alpha":8,"mid":"x","zeta":{"a":null,"b":[1,2.5]}})";
  EXPECT_EQ(daw::json::to_compact(archive), expected);
  EXPECT_EQ(read_in<AraDocumentArchive>(ReadMode::buffered, daw::json::to_pretty(archive)).value(),
            archive);
}

TEST(AraDocumentArchiveJson, KeptKeyNamedLikeARecordKeyIsNotWrittenTwice) {
  auto archive = encoded("abc");
  // An extra key named like a record key is not written, because the record's own sha256 is
  // written instead. The text must still read back, and reading refuses a duplicate field.
  archive.extra["sha256"] = daw::json::AnyValue::parse("1").value();
  archive.extra["x"] = daw::json::AnyValue::parse("true").value();
  const std::string text = daw::json::to_compact(archive);
  EXPECT_EQ(text.find("\"sha256\":1"), std::string::npos);
  // The extra key x, which names no record field, is written last, right after the data.
  EXPECT_NE(text.find(R"("dataBase64":"YWJj","x":true})"), std::string::npos);
  EXPECT_TRUE(read_in<AraDocumentArchive>(ReadMode::buffered, text).has_value());
}

TEST(AraDocumentArchiveJson, ReadingErrors) {
  struct Case {
    std::string text;
    const char* buffered;
    const char* parsed;  // nullptr: as buffered
  };
  // Every string field is present but byteLength is missing. Empty sha256 and dataBase64 values
  // are accepted at reading time.
  const std::string body =
      R"("factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
      R"("informationUrl":"","pluginVersion":"","sha256":"","dataBase64":"")";
  // The two modes differ only on repeated keys. Parsed mode does not report the duplicate, so it
  // reports the first missing field instead. 18446744073709551616 is one more than the u64
  // maximum, and the error shows that it is taken as a floating point number.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct AraDocumentArchive", nullptr},
      {"null", "invalid type: null, expected struct AraDocumentArchive", nullptr},
      {R"("x")", R"(invalid type: string "x", expected struct AraDocumentArchive)", nullptr},
      {"{}", "missing field `factoryId`", nullptr},
      {R"({"dataBase64":"","factoryId":"f"})", "missing field `documentArchiveId`", nullptr},
      {"{" + body + "}", "missing field `byteLength`", nullptr},
      {"{" + body + R"(,"byteLength":12.0})", "invalid type: floating point `12.0`, expected u64",
       nullptr},
      {"{" + body + R"(,"byteLength":-1})", "invalid value: integer `-1`, expected u64", nullptr},
      {"{" + body + R"(,"byteLength":"3"})", R"(invalid type: string "3", expected u64)", nullptr},
      {"{" + body + R"(,"byteLength":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", nullptr},
      {R"({"factoryId":null})", "invalid type: null, expected a string", nullptr},
      {R"({"pluginName":3})", "invalid type: integer `3`, expected a string", nullptr},
      {R"({"sha256":[]})", "invalid type: sequence, expected a string", nullptr},
      {R"({"byteLength":1,"byteLength":2})", "duplicate field `byteLength`",
       "missing field `factoryId`"},
      {R"({"factoryId":"a","factoryId":"b"})", "duplicate field `factoryId`",
       "missing field `documentArchiveId`"},
  };
  for (const Case& c : cases) {
    const auto buffered = read_in<AraDocumentArchive>(ReadMode::buffered, c.text);
    const auto parsed = read_in<AraDocumentArchive>(ReadMode::parsed, c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(buffered.error(), c.buffered) << c.text;
    EXPECT_EQ(parsed.error(), c.parsed != nullptr ? c.parsed : c.buffered) << c.text;
  }
}

TEST(AraDocumentArchiveJson, ReadingChecksNothingButKinds) {
  // Empty ids, a non-hex hash and invalid base64 all read, and byteLength takes the full u64
  // maximum. Only verification refuses the archive, starting with the empty factoryId.
  const auto archive = read_in<AraDocumentArchive>(ReadMode::buffered, R"({
      "factoryId": "", "documentArchiveId": "", "pluginName": "", "manufacturerName": "",
      "informationUrl": "", "pluginVersion": "", "byteLength": 18446744073709551615,
      "sha256": "nope", "dataBase64": "!!"})");
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->byte_length, UINT64_MAX);
  EXPECT_EQ(verify_ara_document_archive(*archive).error(),
            AraArchiveError::invalid_field("factoryId", "must not be empty"));
}

TEST(AraDocumentArchiveShape, RecognisesOnlyTheArchiveShape) {
  const std::string body =
      R"("factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
      R"("informationUrl":"","pluginVersion":"","sha256":"s")";
  struct Case {
    std::string text;
    bool typed;
  };
  // typed says whether the shape check accepts the text. byteLength must be a plain non-negative
  // integer within u64, with no fraction, exponent or minus sign, not even -0. sha256 and
  // dataBase64 must be present as strings. Extra keys are allowed, and when a key repeats only its
  // last value is checked.
  const Case cases[] = {
      {"{" + body + R"(,"byteLength":0,"dataBase64":""})", true},
      {"{" + body + R"(,"byteLength":0,"dataBase64":"","more":[1]})", true},
      {"{" + body + R"(,"byteLength":18446744073709551615,"dataBase64":""})", true},
      {"{" + body + R"(,"byteLength":12.0,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":1e2,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":-1,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":-0,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":1.5,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":"3","dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":18446744073709551616,"dataBase64":""})", false},
      {"{" + body + R"(,"byteLength":0})", false},
      {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
       R"("informationUrl":"","pluginVersion":"","byteLength":0,"dataBase64":""})",
       false},  // no sha256
      {"{" + body + R"(,"byteLength":0,"dataBase64":null})", false},
      // Of repeated keys the last one counts.
      {"{" + body + R"(,"byteLength":0,"dataBase64":"","pluginName":1})", false},
      {"{" + body + R"(,"pluginName":1,"byteLength":0,"dataBase64":"","pluginName":"p"})", true},
      {"[]", false},
      {"null", false},
      {R"("archive")", false},
      {"3", false},
      {"true", false},
  };
  for (const Case& c : cases) {
    // Every case is valid JSON, so only the shape check can refuse it.
    const auto document = Document::parse(c.text);
    ASSERT_TRUE(document.has_value()) << c.text;
    EXPECT_EQ(is_ara_archive_v1_json(document->root()), c.typed) << c.text;
  }
}

TEST(AraDocumentArchiveEncode, KnownInputs) {
  // Three bytes fill exactly one four-character group, YWJj, and no extra keys are added.
  const auto abc = encoded("abc");
  EXPECT_EQ(abc.identity(), test_identity());
  EXPECT_EQ(abc.byte_length, 3u);
  EXPECT_EQ(abc.sha256, kAbcSha256);
  EXPECT_EQ(abc.data_base64, "YWJj");
  EXPECT_TRUE(abc.extra.empty());

  // Zero bytes give an empty base64 string, and verifying gives back an empty byte vector.
  const auto empty = encoded("");
  EXPECT_EQ(empty.byte_length, 0u);
  EXPECT_EQ(empty.sha256, kEmptySha256);
  EXPECT_EQ(empty.data_base64, "");
  const auto restored = verify_ara_document_archive(empty);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->empty());

  // 00 01 02 fill one group, AAEC. The two leftover bytes FF FE give //4 plus one padding =.
  const std::vector<std::uint8_t> odd = {0x00, 0x01, 0x02, 0xFF, 0xFE};
  const auto odd_archive = encode_ara_document_archive(test_identity(), odd).value();
  EXPECT_EQ(odd_archive.data_base64, "AAEC//4=");
  EXPECT_EQ(odd_archive.sha256, "aa5cd9acfab25f643fb1cedb67f8770417ac9ce0b02cfe72a62fa1ec20e9f60a");
  // FB EF BE split into four six-bit groups of 111110, which is 62, the index of + in the standard
  // alphabet.
  const std::vector<std::uint8_t> plus = {0xFB, 0xEF, 0xBE};
  EXPECT_EQ(encode_ara_document_archive(test_identity(), plus)->data_base64, "++++");
}

TEST(AraDocumentArchiveEncode, EveryLengthAndByteRoundTrips) {
  std::vector<std::uint8_t> bytes;
  // Lengths 0 to 260 cover each remainder mod 3. The encoded length is 4 for each started group of
  // 3 bytes, so 4 bytes give 4*((4+2)/3) = 8.
  for (std::size_t length = 0; length <= 260; ++length) {
    const auto archive = encode_ara_document_archive(test_identity(), bytes);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->data_base64.size(), 4 * ((length + 2) / 3));
    // No line breaks are inserted, at any length.
    EXPECT_EQ(archive->data_base64.find('\n'), std::string::npos);
    const auto restored = verify_ara_document_archive(*archive);
    ASSERT_TRUE(restored.has_value()) << length;
    EXPECT_EQ(*restored, bytes);
    // Through the JSON form too.
    const auto reread =
        read_in<AraDocumentArchive>(ReadMode::buffered, daw::json::to_compact(*archive));
    EXPECT_EQ(verify_ara_document_archive(reread.value()).value(), bytes);
    // (length*97+13) truncated to a byte varies the content. Because 97 is odd, the first 256
    // pushes produce every byte value once.
    bytes.push_back(static_cast<std::uint8_t>(length * 97 + 13));
  }
}

TEST(AraDocumentArchiveEncode, RefusesBadIdentityAndOversizedArchives) {
  auto identity = test_identity();
  // A two-character string holding an embedded NUL, built with an explicit length so the NUL is
  // kept.
  identity.plugin_version = std::string("1\0", 2);
  EXPECT_EQ(encode_ara_document_archive(identity, bytes_of("abc")).error(),
            AraArchiveError::invalid_field("pluginVersion", "must not contain NUL"));

  // One byte over kMaxAraArchiveBytes. The error reports the size, 67108865, and the limit,
  // 67108864.
  const std::vector<std::uint8_t> too_big(kMaxAraArchiveBytes + 1);
  EXPECT_EQ(encode_ara_document_archive(test_identity(), too_big).error(),
            AraArchiveError::too_large(67108865, 67108864));
  // The identity is checked first.
  identity.factory_id.clear();
  // With a bad identity as well, the identity error wins over the size error.
  EXPECT_EQ(encode_ara_document_archive(identity, too_big).error().kind, Kind::InvalidField);
}

TEST(AraDocumentArchiveIdentity, ChecksInRecordOrder) {
  // longest is the longest field that is accepted. too_long is one byte more and made of NULs, so
  // it would also break the NUL rule, but its length error is reported first.
  const std::string longest(kMaxAraIdentityBytes, 'x');
  const std::string too_long(kMaxAraIdentityBytes + 1, '\0');
  const std::string nul("a\0b", 3);
  struct Case {
    AraArchiveIdentity identity;
    std::optional<AraArchiveError> error;
  };
  // Fields are checked in record order, and within one field the length test comes before the
  // empty and NUL tests. So an empty factoryId beats a too-long pluginName, and a too-long
  // informationUrl beats a too-long pluginVersion.
  const Case cases[] = {
      {{"f", "d", "", "", "", ""}, std::nullopt},
      {{longest, longest, longest, longest, longest, longest}, std::nullopt},
      {{"", "d", "p", "m", "u", "v"},
       AraArchiveError::invalid_field("factoryId", "must not be empty")},
      {{"f", "", "p", "m", "u", "v"},
       AraArchiveError::invalid_field("documentArchiveId", "must not be empty")},
      {{"f", "d", nul, "m", "u", "v"},
       AraArchiveError::invalid_field("pluginName", "must not contain NUL")},
      {{"f", "d", "p", "m", "u", nul},
       AraArchiveError::invalid_field("pluginVersion", "must not contain NUL")},
      // Too long is tested before empty and NUL, field by field.
      {{"f", "d", "p", "m", too_long, ""},
       AraArchiveError::field_too_long("informationUrl", 65536, 65535)},
      {{"f", "d", "p", "m", too_long, too_long},
       AraArchiveError::field_too_long("informationUrl", 65536, 65535)},
      {{"", "d", too_long, "", "", ""},
       AraArchiveError::invalid_field("factoryId", "must not be empty")},
      {{"f", "", too_long, "", "", ""},
       AraArchiveError::invalid_field("documentArchiveId", "must not be empty")},
      {{"f", "d", too_long, "", "", ""},
       AraArchiveError::field_too_long("pluginName", 65536, 65535)},
  };
  for (const Case& c : cases) {
    const auto result = validate_ara_archive_identity(c.identity);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      // The formatted message of the expected error is printed on failure, so the failing case can
      // be seen.
      EXPECT_EQ(result.error(), *c.error) << format_ara_archive_error(*c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(AraDocumentArchiveVerify, SizeAndLengthChecks) {
  auto archive = encoded("");
  // The declared size is exactly at the limit and the base64 is empty. The required length is
  // 4*((67108864+2)/3) = 89478488, so a mismatch against 0 is reported.
  archive.byte_length = kMaxAraArchiveBytes;  // passes the size test, then the length test fails
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::base64_length_mismatch(0, 89478488));
  archive.byte_length = kMaxAraArchiveBytes + 1;
  // The base64 is one character over its limit and byte_length is oversized too, so the size test
  // fails first.
  archive.data_base64 = std::string(kMaxAraArchiveBase64Length + 1, '!');
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::too_large(67108865, 67108864));
  // UINT64_MAX is reported as given in the too-large error.
  archive.byte_length = UINT64_MAX;
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::too_large(UINT64_MAX, 67108864));
  // With a small declared size, the 89478489-character base64 now fails the limit of 89478488
  // before the exact length is compared.
  archive.byte_length = 3;
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::base64_too_long(89478489, 89478488));
  archive.byte_length = 1;
  // One byte needs exactly 4 characters. Five are given, so the length check fails before any
  // character is examined.
  archive.data_base64 = "AA==A";
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::base64_length_mismatch(5, 4));
  // An empty string for one declared byte is also a length mismatch, 0 against 4.
  archive.data_base64 = "";
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::base64_length_mismatch(0, 4));
}

TEST(AraDocumentArchiveVerify, StrictBase64) {
  struct Case {
    std::uint64_t byte_length;
    const char* text;
    bool valid_base64;
  };
  // Each text is cut to the exact length for its byte count, so only the alphabet and padding
  // rules are under test. Valid text must then fail later, on the hash or the decoded length,
  // because the archive was encoded from no bytes.
  const Case cases[] = {
      {1, "AA==", true},      {1, "AB==", false},  // trailing bits of a 1-byte group
      {1, "AQ==", true},      {1, "A===", false}, {1, "====", false},
      {1, "AA=A", false},     {1, "A=A=", false}, {1, "AA*=", false},
      {1, "AA\n=", false},    {1, "AA= ", false}, {1, "-_==", false},  // URL-safe alphabet
      {2, "AAE=", true},      {2, "AAF=", false},  // trailing bits of a 2-byte group
      {2, "AAA ", false},     {3, "YWJj", true},  {3, "YW\0j", false},
      {6, "AA==AAAA", false},  // padding before the last group
      {6, "YWJjYWJ=", false},
  };
  for (const Case& c : cases) {
    auto archive = encoded("");
    archive.byte_length = c.byte_length;
    // assign with an explicit count keeps the embedded NUL in the YW\0j case.
    archive.data_base64.assign(c.text, 4 * ((c.byte_length + 2) / 3));
    const auto result = verify_ara_document_archive(archive);
    ASSERT_FALSE(result.has_value());
    const Kind kind = result.error().kind;
    if (c.valid_base64) {
      EXPECT_TRUE(kind == Kind::Sha256Mismatch || kind == Kind::DecodedLengthMismatch)
          << archive.data_base64 << ": " << format_ara_archive_error(result.error());
    } else {
      EXPECT_EQ(kind, Kind::InvalidBase64) << archive.data_base64;
    }
  }
}

TEST(AraDocumentArchiveVerify, DecodedLengthAndHash) {
  auto archive = encoded("ab");  // "YWI="
  // YQ== is valid base64 of the right length for 2 declared bytes but decodes to 1, so the decoded
  // length check fails.
  archive.data_base64 = "YQ==";  // decodes to 1 byte, 2 declared
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::decoded_length_mismatch(1, 2));

  archive = encoded("abc");
  // The declared digest is upper-cased, and it still verifies, so hex case is ignored.
  std::string upper = kAbcSha256;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  archive.sha256 = upper;
  EXPECT_EQ(verify_ara_document_archive(archive).value(), bytes_of("abc"));

  // A trailing space is not trimmed, and the error keeps the declared text exactly as given.
  archive.sha256 = std::string(kAbcSha256) + " ";
  const auto spaced = verify_ara_document_archive(archive);
  EXPECT_EQ(spaced.error(),
            AraArchiveError::sha256_mismatch(std::string(kAbcSha256) + " ", kAbcSha256));
  EXPECT_EQ(format_ara_archive_error(spaced.error()), "ARA archive SHA-256 mismatch (declared " +
                                                          std::string(kAbcSha256) + " , actual " +
                                                          kAbcSha256 + ")");
  // A digest with 63 of its 64 hex digits is reported as a mismatch, not as a separate format
  // error.
  archive.sha256 = std::string(kAbcSha256).substr(0, 63);
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::Sha256Mismatch);
  archive.sha256 = kEmptySha256;
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::sha256_mismatch(kEmptySha256, kAbcSha256));

  // Kept keys take no part.
  archive = encoded("abc");
  archive.extra["note"] = daw::json::AnyValue::parse("1").value();
  EXPECT_EQ(verify_ara_document_archive(archive).value(), bytes_of("abc"));
}

TEST(AraDocumentArchiveVerify, FirstFailureInOrder) {
  // Every defect at once; each step repairs the one reported and the next one shows.
  AraDocumentArchive archive = encoded("abcd");  // "YWJjZA=="
  archive.factory_id = "";
  archive.byte_length = kMaxAraArchiveBytes + 1;
  archive.data_base64 = std::string(kMaxAraArchiveBase64Length + 1, 'A');
  archive.sha256 = "00";

  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::InvalidField);
  archive.factory_id = "f";
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::TooLarge);
  // byte_length 5 makes the required length 8. The oversized base64 is still there, so the
  // encoded-length limit fails next.
  archive.byte_length = 5;
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::Base64TooLong);
  // Seven characters against the 8 required for 5 bytes.
  archive.data_base64 = "YWJjZA=";
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::Base64LengthMismatch);
  // The length is right now, but ! is outside the base64 alphabet.
  archive.data_base64 = "YWJjZA=!";
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::InvalidBase64);
  // Valid base64 of abcd decodes to 4 bytes against the declared 5.
  archive.data_base64 = "YWJjZA==";
  EXPECT_EQ(verify_ara_document_archive(archive).error(),
            AraArchiveError::decoded_length_mismatch(4, 5));
  // The lengths now agree, which leaves the hash 00 to fail.
  archive.byte_length = 4;
  EXPECT_EQ(verify_ara_document_archive(archive).error().kind, Kind::Sha256Mismatch);
  archive.sha256 = encoded("abcd").sha256;
  EXPECT_EQ(verify_ara_document_archive(archive).value(), bytes_of("abcd"));
}

TEST(AraDocumentArchiveError, Texts) {
  struct Case {
    AraArchiveError error;
    const char* text;
  };
  // Each error's field and numbers are placed into a fixed sentence. sha256_mismatch keeps the
  // declared and actual digests exactly as given, case included.
  const Case cases[] = {
      {AraArchiveError::invalid_field("factoryId", "must not be empty"),
       "ARA archive factoryId must not be empty"},
      {AraArchiveError::invalid_field("pluginName", "must not contain NUL"),
       "ARA archive pluginName must not contain NUL"},
      {AraArchiveError::field_too_long("pluginName", 65536, 65535),
       "ARA archive pluginName is 65536 bytes; maximum is 65535 bytes"},
      {AraArchiveError::too_large(67108865, 67108864),
       "ARA archive is 67108865 bytes; maximum is 67108864 bytes"},
      {AraArchiveError::base64_too_long(89478489, 89478488),
       "ARA archive base64 is 89478489 bytes; maximum encoded length is 89478488"},
      {AraArchiveError::base64_length_mismatch(5, 4), "ARA archive base64 length is 5; expected 4"},
      {AraArchiveError::invalid_base64(), "ARA archive contains invalid base64"},
      {AraArchiveError::decoded_length_mismatch(1, 2),
       "ARA archive decoded length is 1; declared length is 2"},
      {AraArchiveError::sha256_mismatch("AB", "cd"),
       "ARA archive SHA-256 mismatch (declared AB, actual cd)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_ara_archive_error(c.error), c.text);
}

}  // namespace
}  // namespace korvanel::project
