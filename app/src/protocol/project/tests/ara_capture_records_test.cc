/*
 * Tests the JSON text of ARA archive capture records. Status and code enums are written as
 * camelCase strings. Diagnostics and results keep a fixed key order, with a missing archive
 * written as null. Results compare their archives by content. The purpose reader takes either a
 * bare name or a map with a single key and a null value, and each rejected input must produce
 * exactly the expected error text.
 */
#include "korvanel/project/ara_capture_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ara_test_support.h"
#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::read_in;

TEST(AraCaptureRecords, StatusAndCodeTexts) {
  using Status = AraArchiveCaptureStatus;
  using Code = AraArchiveCaptureCode;
  EXPECT_EQ(daw::json::to_compact(Status::Captured), R"("captured")");
  EXPECT_EQ(daw::json::to_compact(Status::Retained), R"("retained")");
  EXPECT_EQ(daw::json::to_compact(Status::Failed), R"("failed")");
  // Every code is paired with its expected JSON string, and the loop below checks each pair with
  // to_compact.
  const std::pair<Code, const char*> codes[] = {
      {Code::RuntimeUnavailable, R"("runtimeUnavailable")"},
      {Code::CaptureFailed, R"("captureFailed")"},
      {Code::LastGoodUsed, R"("lastGoodUsed")"},
      {Code::EncodeFailed, R"("encodeFailed")"},
      {Code::CommitFailed, R"("commitFailed")"},
      {Code::AggregateLimitExceeded, R"("aggregateLimitExceeded")"},
      {Code::BindingLimitExceeded, R"("bindingLimitExceeded")"},
      {Code::DeadlineExceeded, R"("deadlineExceeded")"},
      {Code::Cancelled, R"("cancelled")"},
      {Code::CaptureBusy, R"("captureBusy")"},
  };
  for (const auto& [code, text] : codes)
    EXPECT_EQ(daw::json::to_compact(code), text);
}

TEST(AraCaptureRecords, DiagnosticKeysInOrder) {
  // Keys must come out in the order bindingId, code, message.
  const AraArchiveCaptureDiagnostic diagnostic{"ara-1", AraArchiveCaptureCode::EncodeFailed,
                                               "ARA archive factoryId must not be empty"};
  EXPECT_EQ(daw::json::to_compact(diagnostic),
            R"({"bindingId":"ara-1","code":"encodeFailed",)"
            R"("message":"ARA archive factoryId must not be empty"})");
}

TEST(AraCaptureRecords, ResultWithoutArchiveOrDiagnostics) {
  // A null archive pointer is written as null, and an empty diagnostics list is written as [].
  const AraArchiveCaptureResult result{"ara-1", AraArchiveCaptureStatus::Failed, nullptr, {}};
  EXPECT_EQ(daw::json::to_compact(result),
            R"({"bindingId":"ara-1","status":"failed","documentArchive":null,"diagnostics":[]})");
}

TEST(AraCaptureRecords, ReplyWithArchivesAndDiagnostics) {
  // One shared archive is placed in both results, so the same archive JSON text must appear twice
  // in the reply.
  auto archive = std::make_shared<const AraDocumentArchive>(
      encode_ara_document_archive({"f", "d", "P", "M", "", "1"},
                                  std::vector<std::uint8_t>{'a', 'b', 'c'})
          .value());
  const std::vector<AraArchiveCaptureResult> reply = {
      {"ara-1", AraArchiveCaptureStatus::Captured, archive, {}},
      {"ara-2",
       AraArchiveCaptureStatus::Retained,
       archive,
       {{"ara-2", AraArchiveCaptureCode::CaptureFailed, "plug-in refused"},
        {"ara-2", AraArchiveCaptureCode::LastGoodUsed, "last good archive kept"}}},
  };
  // The expected archive text comes from the shared test support header, not from the local
  // constant of the other archive test.
  const std::string archive_json(ara_test::kAbcArchiveJson);
  EXPECT_EQ(daw::json::to_compact(reply),
            R"([{"bindingId":"ara-1","status":"captured","documentArchive":)" + archive_json +
                R"(,"diagnostics":[]},{"bindingId":"ara-2","status":"retained",)"
                R"("documentArchive":)" +
                archive_json +
                R"(,"diagnostics":[{"bindingId":"ara-2","code":"captureFailed",)"
                R"("message":"plug-in refused"},{"bindingId":"ara-2","code":"lastGoodUsed",)"
                R"("message":"last good archive kept"}]}])");

  // Results compare archives by content.
  auto same = std::make_shared<const AraDocumentArchive>(*archive);
  // A separate pointer to an equal archive still compares equal, so comparison goes through the
  // pointee.
  EXPECT_EQ((AraArchiveCaptureResult{"ara-1", AraArchiveCaptureStatus::Captured, same, {}}),
            reply[0]);
  // A null archive compares unequal to a present one.
  EXPECT_NE((AraArchiveCaptureResult{"ara-1", AraArchiveCaptureStatus::Captured, nullptr, {}}),
            reply[0]);
}

TEST(AraCaptureRecords, PurposeReader) {
  using Purpose = AraArchiveCapturePurpose;
  struct Case {
    const char* text;
    std::optional<Purpose> purpose;
    const char* error;
  };
  // When purpose is set, the text must read as that value. Otherwise, error is the exact message
  // the reader must give. Case matters, the map form needs a null value, and the map must have
  // exactly one key.
  const Case cases[] = {
      {R"("manualSave")", Purpose::ManualSave, nullptr},
      {R"("autosave")", Purpose::Autosave, nullptr},
      {R"({"autosave":null})", Purpose::Autosave, nullptr},
      {R"({"manualSave":null})", Purpose::ManualSave, nullptr},
      {R"("ManualSave")", std::nullopt,
       "unknown variant `ManualSave`, expected `manualSave` or `autosave`"},
      {R"("")", std::nullopt, "unknown variant ``, expected `manualSave` or `autosave`"},
      {R"({"Autosave":null})", std::nullopt,
       "unknown variant `Autosave`, expected `manualSave` or `autosave`"},
      {R"({"autosave":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"autosave":"x"})", std::nullopt, R"(invalid type: string "x", expected unit)"},
      {R"({"autosave":{}})", std::nullopt, "invalid type: map, expected unit"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"autosave":null,"manualSave":null})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {"0", std::nullopt, "invalid type: integer `0`, expected string or map"},
      {"null", std::nullopt, "invalid type: null, expected string or map"},
      {R"(["autosave"])", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    // Every case is read from a parsed document only.
    const auto purpose = read_in<Purpose>(ReadMode::parsed, c.text);
    if (c.purpose) {
      ASSERT_TRUE(purpose.has_value()) << c.text << ": " << purpose.error();
      EXPECT_EQ(*purpose, *c.purpose) << c.text;
    } else {
      ASSERT_FALSE(purpose.has_value()) << c.text;
      EXPECT_EQ(purpose.error(), c.error) << c.text;
    }
  }
  // Written back as its name.
  EXPECT_EQ(daw::json::to_compact(Purpose::ManualSave), R"("manualSave")");
}

}  // namespace
}  // namespace korvanel::project
