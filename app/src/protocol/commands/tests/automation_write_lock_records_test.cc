/*
 * Tests reading `AutomationWriteLockReplaceRequest` from the `request` argument of
 * `automation_replace_write_locks`, and writing every `AutomationWriteLockReply` variant. A
 * request is accepted as an object with keys in any order and unknown keys skipped, or as a
 * positional array in the order epoch, projectRevision, expectedRevision, targets. Each target may
 * itself be an object or a short array. Error cases pin the exact message after `argument_error`
 * adds the command and key prefix, and reply cases pin the exact compact bytes.
 */
#include "korvanel/protocol/automation_write_lock_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/io.h"

namespace korvanel::protocol {
namespace {

using project::AutomationTarget;
using testing::argument_error;
using testing::read_argument;

constexpr const char* kCommand = "automation_replace_write_locks";

// Wraps the JSON as the value of a "request" key in a sorted-key payload and reads it through the
// command surface, so a failed read returns the message already prefixed with the command and key.
daw::Result<AutomationWriteLockReplaceRequest> read_request(std::string_view json) {
  return read_argument<AutomationWriteLockReplaceRequest>(kCommand, "request", json);
}

// Builds a target with only the track id and kind set, leaving every optional member at its
// default; this matches what the reader yields when those keys are absent.
AutomationTarget gain(std::string track) {
  AutomationTarget target;
  target.track_id = std::move(track);
  target.kind = "gain";
  return target;
}

TEST(AutomationWriteLockReplaceRequest, ReadsObjectAndArrayForms) {
  // Target with a plugin instance and parameter id, compared against the object form in the second
  // case.
  AutomationTarget plugin;
  plugin.track_id = "t2";
  plugin.kind = "pluginParam";
  plugin.plugin_instance_id = "fx-1";
  plugin.param_id = 7;
  // Target with a send bus id, compared against the object element of the fourth, array-form case.
  AutomationTarget send;
  send.track_id = "t3";
  send.kind = "send";
  send.send_target_bus_id = "ret-a";
  struct Case {
    const char* text;
    AutomationWriteLockReplaceRequest expected;
  };
  // Expected values are listed as epoch, projectRevision, expectedRevision, targets. In the second
  // case the keys appear in reverse order, yet they still give {2, 9, 3}. A "ccNumber": null reads
  // as none, so that target equals `plugin`, and the "extra" key is ignored. The last case reads
  // the u64 maximum for epoch exactly.
  const Case cases[] = {
      {R"({"epoch": 4, "projectRevision": 17, "expectedRevision": 0, "targets": []})",
       {4, 17, 0, {}}},
      {R"({"targets": [{"trackId": "t1", "kind": "gain"},
                       {"trackId": "t2", "kind": "pluginParam", "pluginInstanceId": "fx-1",
                        "paramId": 7, "ccNumber": null}],
           "expectedRevision": 3, "projectRevision": 9, "epoch": 2, "extra": "skipped"})",
       {2, 9, 3, {gain("t1"), plugin}}},
      // A target as the array of a track id and a kind: every optional key none.
      {R"([4, 17, 0, [["t1", "gain"]]])", {4, 17, 0, {gain("t1")}}},
      {R"([1, 2, 3, [{"trackId": "t3", "kind": "send", "sendTargetBusId": "ret-a"}]])",
       {1, 2, 3, {send}}},
      {R"({"epoch": 18446744073709551615, "projectRevision": 0, "expectedRevision": 0,
           "targets": []})",
       {18446744073709551615ull, 0, 0, {}}},
  };
  // ASSERT stops at the first failed read and prints the text and the reader's error.
  for (const Case& c : cases) {
    const auto read = read_request(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(AutomationWriteLockReplaceRequest, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Three elements fail by naming the struct's four-element size, while five fail with "fewer
  // elements". A string in the second slot fails on its type before the short length is noticed.
  // The cases with missing keys expect the first missing field in declaration order. A -1 is an
  // invalid value, but 1.5 and null are invalid types. A null `targets` is also refused.
  const Case cases[] = {
      {R"([4, 17, 0])",
       "invalid length 3, expected struct AutomationWriteLockReplaceRequest with 4 elements"},
      {R"([4, 17, 0, [], 1])", "invalid length 5, expected fewer elements in array"},
      // A type error in an element comes before the length error of the array.
      {R"([4, "x"])", R"(invalid type: string "x", expected u64)"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": -1, "targets": []})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": 1.5, "targets": []})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"targets": []})", "missing field `epoch`"},
      {R"({"epoch": 1, "targets": []})", "missing field `projectRevision`"},
      {R"({"epoch": 1, "projectRevision": 1, "targets": []})", "missing field `expectedRevision`"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": 1})", "missing field `targets`"},
      {R"({"epoch": null, "projectRevision": 1, "expectedRevision": 1, "targets": []})",
       "invalid type: null, expected u64"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": 1, "targets": null})",
       "invalid type: null, expected a sequence"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": 1, "targets": [3]})",
       "invalid type: integer `3`, expected struct AutomationTarget"},
      {R"({"epoch": 1, "projectRevision": 1, "expectedRevision": 1,
           "targets": [{"kind": "gain"}]})",
       "missing field `trackId`"},
      {R"("request")",
       R"(invalid type: string "request", expected struct AutomationWriteLockReplaceRequest)"},
  };
  // Every case must fail, and the whole message must match the prefixed text exactly.
  for (const Case& c : cases) {
    const auto read = read_request(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), argument_error(kCommand, "request", c.error)) << c.text;
  }
}

// Applied writes only status, epoch and revision. Rejected adds projectRevision and a reason
// object tagged by "kind". UnresolvedTarget adds the target index and a camelCase code, and
// TooManyTargets writes "limit":256 even though the variant is built empty.
TEST(AutomationWriteLockReply, WritesEveryVariant) {
  namespace reject = write_lock_reject;
  using write_lock_reply::Applied;
  using write_lock_reply::Rejected;
  struct Case {
    AutomationWriteLockReply reply;
    const char* json;
  };
  const Case cases[] = {
      {Applied{3, 1}, R"({"status":"applied","epoch":3,"revision":1})"},
      {Rejected{5, 2, 9, reject::NotPlaying{}},
       R"({"status":"rejected","epoch":5,"revision":2,"projectRevision":9,)"
       R"("reason":{"kind":"notPlaying"}})"},
      {Rejected{5, 2, 9, reject::StaleEpoch{}},
       R"({"status":"rejected","epoch":5,"revision":2,"projectRevision":9,)"
       R"("reason":{"kind":"staleEpoch"}})"},
      {Rejected{5, 2, 9, reject::StaleProject{}},
       R"({"status":"rejected","epoch":5,"revision":2,"projectRevision":9,)"
       R"("reason":{"kind":"staleProject"}})"},
      {Rejected{5, 2, 9, reject::RevisionConflict{}},
       R"({"status":"rejected","epoch":5,"revision":2,"projectRevision":9,)"
       R"("reason":{"kind":"revisionConflict"}})"},
      {Rejected{0, 0, 0, reject::UnresolvedTarget{2, AutomationTargetResolveCode::unknown_kind}},
       R"({"status":"rejected","epoch":0,"revision":0,"projectRevision":0,)"
       R"("reason":{"kind":"unresolvedTarget","index":2,"code":"unknownKind"}})"},
      {Rejected{1, 0, 4,
                reject::UnresolvedTarget{0, AutomationTargetResolveCode::missing_param_id}},
       R"({"status":"rejected","epoch":1,"revision":0,"projectRevision":4,)"
       R"("reason":{"kind":"unresolvedTarget","index":0,"code":"missingParamId"}})"},
      {Rejected{1, 0, 4,
                reject::UnresolvedTarget{7, AutomationTargetResolveCode::unresolved_plugin}},
       R"({"status":"rejected","epoch":1,"revision":0,"projectRevision":4,)"
       R"("reason":{"kind":"unresolvedTarget","index":7,"code":"unresolvedPlugin"}})"},
      {Rejected{1, 0, 4,
                reject::UnresolvedTarget{1, AutomationTargetResolveCode::unresolved_return}},
       R"({"status":"rejected","epoch":1,"revision":0,"projectRevision":4,)"
       R"("reason":{"kind":"unresolvedTarget","index":1,"code":"unresolvedReturn"}})"},
      {Rejected{18446744073709551615ull, 1, 2, reject::TooManyTargets{}},
       R"({"status":"rejected","epoch":18446744073709551615,"revision":1,"projectRevision":2,)"
       R"("reason":{"kind":"tooManyTargets","limit":256}})"},
  };
  // The comparison is on exact bytes, so it also checks key order and that there is no whitespace.
  for (const Case& c : cases) {
    EXPECT_EQ(daw::json::to_compact(c.reply), c.json);
  }
}

}  // namespace
}  // namespace korvanel::protocol
