// A track's strip is one record under the track's own id: every node of the track plays it,
// whenever it joins and whichever node a value was set through, and a rebuilt mixer carries it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mixer_test_support.h"

namespace daw::mixer {
namespace {

using testing::engine_mixer;
using testing::render_offline_blocks;
using testing::TestSource;
using testing::track_node;

constexpr std::uint64_t kInstrument = 300;
constexpr std::uint64_t kClip = 301;

SourcePtr level(float value) { return std::make_unique<TestSource>(0, false, value); }

// The left channel's last frame after `frames` more frames.
float left_after(Mixer& mixer, std::uint64_t& at, std::size_t frames) {
  const std::vector<float> out = render_offline_blocks(mixer, at, frames, 256);
  at += frames;
  return out[out.size() - 2];
}

// Values set through any node of a track, before or after the node joins, in any order: the
// node that plays is the track's, at the track's values.
TEST(MixerTrackStrip, ANodePlaysTheTracksValuesWhicheverNodeTheyCameThrough) {
  const float gain = std::pow(10.0f, -6.0f / 20.0f) * std::sqrt(0.5f);
  struct Case {
    const char* what;
    bool values_first;    // the values before the instrument joins
    bool through_member;  // through the clip's node rather than by key
  };
  for (const Case c : {Case{"values, then the instrument", true, false},
                       Case{"the instrument, then the values", false, false},
                       Case{"values through a clip, then the instrument", true, true}}) {
    SCOPED_TRACE(c.what);
    Mixer mixer = engine_mixer();
    mixer.ensure_track_strip("k");
    (void)mixer.insert_source(kClip, level(0.0f));
    (void)mixer.attach_node(kClip, make_shared_text("k"));
    const auto set_values = [&] {
      if (c.through_member) {
        mixer.set_volume_db_now(kClip, -6.0f);
        mixer.set_pan_now(kClip, 0.0f);
        (void)mixer.set_track_sends(kClip, SendList{{1.0f, 1.0f, 0, true}});
      } else {
        mixer.set_volume_db_by_key_now("k", -6.0f);
        mixer.set_pan_by_key_now("k", 0.0f);
        (void)mixer.set_track_sends(track_node("k"), SendList{{1.0f, 1.0f, 0, true}});
      }
    };
    if (c.values_first) set_values();
    (void)mixer.insert_source(kInstrument, level(0.5f));
    (void)mixer.link_node_key(make_shared_text("k"), kInstrument);
    if (!c.values_first) set_values();
    std::uint64_t at = 0;
    // Direct and through the return's post-fader send.
    EXPECT_NEAR(left_after(mixer, at, 4096), 2.0f * 0.5f * gain, 1e-6f);

    // The send removed through the instrument is the track's send removed.
    (void)mixer.set_track_sends(kInstrument, std::nullopt);
    EXPECT_NEAR(left_after(mixer, at, 4096), 0.5f * gain, 1e-6f);
  }
}

// The track's instrument and its bus of clips both play in one block: each pass ramps on its
// own towards the one strip, so a change of the track's fader moves both alike, and a second
// pass never steps the first one's ramp.
TEST(MixerTrackStrip, TheInstrumentAndTheClipBusOfATrackRampOnTheirOwnTowardsOneStrip) {
  Mixer together = engine_mixer();
  (void)together.ensure_track_input_node("k");
  (void)together.insert_source(kInstrument, level(0.25f));
  (void)together.link_node_key(make_shared_text("k"), kInstrument);
  (void)together.insert_source(kClip, level(0.5f));
  (void)together.attach_node(kClip, make_shared_text("k"));
  // The same track as two alone, each at the same values.
  Mixer instrument_alone = engine_mixer();
  (void)instrument_alone.insert_source(kInstrument, level(0.25f));
  (void)instrument_alone.link_node_key(make_shared_text("k"), kInstrument);
  Mixer clip_alone = engine_mixer();
  (void)clip_alone.ensure_track_input_node("k");
  (void)clip_alone.insert_source(kClip, level(0.5f));
  (void)clip_alone.attach_node(kClip, make_shared_text("k"));

  std::vector<float> mixed;
  std::vector<float> sum;
  for (const float db : {-6.0f, -20.0f, 0.0f}) {
    for (Mixer* mixer : {&together, &instrument_alone, &clip_alone}) {
      mixer->set_volume_db_by_key_now("k", db);
      mixer->set_pan_by_key_now("k", 0.0f);
    }
    const std::uint64_t at = mixed.size() / 2;
    const std::vector<float> both = render_offline_blocks(together, at, 1024, 256);
    const std::vector<float> one = render_offline_blocks(instrument_alone, at, 1024, 256);
    const std::vector<float> other = render_offline_blocks(clip_alone, at, 1024, 256);
    for (std::size_t i = 0; i < both.size(); ++i) {
      mixed.push_back(both[i]);
      sum.push_back(one[i] + other[i]);
    }
  }
  ASSERT_EQ(mixed.size(), sum.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    ASSERT_NEAR(mixed[i], sum[i], 1e-6f) << "sample " << i;
  }
}

// What a rebuilt mixer (an engine restart) carries over: every track's record with its sends
// and output, the buses' and the master's strips and the folder routes; solos count in the new
// mixer's generation. Nothing a node kept only for its own pass goes with them.
TEST(MixerTrackStrip, ARebuiltMixerCarriesEveryStripSendOutputAndRoute) {
  Mixer old = engine_mixer();
  (void)old.ensure_track_input_node("a");
  (void)old.insert_source(kClip, level(0.5f));
  (void)old.attach_node(kClip, make_shared_text("a"));
  old.set_volume_db_by_key_now("a", -6.0f);
  old.set_pan_by_key_now("a", -0.5f);
  old.set_mute_by_key("a", true);
  (void)old.set_track_sends(kClip, SendList{{0.5f, 0.25f, 2, true}});
  old.set_node_output(kClip, 1, 4);
  (void)old.insert_source(kInstrument, level(0.5f));
  (void)old.link_node_key(make_shared_text("k"), kInstrument);
  old.set_solo(kInstrument, true);
  old.set_volume_db(audio_graph::folder_bus_node_id(4), -4.0f, 0);
  old.set_volume_db(audio_graph::return_bus_node_id(2), -3.0f, 0);
  (void)old.set_track_sends(audio_graph::folder_bus_node_id(4), SendList{{1.0f, 1.0f, 2, false}});
  old.set_bus_route(4, true, 5);
  old.set_master_gain(0.5f);

  const CarriedStrips carried = old.carried_strips();
  for (const StripRecord& record : carried.records) {
    EXPECT_NE(record.id, kClip) << "a clip keeps no strip of its own";
    EXPECT_NE(record.id, kInstrument) << "an instrument keeps no strip of its own";
  }
  Mixer rebuilt = engine_mixer(16);
  (void)rebuilt.ensure_track_input_node("a");
  rebuilt.carry_strips(carried);

  for (const std::uint64_t id :
       {track_node("a"), track_node("k"), audio_graph::folder_bus_node_id(4),
        audio_graph::return_bus_node_id(2), audio_graph::kMasterNodeId}) {
    SCOPED_TRACE(id);
    ASSERT_NE(rebuilt.strip(id), nullptr);
    StripState expected = *old.strip(id);
    StripState got = *rebuilt.strip(id);
    EXPECT_EQ(got.volume, expected.volume);
    EXPECT_EQ(got.pan, expected.pan);
    EXPECT_EQ(got.gain_left, expected.gain_left);
    EXPECT_EQ(got.gain_right, expected.gain_right);
    EXPECT_EQ(got.muted, expected.muted);
    EXPECT_EQ(got.soloed, expected.soloed);
    EXPECT_EQ(got.solo_stamp, static_cast<std::uint32_t>(rebuilt.solo_generation()));
    EXPECT_FALSE(got.initialised) << "the first block seeds it at its targets";
    EXPECT_EQ(rebuilt.live_sends(id).size(), old.live_sends(id).size());
  }
  ASSERT_EQ(rebuilt.live_sends(track_node("a")).size(), 1u);
  EXPECT_EQ(rebuilt.live_sends(track_node("a"))[0], (SendEntry{0.5f, 0.25f, 2, true}));
  EXPECT_EQ(rebuilt.node_output(track_node("a")), 4);
  EXPECT_TRUE(rebuilt.any_solo());
  EXPECT_TRUE(rebuilt.bus_route(4).enabled);
  EXPECT_EQ(rebuilt.bus_route(4).target, 5);
  // A clip registered again joins the carried track.
  (void)rebuilt.insert_source(kClip, level(0.5f));
  (void)rebuilt.attach_node(kClip, make_shared_text("a"));
  EXPECT_EQ(rebuilt.strip(kClip), rebuilt.strip(track_node("a")));
  EXPECT_EQ(rebuilt.node_output(kClip), 4);
}

}  // namespace
}  // namespace daw::mixer
