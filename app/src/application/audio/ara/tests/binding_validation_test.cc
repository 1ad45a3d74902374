/*
 * Tests index_and_validate, which turns a project projection into one outcome per binding: a
 * status and, when the binding can run, a plan. The tests start from one valid binding and break
 * one thing at a time, which checks that the rules fire in a fixed order. They also check that
 * duplicates fail on both sides and that recoverable follows the reason. The remaining tests cover
 * document naming, id validity, archive restore and runtime identity against full equality.
 */
#include "korvanel/ara/binding_validation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daw/core/json/any_value.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"

namespace korvanel::ara {
namespace {

using protocol::AraBridgeAudioTrackProjection;
using project::AraBindingArchive;
using project::AraBindingMode;
using project::AraExtensionBinding;
using Reason = AraBridgeReasonCode;

// Bindings and effects share this identifier, so the plugin-match rule passes unless a case
// changes it.
const daw::plugin::PluginIdentifier kPlugin = daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"};

// The defaults a1 and c1 match valid_projection; the other fields keep their defaults, which the
// valid case shows to be acceptable.
AraExtensionBinding binding(std::string id, std::string bridge_track = "a1",
                            std::string clip = "c1") {
  AraExtensionBinding b;
  b.id = std::move(id);
  b.plugin_identifier = kPlugin;
  b.instrument_track_id = "i1";
  b.bridge_audio_track_id = std::move(bridge_track);
  b.audio_clip_id = std::move(clip);
  return b;
}

// One valid binding "b1": instrument i1, bridge track a1 with effect fx1, clip c1.
AraBridgeProjectProjection valid_projection() {
  AraBridgeProjectProjection p;
  p.project_name = "Song";
  p.bindings = {binding("b1")};
  p.instrument_track_ids = {"i1"};
  p.audio_tracks = {AraBridgeAudioTrackProjection{"a1", {{"fx1", kPlugin}}}};
  p.audio_clips = {{"c1", "a1", "project", "ara-bridge/b1.wav"}};
  return p;
}

// Compact JSON lets each assertion compare the whole status, including which optional fields are
// absent.
std::string status_json(const AraBindingOutcome& outcome) {
  return daw::json::to_compact(outcome.status);
}

// EXPECT rather than ASSERT, so a count mismatch is reported and front() still runs; the
// projection needs at least one binding.
AraBindingOutcome only_outcome(const AraBridgeProjectProjection& p) {
  const auto outcomes = index_and_validate(p);
  EXPECT_EQ(outcomes.size(), p.bindings.size());
  return outcomes.front();
}

TEST(AraBindingValidation, ValidBindingIsConnectingWithAPlan) {
  const auto outcome = only_outcome(valid_projection());
  // Fields absent here, reasonCode and message, are omitted from the JSON.
  EXPECT_EQ(status_json(outcome), R"({"bindingId":"b1","state":"connecting","recoverable":false})");
  ASSERT_TRUE(outcome.plan);
  const AraBridgePlanEntry& plan = *outcome.plan;
  EXPECT_EQ(plan.binding_id, "b1");
  EXPECT_EQ(plan.effect_instance_id, "fx1");
  EXPECT_EQ(plan.plugin_identifier, kPlugin);
  EXPECT_EQ(plan.instrument_track_id, "i1");
  EXPECT_EQ(plan.bridge_audio_track_id, "a1");
  EXPECT_EQ(plan.audio_clip_id, "c1");
  EXPECT_EQ(plan.document_name, "Song \xE2\x80\x94 b1");
  EXPECT_FALSE(plan.archive_restore);
  EXPECT_FALSE(plan.archive_status);
  // The runtime id comes from the effect instance id, not the binding id.
  EXPECT_EQ(plan.effect_runtime_id, daw::runtime_id_from_str("fx1"));
}

// Each row breaks one rule of an otherwise valid projection; rules run in order, so the row's
// change must trip exactly the rule it names.
struct RuleCase {
  int rule;
  // Captureless lambdas convert to this function pointer.
  void (*change)(AraBridgeProjectProjection&);
  std::string json;
};

constexpr const char* kIdsText = "ARA binding IDs must be non-empty and must not contain NUL";

// Builds the expected degraded, recoverable invalidBinding status; id and message go in raw, so
// the id must be JSON-escaped already, as in the tab row.
std::string issue(const std::string& id, const std::string& message) {
  return R"({"bindingId":")" + id + R"(","state":"degraded","reasonCode":"invalidBinding",)" +
         R"("message":")" + message + R"(","recoverable":true})";
}

// Rules 5 and 12 need a second binding or track, so those rows add one.
TEST(AraBindingValidation, ThirteenRulesInOrder) {
  const std::vector<RuleCase> cases = {
      {1, [](auto& p) { p.bindings[0].schema_version = 2; },
       R"({"bindingId":"b1","state":"degraded","reasonCode":"unsupportedSchema","message":"ARA binding schema 2 is unsupported; current schema is 1","recoverable":false})"},
      {2, [](auto& p) { p.bindings[0].mode = AraBindingMode::full(); },
       R"({"bindingId":"b1","state":"degraded","reasonCode":"unsupportedMode","message":"ARA binding mode is unsupported","recoverable":false})"},
      {2, [](auto& p) {
         p.bindings[0].mode = AraBindingMode::full();
         p.bindings[0].enabled = false;  // schema and mode come before enabled
       },
       R"({"bindingId":"b1","state":"degraded","reasonCode":"unsupportedMode","message":"ARA binding mode is unsupported","recoverable":false})"},
      {3, [](auto& p) { p.bindings[0].enabled = false; },
       R"({"bindingId":"b1","state":"disconnected","recoverable":true})"},
      {4, [](auto& p) { p.bindings[0].audio_clip_id = "   "; }, issue("b1", kIdsText)},
      {4, [](auto& p) { p.bindings[0].instrument_track_id = std::string("i\0" "1", 3); },
       issue("b1", kIdsText)},
      {4, [](auto& p) { p.bindings[0].id = "\t"; }, issue("\\t", kIdsText)},
      {5, [](auto& p) {
         p.bindings.push_back(binding("b1", "a2"));
         p.bindings[1].enabled = false;
       },
       issue("b1", "ARA binding ID must be unique within the Project")},
      {6, [](auto& p) { p.bindings.push_back(binding("b2")); },
       issue("b1", "ARA bridge AudioTrack must be dedicated to one binding")},
      {7, [](auto& p) { p.instrument_track_ids = {"i2"}; },
       issue("b1", "ARA binding target InstrumentTrack does not exist")},
      {8, [](auto& p) { p.audio_tracks[0].track_id = "a9"; },
       issue("b1", "ARA bridge AudioTrack does not exist")},
      {9, [](auto& p) { p.audio_tracks[0].effects.clear(); },
       issue("b1", "ARA bridge AudioTrack must contain exactly one effect")},
      {9, [](auto& p) { p.audio_tracks[0].effects.push_back({"fx2", kPlugin}); },
       issue("b1", "ARA bridge AudioTrack must contain exactly one effect")},
      {9, [](auto& p) {
         // Only the first entry of a track listed twice is looked at.
         p.audio_tracks.insert(p.audio_tracks.begin(), AraBridgeAudioTrackProjection{"a1", {}});
       },
       issue("b1", "ARA bridge AudioTrack must contain exactly one effect")},
      {10, [](auto& p) { p.audio_tracks[0].effects[0].id = " "; },
       issue("b1", "ARA effect instance ID must be non-empty and must not contain NUL")},
      {11, [](auto& p) {
         p.audio_tracks[0].effects[0].identifier =
             daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "D"};
       },
       issue("b1", "ARA binding PluginIdentifier does not match the bridge effect")},
      {12, [](auto& p) {
         // A second binding on another track that holds the same effect instance.
         p.bindings.push_back(binding("b2", "a2", "c2"));
         p.audio_tracks.push_back({"a2", {{"fx1", kPlugin}}});
         p.audio_clips.push_back({"c2", "a2", "project", "x.wav"});
       },
       issue("b1", "ARA effect instance must be owned by exactly one binding")},
      {13, [](auto& p) { p.audio_clips[0].source = "absolute"; },
       issue("b1", "ARA bridge AudioClip does not belong to the dedicated AudioTrack")},
      {13, [](auto& p) { p.audio_clips[0].path = " "; },
       issue("b1", "ARA bridge AudioClip does not belong to the dedicated AudioTrack")},
      {13, [](auto& p) { p.audio_clips[0].track_id = "a2"; },
       issue("b1", "ARA bridge AudioClip does not belong to the dedicated AudioTrack")},
      {13, [](auto& p) { p.audio_clips.push_back({"c1", "x", "project", "y.wav"}); },
       issue("b1", "ARA bridge AudioClip does not belong to the dedicated AudioTrack")},
  };
  // Each row starts from a fresh valid projection; only the first outcome is checked, and it must
  // carry no plan.
  for (const auto& c : cases) {
    SCOPED_TRACE("rule " + std::to_string(c.rule) + ": " + c.json);
    AraBridgeProjectProjection p = valid_projection();
    c.change(p);
    const auto outcomes = index_and_validate(p);
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(status_json(outcomes[0]), c.json);
    EXPECT_FALSE(outcomes[0].plan);
  }
}

TEST(AraBindingValidation, DuplicatesFailOnBothSides) {
  AraBridgeProjectProjection p = valid_projection();
  // Same id on a different track and clip, so only the duplicate-id rule can fire.
  p.bindings.push_back(binding("b1", "a2", "c2"));
  const auto both = index_and_validate(p);
  ASSERT_EQ(both.size(), 2u);
  for (const auto& outcome : both) {
    EXPECT_EQ(outcome.status.message, "ARA binding ID must be unique within the Project");
  }

  // A disabled second binding on the same track does not take the track.
  p = valid_projection();
  p.bindings.push_back(binding("b2"));
  EXPECT_EQ(index_and_validate(p)[1].status.message,
            "ARA bridge AudioTrack must be dedicated to one binding");
  // Unlike a duplicate id in rule 5, a disabled binding does not claim its track, so the first
  // binding gets its plan.
  p.bindings[1].enabled = false;
  const auto outcomes = index_and_validate(p);
  EXPECT_TRUE(outcomes[0].plan);
  EXPECT_EQ(outcomes[1].status.state, AraBridgeState::disconnected);
}

// active is not recoverable and disconnected is, whatever the table says of degraded reasons.
TEST(AraBindingValidation, RecoverableFollowsTheReason) {
  const std::vector<std::pair<Reason, bool>> table = {
      {Reason::unsupported_schema, false}, {Reason::unsupported_mode, false},
      {Reason::invalid_binding, true},     {Reason::plugin_unavailable, true},
      {Reason::ara_unsupported, false},    {Reason::bind_failed, true},
      {Reason::model_failed, true},        {Reason::archive_corrupt, true},
      {Reason::archive_incompatible, true}, {Reason::runtime_unavailable, true}};
  for (const auto& [reason, recoverable] : table) {
    EXPECT_EQ(degraded_status("b", reason, "m").recoverable, recoverable);
  }
  EXPECT_EQ(daw::json::to_compact(active_status("b")),
            R"({"bindingId":"b","state":"active","recoverable":false})");
  EXPECT_EQ(daw::json::to_compact(disconnected_status("b")),
            R"({"bindingId":"b","state":"disconnected","recoverable":true})");
}

// Trims white space, drops NUL bytes, and falls back to "ARA Bridge" plus the id when nothing is
// left; the last case shows that multi-byte white space is trimmed too.
TEST(AraBindingValidation, DocumentNames) {
  EXPECT_EQ(ara_document_name("  Song  ", "b1"), "Song \xE2\x80\x94 b1");
  EXPECT_EQ(ara_document_name(std::string("S\0ng", 4), "b1"), "Sng \xE2\x80\x94 b1");
  EXPECT_EQ(ara_document_name("   ", "b1"), "ARA Bridge b1");
  EXPECT_EQ(ara_document_name("", "b1"), "ARA Bridge b1");
  EXPECT_EQ(ara_document_name(std::string(3, '\0'), "b1"), "ARA Bridge b1");
  EXPECT_EQ(ara_document_name("\xC2\xA0Song\xE3\x80\x80", "b1"), "Song \xE2\x80\x94 b1");
}

TEST(AraBindingValidation, IdsAreTrimmedByUnicodeWhiteSpace) {
  EXPECT_TRUE(is_valid_ara_id("a"));
  // Surrounding spaces are allowed; only an id that is blank after trimming, or one containing
  // NUL, fails.
  EXPECT_TRUE(is_valid_ara_id(" a "));
  EXPECT_FALSE(is_valid_ara_id(""));
  EXPECT_FALSE(is_valid_ara_id("\xE2\x80\x83"));  // em space
  EXPECT_FALSE(is_valid_ara_id(std::string("a\0", 2)));
}

AraBindingArchive typed(project::AraDocumentArchive archive) {
  return AraBindingArchive::typed(
      std::make_shared<const project::AraDocumentArchive>(std::move(archive)));
}

// A verified archive becomes archive_restore and the status stays connecting. A corrupt or opaque
// one keeps the plan but drops the restore, and the degraded status is mirrored in archive_status.
TEST(AraBindingValidation, ArchiveRestoreDecisions) {
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  const project::AraArchiveIdentity identity{"f", "d", "P", "M", "", "1"};
  const auto good = project::encode_ara_document_archive(identity, bytes);
  ASSERT_TRUE(good);

  AraBridgeProjectProjection p = valid_projection();
  p.bindings[0].document_archive = typed(*good);
  auto outcome = only_outcome(p);
  ASSERT_TRUE(outcome.plan && outcome.plan->archive_restore);
  EXPECT_EQ(outcome.plan->archive_restore->identity, identity);
  EXPECT_EQ(*outcome.plan->archive_restore->bytes, bytes);
  EXPECT_FALSE(outcome.plan->archive_status);
  EXPECT_EQ(outcome.status.state, AraBridgeState::connecting);

  project::AraDocumentArchive corrupt = *good;
  // A replaced declared digest makes verification fail while the payload stays the same.
  corrupt.sha256 = std::string(64, '0');
  p.bindings[0].document_archive = typed(corrupt);
  outcome = only_outcome(p);
  ASSERT_TRUE(outcome.plan);
  EXPECT_FALSE(outcome.plan->archive_restore);
  EXPECT_EQ(outcome.plan->archive_status, outcome.status);
  EXPECT_EQ(status_json(outcome),
            R"({"bindingId":"b1","state":"degraded","reasonCode":"archiveCorrupt",)"
            R"("message":"ARA archive could not be verified (ARA archive SHA-256 mismatch (declared )"
            R"(0000000000000000000000000000000000000000000000000000000000000000, actual )"
            R"(ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad)); a )"
            R"(fresh document will be opened","recoverable":true})");

  // A bare JSON string stands for an archive that is not typed, so it reaches the plan as opaque.
  auto text = daw::json::read_text<daw::json::AnyValue>(R"("an old archive")");
  ASSERT_TRUE(text);
  p.bindings[0].document_archive =
      AraBindingArchive::opaque(std::make_shared<const daw::json::AnyValue>(*text));
  outcome = only_outcome(p);
  ASSERT_TRUE(outcome.plan);
  EXPECT_FALSE(outcome.plan->archive_restore);
  EXPECT_EQ(status_json(outcome),
            R"({"bindingId":"b1","state":"degraded","reasonCode":"archiveIncompatible",)"
            R"("message":"ARA archive uses an unsupported payload schema; a fresh document will )"
            R"(be opened","recoverable":true})");
}

// same_runtime_identity ignores document_name and archive_status but not audio_clip_id, while ==
// compares every field.
TEST(AraBindingValidation, RuntimeIdentityIgnoresNameAndArchive) {
  auto a = *only_outcome(valid_projection()).plan;
  auto b = a;
  b.document_name = "Other";
  b.archive_status = degraded_status("b1", Reason::archive_corrupt, "x");
  EXPECT_TRUE(a.same_runtime_identity(b));
  EXPECT_FALSE(a == b);
  b.audio_clip_id = "c2";
  EXPECT_FALSE(a.same_runtime_identity(b));
}

}  // namespace
}  // namespace korvanel::ara
