// The instrument branch through the registered command on an engine over the in-memory
// device: what a creation registers, what a second creation under the same id replaces, and
// that the synth plays the notes the audio thread hands it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "creation_rig.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;

double rms(const std::vector<float>& samples, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return samples.size() > from ? std::sqrt(sum / double(samples.size() - from)) : 0.0;
}

TEST(InstrumentCreation, TheSynthIsRegisteredEverywhereAndPlaysItsNotes) {
  CreationRig rig;
  rig.start_engine();
  std::vector<std::uint8_t> kinds;
  rig.audio->observe_submissions([&](const runtime::AudioCommand& c) { kinds.push_back(c.kind()); });
  const auto answer = rig.create_synth("t-keys", "lead");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), R"("lead")");
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{15, 45}));  // the node, then its meter

  const std::uint64_t id = daw::runtime_id_from_str("lead");
  const auto entry = rig.instances->entry(id);
  ASSERT_TRUE(entry.has_value());
  const auto* instrument = std::get_if<plugin_instances::plugin_entry::Instrument>(&*entry);
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(instrument->track_id, "t-keys");
  EXPECT_EQ(rig.instances->find_owner_key_by_track_id("t-keys"), id);
  ASSERT_NE(rig.windows->get_entry(id), nullptr);
  EXPECT_EQ(rig.windows->get_entry(id)->instance_id, "lead");
  EXPECT_EQ(rig.windows->get_entry(id)->owner_track_id, "t-keys");
  ASSERT_NE(rig.params->entry(id), nullptr);
  EXPECT_EQ(rig.params->entry(id)->instance_id, "lead");
  EXPECT_EQ(rig.latencies->record(id), (plugin_instances::PluginLatencyRecord{0, false}));
  const auto panic = rig.panic->snapshot();
  ASSERT_TRUE(panic && panic->size() == 1u);
  EXPECT_EQ((*panic)[0].first, "lead");
  EXPECT_EQ((*panic)[0].second->track_id, "t-keys");
  EXPECT_EQ((*panic)[0].second->display_label, "KvlSynth.vst3");

  rig.play(4);
  const std::size_t silent_until = rig.recorded().size();
  EXPECT_EQ(rms(rig.recorded(), 0), 0.0);
  rig.send_note("lead", daw::midi::MidiMessage::note_on(0, 69, 100));
  rig.play(40);
  EXPECT_GT(rms(rig.recorded(), silent_until), 0.01);
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
