/*
 * Sets strip parameters on a Mixer and checks the stored values: decibel volume and trim become
 * linear gains capped at 4.0, pan is clamped to -1..1, and non-finite input maps to silence, the
 * top or centre. A change with a frame offset waits in the pending store, ordered by frame, and is
 * addressed to the track's record rather than the clip node it was sent through. A change at
 * offset 0, or one meeting a full store while its target has nothing waiting, lands at once.
 * By-key setters reach each node linked to a key through the one strip those nodes share, and solo
 * counts only nodes and folder buses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using audio_graph::folder_bus_node_id;
using audio_graph::kMasterNodeId;
using audio_graph::return_bus_node_id;
using testing::engine_mixer;
using testing::source;
using testing::track_node;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t kClip = 501;  // a clip node of track "t1"

// A mixer with track "t1" (its input node) and one clip node linked to it.
Mixer mixer_with_track() {
  // After the attach, kClip plays track "t1"'s strip, so every change through kClip lands on the
  // track.
  Mixer mixer = engine_mixer();
  (void)mixer.ensure_track_input_node("t1");
  (void)mixer.insert_source(kClip, source());
  (void)mixer.attach_node(kClip, make_shared_text("t1"));
  return mixer;
}

TEST(MixerParamsTest, VolumeTrimAndPanAtOnce) {
  Mixer mixer = mixer_with_track();
  const std::uint64_t t1 = track_node("t1");
  // -inf dB gives zero volume and zero gain on both sides.
  mixer.set_volume_db(t1, -kInf, 0);
  EXPECT_EQ(mixer.strip(t1)->volume, 0.0f);
  EXPECT_EQ(mixer.strip(t1)->gain_left, 0.0f);
  EXPECT_EQ(mixer.strip(t1)->gain_right, 0.0f);
  mixer.set_volume_db(t1, 20.0f, 0);
  // +20 dB would be a linear 10; the volume stops at 4.0 (about +12 dB).
  EXPECT_EQ(mixer.strip(t1)->volume, 4.0f);

  // Volume back to unity, so the gains below show trim and pan alone.
  mixer.set_volume_db(t1, 0.0f, 0);
  mixer.set_gain_trim_db(t1, -6.0f, 0);
  // 10^(-6/20) is about 0.501.
  const float trim = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_FLOAT_EQ(mixer.strip(t1)->trim, trim);
  mixer.set_pan(t1, 0.0f, 0);
  // At centre each side gets sqrt(0.5), about 0.7071, times the trim, an equal-power law.
  EXPECT_NEAR(mixer.strip(t1)->gain_left, 0.7071f * trim, 1e-4f);
  // Hard right: left gain 0, right gain the trim alone.
  mixer.set_pan(t1, 1.0f, 0);
  EXPECT_NEAR(mixer.strip(t1)->gain_left, 0.0f, 1e-6f);
  EXPECT_NEAR(mixer.strip(t1)->gain_right, trim, 1e-6f);
}

TEST(MixerParamsTest, FixedBusesUseTheBalanceLaw) {
  Mixer mixer = engine_mixer();
  // Balance law: pan 0.5 keeps the right side at 1.0 and lowers the left to 1 - 0.5.
  mixer.set_pan(folder_bus_node_id(2), 0.5f, 0);
  EXPECT_FLOAT_EQ(mixer.strip(folder_bus_node_id(2))->pan_left, 0.5f);
  EXPECT_FLOAT_EQ(mixer.strip(folder_bus_node_id(2))->pan_right, 1.0f);
  // -2 is clamped to -1: left stays 1.0 and right falls to 0.
  mixer.set_pan(return_bus_node_id(0), -2.0f, 0);
  EXPECT_FLOAT_EQ(mixer.strip(return_bus_node_id(0))->pan_left, 1.0f);
  EXPECT_FLOAT_EQ(mixer.strip(return_bus_node_id(0))->pan_right, 0.0f);
  mixer.set_pan(kMasterNodeId, 0.25f, 0);
  // 1 - 0.25 = 0.75 on the master.
  EXPECT_FLOAT_EQ(mixer.master_strip().pan_left, 0.75f);
}

TEST(MixerParamsTest, NonFiniteValuesGiveSilenceTopOrCentre) {
  struct Case {
    const char* what;
    // A pointer to one of the noexcept setters, so each case can call a different one.
    void (Mixer::*set)(std::uint64_t, float, std::uint32_t) noexcept;
    float value;
    float StripState::*field;
    float expected;
  };
  const Case cases[] = {
      {"NaN volume", &Mixer::set_volume_db, kNaN, &StripState::volume, 0.0f},
      {"+inf volume", &Mixer::set_volume_db, kInf, &StripState::volume, 4.0f},
      {"NaN trim", &Mixer::set_gain_trim_db, kNaN, &StripState::trim, 0.0f},
      {"+inf trim", &Mixer::set_gain_trim_db, kInf, &StripState::trim, 4.0f},
      {"NaN pan", &Mixer::set_pan, kNaN, &StripState::pan, 0.0f},
      {"-inf pan", &Mixer::set_pan, -kInf, &StripState::pan, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs on a track strip, a folder bus and the master.
    for (const std::uint64_t node : {track_node("t1"), folder_bus_node_id(0), kMasterNodeId}) {
      // A fresh mixer per node, so no case sees an earlier one's value.
      Mixer mixer = mixer_with_track();
      (mixer.*c.set)(node, c.value, 0);
      const StripState& strip = *mixer.strip(node);
      EXPECT_EQ(strip.*c.field, c.expected);
      EXPECT_TRUE(std::isfinite(strip.gain_left) && std::isfinite(strip.gain_right));
    }
  }
  Mixer mixer = engine_mixer();
  // set_master_gain takes a linear gain: NaN and negatives give 0, and 5 and +inf are capped at
  // 4.0.
  mixer.set_master_gain(kNaN);
  EXPECT_EQ(mixer.master_strip().volume, 0.0f);
  mixer.set_master_gain(-1.0f);
  EXPECT_EQ(mixer.master_strip().gain_left, 0.0f);
  mixer.set_master_gain(5.0f);
  EXPECT_EQ(mixer.master_strip().gain_right, 4.0f);
  mixer.set_master_gain(kInf);
  EXPECT_EQ(mixer.master_strip().volume, 4.0f);
}

// A change through a clip waits, once, for the track's record, which every node of the track
// plays.
TEST(MixerParamsTest, OffsetsQueueInFrameOrderForTheTracksRecordWithoutTouchingIt) {
  Mixer mixer = mixer_with_track();
  const std::uint64_t t1 = track_node("t1");
  mixer.set_volume_db(kClip, -6.0f, 300);
  mixer.set_pan(kClip, 0.5f, 10);
  mixer.set_gain_trim_db(kClip, -3.0f, 300);
  // Nothing waiting has touched the track's strip yet.
  EXPECT_EQ(*mixer.strip(t1), StripState{});
  const auto pending = mixer.pending_changes();
  ASSERT_EQ(pending.size(), 3u);
  // Sorted by frame, so the pan at 10 comes first; the two changes at 300 keep the order they were
  // sent, and each names t1, not kClip.
  EXPECT_EQ(pending[0], (PendingParamChange{PendingParamKind::kPan, 0.5f, t1, 10}));
  // The value waits in decibels as sent; it becomes a gain only when it lands.
  EXPECT_EQ(pending[1], (PendingParamChange{PendingParamKind::kVolume, -6.0f, t1, 300}));
  EXPECT_EQ(pending[2], (PendingParamChange{PendingParamKind::kTrim, -3.0f, t1, 300}));
}

TEST(MixerParamsTest, AChangeAtOnceThroughAClipIsTheTracks) {
  Mixer mixer = mixer_with_track();
  mixer.set_volume_db(kClip, -12.0f, 0);
  // The same pointer: the clip has no strip of its own.
  EXPECT_EQ(mixer.strip(kClip), mixer.strip(track_node("t1")));
  // 10^(-12/20) is about 0.251.
  EXPECT_FLOAT_EQ(mixer.strip(track_node("t1"))->volume, std::pow(10.0f, -12.0f / 20.0f));
}

// A store full of targets of their own each waiting once: a change for a target with nothing
// waiting applies at once, on the addressed strip alone.
TEST(MixerParamsTest, AFullQueueAppliesAtOnceOnTheAddressedStripOnly) {
  Mixer mixer = mixer_with_track();
  // Fills the store with one waiting pan for each of kPendingCapacity distinct nodes, at frames 1
  // upward.
  for (std::uint32_t i = 0; i < Mixer::kPendingCapacity; ++i) mixer.set_pan(1000 + i, 0.0f, i + 1);
  ASSERT_EQ(mixer.pending_changes().size(), Mixer::kPendingCapacity);
  (void)mixer.ensure_track_input_node("t2");
  {
    korvanel::testing::RealtimeGuard guard;
    // Frame 7 would wait, but the store is full and t1 has nothing waiting, so the change lands at
    // once and must not allocate.
    mixer.set_volume_db(kClip, -kInf, 7);
    EXPECT_EQ(guard.violations(), 0u);
  }
  EXPECT_EQ(mixer.strip(track_node("t1"))->volume, 0.0f);
  // Track t2 keeps unity volume 1.0; only the addressed strip changed.
  EXPECT_EQ(mixer.strip(track_node("t2"))->volume, 1.0f);
  // The store still holds exactly its previous kPendingCapacity changes; nothing was added.
  EXPECT_EQ(mixer.pending_changes().size(), Mixer::kPendingCapacity);
}

TEST(MixerParamsTest, ByKeyChangesTheTracksOneRecordThatEveryLinkedNodePlays) {
  Mixer mixer = mixer_with_track();
  (void)mixer.insert_source(502, source());
  (void)mixer.attach_node(502, make_shared_text("t1"));
  (void)mixer.insert_source(503, source());
  (void)mixer.link_node_key(make_shared_text("t1"), 503);  // an instrument
  (void)mixer.insert_source(600, source());
  (void)mixer.attach_node(600, make_shared_text("t2"));

  // The _now variant lands at once on the track's one record.
  mixer.set_volume_db_by_key_now("t1", -kInf);
  for (const std::uint64_t node :
       {track_node("t1"), kClip, std::uint64_t{502}, std::uint64_t{503}}) {
    // Clips attached to t1 and node 503, linked only by key, all point at the track's strip.
    EXPECT_EQ(mixer.strip(node), mixer.strip(track_node("t1"))) << node;
  }
  EXPECT_EQ(mixer.strip(track_node("t1"))->volume, 0.0f);
  // Node 600 belongs to t2 and stays at unity.
  EXPECT_EQ(mixer.strip(600)->volume, 1.0f);

  mixer.set_pan_by_key("t1", 0.5f, 64);
  // The delayed change waits once for the track node, not once per linked node.
  ASSERT_EQ(mixer.pending_changes().size(), 1u) << "one waiting change for the track";
  EXPECT_EQ(mixer.pending_changes()[0].node, track_node("t1"));

  mixer.set_mute_by_key("t1", true);
  // Mute by key lands at once on the linked instrument and leaves t2's node alone.
  EXPECT_TRUE(mixer.strip(503)->muted);
  EXPECT_FALSE(mixer.strip(600)->muted);
}

// A track without a record yet (no node has joined it) gets one from the page's values, and a
// node that joins later plays it.
TEST(MixerParamsTest, ATrackRecordMadeBeforeItsNodesIsWhatTheyPlay) {
  Mixer mixer = engine_mixer();
  mixer.set_volume_db_by_key_now("k", -6.0f);
  EXPECT_EQ(mixer.strip(track_node("k")), nullptr) << "automation by key makes no record";
  // Creates the track's record; the by-key changes that follow now land on it.
  mixer.ensure_track_strip("k");
  mixer.set_volume_db_by_key_now("k", -6.0f);
  mixer.set_pan_by_key_now("k", 0.0f);
  (void)mixer.set_track_sends(track_node("k"), SendList{{1.0f, 1.0f, 0, true}});
  // node_output reads 3 back below, once a node has joined the track.
  mixer.set_node_output(track_node("k"), 1, 3);

  (void)mixer.insert_source(700, source());
  (void)mixer.link_node_key(make_shared_text("k"), 700);
  ASSERT_NE(mixer.strip(700), nullptr);
  // Centre pan sqrt(0.5) times 10^(-6/20), about 0.707 × 0.501 ≈ 0.354.
  EXPECT_NEAR(mixer.strip(700)->gain_left, std::sqrt(0.5f) * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
  EXPECT_EQ(mixer.live_sends(700).size(), 1u);
  EXPECT_EQ(mixer.node_output(700), 3);
}

// Each value selects one mixer call in the switch below; kAdoptRoom swaps in a room made before
// the guard.
enum class KeyOp : std::uint8_t {
  kLink,
  kAttach,
  kRemoveLink,
  kRemoveNode,
  kRemoveSource,
  kRemoveSourceKeepLink,
  kAdoptRoom,
};
struct KeyStep {
  KeyOp op;
  std::uint64_t node = 0;
  // The switch maps 'a' to key "a" and any other character to "b"; steps with no key use 'a'.
  char key = 'a';
};

// Nodes 0 to 5 with sources (a node id may be any number, 0 too): 0, 1, 2 and 3 attached to
// track "a" in that order, 4 to "b", 5 to none. After the steps, changes by key reach exactly
// the nodes then linked to the key, and a node taken off a key (given a strip again) is not
// reached. Links, removals and rooms run as on the audio thread: nothing allocated or freed.
TEST(MixerParamsTest, ByKeyChangesReachExactlyTheNodesLinkedToTheKey) {
  // Maps a key to its track input node id; the mixer is built with it, and the test uses it to
  // check which node a pending change names.
  const KeyHasher hasher = audio_graph::track_input_node_id;
  using enum KeyOp;
  struct Case {
    const char* what;
    std::vector<KeyStep> steps;
    std::vector<std::uint64_t> on_a;
    std::vector<std::uint64_t> on_b;
  };
  // Each case gives its steps and the nodes expected on "a" and "b" once they have run.
  const Case cases[] = {
      {"several nodes on one key", {}, {0, 1, 2, 3}, {4}},
      {"relinked to the other key", {{kLink, 2, 'b'}}, {0, 1, 3}, {2, 4}},
      {"attached to the other key", {{kAttach, 1, 'b'}}, {0, 2, 3}, {1, 4}},
      {"linked again to its own key", {{kLink, 1, 'a'}, {kAttach, 3, 'a'}}, {0, 1, 2, 3}, {4}},
      {"a node linked for the first time", {{kLink, 5, 'b'}}, {0, 1, 2, 3}, {4, 5}},
      {"the last linked (the list's head) removed", {{kRemoveNode, 3}}, {0, 1, 2}, {4}},
      {"a middle node removed", {{kRemoveNode, 2}}, {0, 1, 3}, {4}},
      {"the first linked (the list's tail) removed", {{kRemoveNode, 0}}, {1, 2, 3}, {4}},
      {"a key's only node removed", {{kRemoveNode, 4}}, {0, 1, 2, 3}, {}},
      {"a middle link removed", {{kRemoveLink, 1}}, {0, 2, 3}, {4}},
      {"every link removed and one made again",
       {{kRemoveLink, 3}, {kRemoveLink, 0}, {kRemoveLink, 2}, {kRemoveLink, 1}, {kLink, 2, 'a'}},
       {2},
       {4}},
      {"a source removed with its link", {{kRemoveSource, 2}}, {0, 1, 3}, {4}},
      {"a source removed keeping its link", {{kRemoveSourceKeepLink, 2}}, {0, 1, 2, 3}, {4}},
      {"new rooms between the changes",
       {{kRemoveNode, 2},
        {kAdoptRoom},
        {kLink, 0, 'b'},
        {kRemoveLink, 3},
        {kAdoptRoom},
        {kAttach, 5, 'a'},
        {kRemoveLink, 4}},
       {1, 5},
       {0}},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A fresh mixer per case.
      Mixer mixer = Mixer::with_capacity(16, hasher);
      const SharedText a = make_shared_text("a");
      const SharedText b = make_shared_text("b");
      (void)mixer.ensure_track_input_node("a", NodeParts::complete());
      (void)mixer.ensure_track_input_node("b", NodeParts::complete());
      for (std::uint64_t node = 0; node <= 5; ++node) {
        (void)mixer.insert_source(node, source(), NodeParts::complete());
        // Nodes 0 to 3 go onto "a" in that order, 4 onto "b", and 5 stays unlinked.
        if (node <= 4) (void)mixer.attach_node(node, node == 4 ? b : a);
      }
      // One room per kAdoptRoom step, made before the guard opens.
      std::vector<std::unique_ptr<Mixer::NodeRoom>> rooms;
      for (const KeyStep& step : c.steps) {
        if (step.op == kAdoptRoom) rooms.push_back(Mixer::make_node_room(32));
      }
      std::vector<Leftovers> leftovers;
      // Reserved so the push_back calls under the guard do not grow the vector.
      leftovers.reserve(c.steps.size());
      {
        korvanel::testing::RealtimeGuard guard;
        std::size_t next_room = 0;
        for (const KeyStep& step : c.steps) {
          const SharedText& key = step.key == 'a' ? a : b;
          switch (step.op) {
            case kLink:
              leftovers.push_back(mixer.link_node_key(key, step.node));
              break;
            case kAttach:
              leftovers.push_back(mixer.attach_node(step.node, key));
              break;
            case kRemoveLink:
              leftovers.push_back(mixer.remove_link(step.node));
              break;
            case kRemoveNode:
              leftovers.push_back(mixer.remove_node(step.node));
              break;
            case kRemoveSource:
            case kRemoveSourceKeepLink:
              leftovers.push_back(mixer.remove_source(step.node, step.op == kRemoveSourceKeepLink));
              break;
            case kAdoptRoom:
              // The room goes in and the mixer's old tables take its slot, so they are freed only
              // after the guard closes.
              rooms[next_room] = mixer.adopt_node_room(std::move(rooms[next_room]));
              ASSERT_NE(rooms[next_room++], nullptr) << "the old tables come back";
              break;
          }
        }
        EXPECT_EQ(guard.allocations(), 0u) << guard.report();
        EXPECT_EQ(guard.deallocations(), 0u) << guard.report();
      }
      // A removed node comes back unlinked: a list still naming it would reach it.
      for (std::uint64_t node = 0; node <= 5; ++node) {
        if (mixer.strip(node) == nullptr) (void)mixer.insert_source(node, source());
      }
      const auto linked = [&](std::uint64_t node, const std::vector<std::uint64_t>& on) {
        return std::find(on.begin(), on.end(), node) != on.end();
      };
      for (std::uint64_t node = 0; node <= 5; ++node) {
        const std::string* key = mixer.key_of(node);
        // The key each node should carry, taken from the case's lists.
        const char* expected = linked(node, c.on_a) ? "a" : linked(node, c.on_b) ? "b" : nullptr;
        if (expected == nullptr) {
          EXPECT_EQ(key, nullptr) << node;
        } else {
          ASSERT_NE(key, nullptr) << node;
          EXPECT_EQ(*key, expected) << node;
        }
      }

      {
        korvanel::testing::RealtimeGuard guard;
        // Volume at frame 0 lands at once on "a"'s nodes, mute lands on "b"'s, and the pan at
        // frame 9 waits in the store.
        mixer.set_volume_db_by_key("a", -kInf, 0);
        mixer.set_mute_by_key("b", true);
        mixer.set_pan_by_key("a", 0.5f, 9);
        EXPECT_EQ(guard.violations(), 0u) << guard.report();
      }
      for (std::uint64_t node = 0; node <= 5; ++node) {
        // Nodes off "a" keep unity volume; only "b"'s nodes are muted.
        EXPECT_EQ(mixer.strip(node)->volume, linked(node, c.on_a) ? 0.0f : 1.0f) << node;
        EXPECT_EQ(mixer.strip(node)->muted, linked(node, c.on_b)) << node;
      }
      ASSERT_EQ(mixer.pending_changes().size(), 1u);
      EXPECT_EQ(mixer.pending_changes()[0].node, hasher("a")) << "the track's record, once";
    }
  }
}

TEST(MixerParamsTest, SoloCountsOnlyNodesAndFolderBusesOfTheCurrentGeneration) {
  Mixer mixer = mixer_with_track();
  mixer.set_solo(return_bus_node_id(1), true);
  // A return bus keeps its soloed flag and a solo stamp of 1, yet the mix is not soloed.
  EXPECT_TRUE(mixer.strip(return_bus_node_id(1))->soloed);
  EXPECT_EQ(mixer.strip(return_bus_node_id(1))->solo_stamp, 1u);
  EXPECT_FALSE(mixer.any_solo()) << "return buses never make the mix solo";
  // Soloing the master does not solo the mix either.
  mixer.set_solo(kMasterNodeId, true);
  EXPECT_FALSE(mixer.any_solo());

  // A folder bus does solo the mix, and unsoloing it clears the solo again.
  mixer.set_solo(folder_bus_node_id(4), true);
  EXPECT_TRUE(mixer.any_solo());
  mixer.set_solo(folder_bus_node_id(4), false);
  EXPECT_FALSE(mixer.any_solo());

  // Soloing the clip solos track t1's shared record, so turning solo off by key clears it.
  mixer.set_solo(kClip, true);
  EXPECT_TRUE(mixer.any_solo());
  EXPECT_TRUE(mixer.strip(track_node("t1"))->soloed) << "the track's";
  mixer.set_solo_by_key("t1", false);
  EXPECT_FALSE(mixer.any_solo());
}

}  // namespace
}  // namespace daw::mixer
