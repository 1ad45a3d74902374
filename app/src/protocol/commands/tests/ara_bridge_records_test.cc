/*
 * Tests the JSON forms of the ARA bridge records. It covers how a projection and its bindings read
 * in object and array form, how undeclared binding keys are kept and written back, and the exact
 * texts of read errors. It also covers the capture binding's open mode and optional length, and
 * the byte-exact output of statuses, media replies and capture results. Records with an array form
 * are read in both read modes. Argument reads compare against the message wrapped with the command
 * and argument names.
 */
#include "korvanel/protocol/ara_bridge_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"
#include "json_read_support.h"
#include "korvanel/project/ara_capture_records.h"

namespace korvanel::protocol {
namespace {

using daw::json::CommandReply;
using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;
using project::AraBindingMode;
using testing::argument_error;
using testing::read_argument;

// A binding in object form that has every declared key except enabled and schemaVersion, plus one
// undeclared key, color, which the reader keeps.
constexpr const char* kBinding =
    R"({"id": "b1", "pluginIdentifier": {"format": "vst3", "path": "/p/M.vst3", "classId": "C"},)"
    R"( "instrumentTrackId": "i1", "bridgeAudioTrackId": "a1", "audioClipId": "c1",)"
    R"( "mode": "bridge", "color": "red"})";

// Wraps the given bindings text in an otherwise fixed projection, so each test varies only the
// bindings. The fixed parts are one instrument track, one audio track a1 whose effect fx1 is given
// in array form, and one audio clip c1, also in array form.
std::string projection(const std::string& bindings) {
  return R"({"projectName": "Song", "bindings": )" + bindings +
         R"(, "instrumentTrackIds": ["i1"], "audioTracks": [{"trackId": "a1", "effects":)"
         R"( [["fx1", ["vst3", "/p/M.vst3", "C"]]]}], "audioClips": [["c1", "a1", "project",)"
         R"( "ara/b1.wav"]]})";
}

TEST(AraBridgeProjectProjection, ReadsBothForms) {
  // Read as the projection argument of ara_bridge_configure_project.
  const auto read = read_argument<AraBridgeProjectProjection>(
      "ara_bridge_configure_project", "projection", projection(std::string("[") + kBinding + "]"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->project_name, "Song");
  ASSERT_EQ(read->bindings.size(), 1u);
  EXPECT_EQ(read->bindings[0].id, "b1");
  // A kept key holds its raw JSON text, quotes included, not the decoded string.
  EXPECT_EQ(read->bindings[0].extra.at("color").text(), R"("red")");
  EXPECT_EQ(read->instrument_track_ids, std::vector<std::string>{"i1"});
  // The effect's array form, ["vst3", path, classId], reads as a VST3 identifier.
  const AraBridgeAudioTrackProjection track{
      "a1", {{"fx1", daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"}}}};
  EXPECT_EQ(read->audio_tracks, std::vector<AraBridgeAudioTrackProjection>{track});
  EXPECT_EQ(read->audio_clips,
            (std::vector<AraBridgeAudioClipProjection>{{"c1", "a1", "project", "ara/b1.wav"}}));

  // The projection itself has an array form; the bindings inside it have none.
  for (const ReadMode mode : kBothModes) {
    // Five elements with empty lists is the smallest array form, so each of the four lists may be
    // empty.
    const auto array = read_in<AraBridgeProjectProjection>(mode, R"(["S", [], [], [], []])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, (AraBridgeProjectProjection{"S", {}, {}, {}, {}}));
  }
  // A binding keeps what the page sent and writes it back after its declared keys.
  EXPECT_EQ(to_compact(read->bindings[0]),
            R"({"id":"b1","pluginIdentifier":{"format":"vst3","path":"/p/M.vst3","classId":"C"},)"
            R"("instrumentTrackId":"i1","bridgeAudioTrackId":"a1","audioClipId":"c1",)"
            R"("mode":"bridge","enabled":true,"schemaVersion":1,"color":"red"})");
}

TEST(AraBridgeProjectProjection, KeptKeysAreWrittenInAscendingByteOrder) {
  // Undeclared keys b, a and B are placed around the declared ones, the plug-in identifier uses
  // its array form, and schemaVersion is given, so the output shows where each one lands.
  const std::string binding =
      R"({"b": 2, "id": "b1", "pluginIdentifier": ["vst3", "/p", "C"], "a": {"y": 1, "x": 2},)"
      R"( "instrumentTrackId": "i", "bridgeAudioTrackId": "a", "audioClipId": "c",)"
      R"( "mode": "full", "B": null, "schemaVersion": 3})";
  const auto read = read_argument<AraBridgeProjectProjection>(
      "ara_bridge_configure_project", "projection", projection("[" + binding + "]"));
  ASSERT_TRUE(read) << read.error();
  // Declared keys come first in declared order, and schemaVersion keeps the given 3. Kept keys
  // follow, sorted by bytes, so uppercase B precedes a and b. The nested object a is sorted too,
  // from y, x to x, y. The identifier is written back in its object form and the null is kept as
  // null.
  EXPECT_EQ(to_compact(read->bindings.at(0)),
            R"({"id":"b1","pluginIdentifier":{"format":"vst3","path":"/p","classId":"C"},)"
            R"("instrumentTrackId":"i","bridgeAudioTrackId":"a","audioClipId":"c","mode":"full",)"
            R"("enabled":true,"schemaVersion":3,"B":null,"a":{"x":2,"y":1},"b":2})");
}

TEST(AraBridgeProjectProjection, ErrorTexts) {
  struct Case {
    std::string value;
    const char* message;
  };
  // Missing keys are named in declared order: with both projectName and bindings absent,
  // projectName is the one reported. A binding must be an object, so an array binding is a type
  // error. An array that is too short names the expected count, while one that is too long says
  // fewer elements were expected. The identifier takes only the format vst3.
  const Case cases[] = {
      {R"({"projectName": "S", "bindings": [], "instrumentTrackIds": [], "audioTracks": []})",
       "missing field `audioClips`"},
      {R"({"instrumentTrackIds": [], "audioTracks": [], "audioClips": []})",
       "missing field `projectName`"},
      {projection("null"), "invalid type: null, expected a sequence"},
      {projection(R"([["b1"]])"), "invalid type: sequence, expected struct AraExtensionBinding"},
      {projection(R"([{"id": "b1"}])"), "missing field `pluginIdentifier`"},
      {R"(["S", [], [], []])",
       "invalid length 4, expected struct AraBridgeProjectProjection with 5 elements"},
      {R"(["S", [], [], [], [], 1])", "invalid length 6, expected fewer elements in array"},
      {R"(["S", [], [], [["a1"]], []])",
       "invalid length 1, expected struct AraBridgeAudioTrackProjection with 2 elements"},
      {R"(["S", [], [], [["a1", [["fx"]]]], []])",
       "invalid length 1, expected struct AraBridgeEffectProjection with 2 elements"},
      {R"(["S", [], [], [["a1", [["fx", "vst3"]]]], []])",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)"},
      {R"(["S", [], [], [["a1", [["fx", {"format": "vst2"}]]]], []])",
       "unknown variant `vst2`, expected `vst3`"},
      {R"(["S", [], [], [], [["c1", "a1", "project"]]])",
       "invalid length 3, expected struct AraBridgeAudioClipProjection with 4 elements"},
      {R"(["S", [], [1], [], []])", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct AraBridgeProjectProjection"},
  };
  // Every case must fail with exactly the message wrapped by argument_error.
  for (const Case& c : cases) {
    EXPECT_EQ(read_argument<AraBridgeProjectProjection>("ara_bridge_configure_project",
                                                        "projection", c.value)
                  .error(),
              argument_error("ara_bridge_configure_project", "projection", c.message))
        << c.value;
  }
}

TEST(AraArchiveCaptureBinding, ReadsTheOpenModeAndTheOptionalLength) {
  struct Case {
    const char* text;
    AraArchiveCaptureBinding expected;
  };
  // The array form takes four or five elements, and the fifth, existingArchiveByteLength, defaults
  // to 0. The mode names bridge and full are matched exactly; anything else, even "Bridge" or an
  // empty text, is kept as an other mode rather than refused. The second row carries the largest
  // u32 and u64 values, which read without loss.
  const Case cases[] = {
      {R"(["b1", true, "bridge", 1])", {"b1", true, AraBindingMode::bridge(), 1, 0}},
      {R"(["b1", false, "full", 4294967295, 18446744073709551615])",
       {"b1", false, AraBindingMode::full(), 4294967295u, 18446744073709551615u}},
      {R"({"bindingId": "b1", "enabled": true, "mode": "Bridge", "schemaVersion": 2})",
       {"b1", true, AraBindingMode::other("Bridge"), 2, 0}},
      {R"({"bindingId": "b1", "enabled": true, "mode": "", "schemaVersion": 2,)"
       R"( "existingArchiveByteLength": 512})",
       {"b1", true, AraBindingMode::other(""), 2, 512}},
  };
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      const auto read = read_in<AraArchiveCaptureBinding>(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
  // A three-element array is too short and the mode must be a string. The u32 refuses 2^32, -1 and
  // even 1.0. Neither the optional length nor enabled accepts null. Only the six-element array is
  // given two texts, one for each read mode's wording of an overlong array.
  const ModeErrorCase errors[] = {
      {R"(["b1", true, "bridge"])", nullptr,
       "invalid length 3, expected struct AraArchiveCaptureBinding with 5 elements"},
      {R"(["b1", true, "bridge", 1, 0, 0])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {R"(["b1", true, 1, 1])", nullptr, "invalid type: integer `1`, expected a string"},
      {R"(["b1", true, "full", 4294967296])", nullptr,
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["b1", true, "full", 1.0])", nullptr, "invalid type: floating point `1.0`, expected u32"},
      {R"(["b1", true, "full", -1])", nullptr, "invalid value: integer `-1`, expected u32"},
      {R"({"bindingId": "b1", "enabled": true, "mode": "full", "schemaVersion": 1,)"
       R"( "existingArchiveByteLength": null})",
       nullptr, "invalid type: null, expected u64"},
      {R"({"enabled": true})", nullptr, "missing field `bindingId`"},
      {R"({"bindingId": "b", "enabled": null, "mode": "full", "schemaVersion": 1})", nullptr,
       "invalid type: null, expected a boolean"},
  };
  expect_mode_errors<AraArchiveCaptureBinding>(errors);

  // The bindings argument must be a list; an object is refused as a map.
  EXPECT_EQ(read_argument<std::vector<AraArchiveCaptureBinding>>("plugin_ara_capture_archives",
                                                                 "bindings", "{}")
                .error(),
            argument_error("plugin_ara_capture_archives", "bindings",
                           "invalid type: map, expected a sequence"));
  // The capture purpose reads from its lowercase name.
  EXPECT_EQ(read_argument<project::AraArchiveCapturePurpose>("plugin_ara_capture_archives",
                                                             "purpose", R"("autosave")")
                .value(),
            project::AraArchiveCapturePurpose::Autosave);
}

TEST(AraBridgeStatus, LeavesOutReasonAndMessageWhenNone) {
  // Four statuses cover each combination of reason code and message being present or absent.
  const std::vector<AraBridgeStatus> statuses = {
      {"b1", AraBridgeState::active, std::nullopt, std::nullopt, false},
      {"b2", AraBridgeState::degraded, AraBridgeReasonCode::archive_incompatible,
       "archive from \"v2\"", true},
      {"b3", AraBridgeState::disconnected, AraBridgeReasonCode::runtime_unavailable, std::nullopt,
       false},
      {"b4", AraBridgeState::connecting, std::nullopt, "waiting", true},
  };
  const std::string written = to_compact(statuses);
  // Absent optional fields are left out rather than written as null, enum values are written in
  // camelCase, and the quotes in the message are escaped.
  EXPECT_EQ(written,
            R"([{"bindingId":"b1","state":"active","recoverable":false},)"
            R"({"bindingId":"b2","state":"degraded","reasonCode":"archiveIncompatible",)"
            R"("message":"archive from \"v2\"","recoverable":true},)"
            R"({"bindingId":"b3","state":"disconnected","reasonCode":"runtimeUnavailable",)"
            R"("recoverable":false},)"
            R"({"bindingId":"b4","state":"connecting","message":"waiting","recoverable":true}])");
  // An empty list is written as an empty array.
  EXPECT_EQ(to_compact(std::vector<AraBridgeStatus>{}), "[]");
  // The written text reads back to the same statuses in both modes, so the omitted keys read as
  // none.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<std::vector<AraBridgeStatus>>(mode, written).value(), statuses);
  }
  // The event carries the same bytes as the reply's element.
  const auto event = ara_bridge_status_event(statuses[1]);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "ara:bridge-status");
  EXPECT_EQ(event->payload, to_compact(statuses[1]));
}

TEST(AraPrepareBridgeMedia, ReplyAndRejection) {
  // The audio file's third member is none, and the written form leaves it out.
  const AraBridgeMediaReply media{
      "/p/ara/b1.wav", {"project", "ara/b1.wav", std::nullopt}, 48000, 2, 48000, false};
  // A success is resolved with the media record written compactly, its keys in declared order.
  EXPECT_EQ(ara_prepare_bridge_media_reply(media),
            (CommandReply{CommandReply::Outcome::resolved,
                          R"({"absolutePath":"/p/ara/b1.wav","audioFile":{"source":"project",)"
                          R"("path":"ara/b1.wav"},"sampleRate":48000,"channelCount":2,)"
                          R"("frameCount":48000,"reused":false})"}));
  struct Case {
    AraBridgeMediaErrorCode code;
    const char* json;
  };
  // Each error code is written first in the rejected payload, under its camelCase name.
  const Case cases[] = {
      {AraBridgeMediaErrorCode::invalid_project_path, R"({"code":"invalidProjectPath",)"},
      {AraBridgeMediaErrorCode::invalid_binding_id, R"({"code":"invalidBindingId",)"},
      {AraBridgeMediaErrorCode::invalid_sample_rate, R"({"code":"invalidSampleRate",)"},
      {AraBridgeMediaErrorCode::filesystem, R"({"code":"filesystem",)"},
  };
  for (const Case& c : cases) {
    // Every code shares one message containing quotes, so each rejection also shows the escaping.
    const AraBridgeMediaErrorReply error{c.code, "sample rate 0 \"Hz\" is out of range"};
    EXPECT_EQ(ara_prepare_bridge_media_reply(daw::Unexpected(error)),
              (CommandReply{
                  CommandReply::Outcome::rejected,
                  std::string(c.json) + R"("message":"sample rate 0 \"Hz\" is out of range"})"}));
  }
}

TEST(AraArchiveCaptureResults, ReplyList) {
  // The first result has an archive with only a factory id, a byte length and two kept keys. The
  // second result keeps its defaults apart from its binding id and one diagnostic.
  project::AraDocumentArchive archive;
  archive.factory_id = "f";
  archive.byte_length = 3;
  archive.extra["zeta"] = daw::json::AnyValue::parse("[1]").value();
  archive.extra["alpha"] = daw::json::AnyValue::parse(R"({"b": 1, "a": 2})").value();
  std::vector<project::AraArchiveCaptureResult> results(2);
  results[0].binding_id = "b1";
  results[0].status = project::AraArchiveCaptureStatus::Captured;
  results[0].document_archive = std::make_shared<const project::AraDocumentArchive>(archive);
  results[1].binding_id = "b2";
  results[1].diagnostics = {
      {"b2", project::AraArchiveCaptureCode::DeadlineExceeded, "took too long"}};
  // Unset archive strings are written as empty strings rather than left out. Kept keys follow the
  // declared ones in byte order, alpha before zeta, and alpha's own keys are sorted too. The
  // second result's untouched status is written as failed and its null archive pointer as null.
  // The first result's empty diagnostics become an empty array.
  EXPECT_EQ(to_compact(results),
            R"([{"bindingId":"b1","status":"captured","documentArchive":{"factoryId":"f",)"
            R"("documentArchiveId":"","pluginName":"","manufacturerName":"","informationUrl":"",)"
            R"("pluginVersion":"","byteLength":3,"sha256":"","dataBase64":"",)"
            R"("alpha":{"a":2,"b":1},"zeta":[1]},"diagnostics":[]},)"
            R"({"bindingId":"b2","status":"failed","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"b2","code":"deadlineExceeded","message":"took too long"}]}])");
}

}  // namespace
}  // namespace korvanel::protocol
