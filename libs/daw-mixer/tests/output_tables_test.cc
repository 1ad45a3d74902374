/*
 * Tests that build_mixer_graph_tables turns a list of device routing entries into per-entry
 * tables. Each entry's slot is its position in the list, so a later entry overwrites an earlier
 * one in the same lookup. The tables hold master, folder and return lookups, track lookups by name
 * and by node id, output mappings resolved through a logical port table, and a buffer and delay
 * line per entry. It also checks parse_trailing_index on assorted strings, and that track and
 * return taps hold at most one input and add it into what they render.
 */
#include "daw/mixer/output_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/output_taps.h"

namespace daw::mixer {
namespace {

using audio_engine::OutputMapping;

// Builds an entry from an optional port name and one routing kind; the kind's type is taken from
// the struct's own member, so the helper keeps up with it.
DeviceRoutingEntry entry(std::optional<std::string> port,
                         decltype(DeviceRoutingEntry::kind) kind) {
  return {std::move(port), std::move(kind)};
}

TEST(OutputTablesTest, BuildsSlotsLookupsBuffersAndMappings) {
  const LogicalPortTable ports{{"main", OutputMapping::stereo(0, 1)},
                               {"cue", OutputMapping::mono(2)}};
  // Six entries give slots 0 to 5: master at 0 and 5, folder 3 at 1, return 2 at 2 with a port the
  // table lacks, a portless track at 3, and folder 16 at 4.
  const std::vector<DeviceRoutingEntry> entries{
      entry("main", DeviceRoutingEntry::Master{}),
      entry("cue", DeviceRoutingEntry::FolderBus{3}),
      entry("missing", DeviceRoutingEntry::ReturnBus{2}),
      entry(std::nullopt, DeviceRoutingEntry::Track{"t1"}),
      entry("cue", DeviceRoutingEntry::FolderBus{16}),
      entry("main", DeviceRoutingEntry::Master{}),
  };
  const MixerGraphTables tables = build_mixer_graph_tables(
      entries, ports, resolve_output_mapping, audio_graph::track_input_node_id);

  EXPECT_EQ(tables.master_output, 5u) << "the later master entry wins";
  EXPECT_EQ(tables.folder_outputs[3], 1u);
  EXPECT_EQ(tables.return_outputs[2], 2u);
  // Only folder lookup 3 may be set among the sixteen; the entry for folder 16 must not land in
  // any of them.
  for (std::size_t slot = 0; slot < 16; ++slot) {
    if (slot != 3) {
      EXPECT_FALSE(tables.folder_outputs[slot]) << slot;
    }
  }
  // A track without a port is still found both ways, with its mapping off.
  EXPECT_EQ(tables.track_names.at("t1"), 3u);
  EXPECT_EQ(tables.track_nodes.at(audio_graph::track_input_node_id("t1")), 3u);
  EXPECT_EQ(tables.output_mappings[3], OutputMapping::off());
  EXPECT_EQ(tables.output_mappings[2], OutputMapping::off()) << "port not in the table";
  EXPECT_EQ(tables.output_mappings[1], OutputMapping::mono(2));
  // Every entry, slot 16 included, has its buffer and delay line.
  ASSERT_EQ(tables.entry_count(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(tables.output_buffers[i].size(), 8192u);
    EXPECT_EQ(tables.output_delay_lines[i].ring.size(), 96000u);
  }

  // The snapshot keeps only the key sets of the two track lookups, without their slots.
  const GraphTablesSnapshot snapshot = snapshot_graph_tables(tables);
  EXPECT_EQ(snapshot.track_names, TextSet{"t1"});
  EXPECT_EQ(snapshot.track_nodes,
            std::unordered_set<std::uint64_t>{audio_graph::track_input_node_id("t1")});
}

TEST(OutputTablesTest, ParseTrailingIndex) {
  struct Case {
    const char* text;
    std::uint8_t index;
  };
  // Each case expects the last run of digits as a byte: no digits give 0, a run over 255 such as
  // 300 gives 0, only the final run counts (a1b2 gives 2), and leading zeros don't overflow.
  const Case cases[] = {{"return-3", 3}, {"bus12", 12}, {"return", 0},
                        {"r300", 0},     {"7", 7},      {"", 0},
                        {"x255", 255},   {"a1b2", 2},   {"r0000000000000000000009", 9}};
  for (const auto& c : cases) EXPECT_EQ(parse_trailing_index(c.text), c.index) << c.text;
}

TEST(OutputTapsTest, TapsKeepAtMostOneBufferAndAddWhatTheyHold) {
  TrackOutputTap tap("t1");
  EXPECT_EQ(tap.name(), "TrackOutputTap(upstream=t1)");
  EXPECT_EQ(tap.track_tap_source(), std::string_view("t1"));
  EXPECT_EQ(tap.return_tap_index(), std::nullopt);
  EXPECT_FALSE(tap.follows_transport());

  // A 10000-sample input is cut to the 8192 samples a tap holds.
  tap.set_tap_input(std::vector<float>(10000, 1.0f));
  EXPECT_EQ(tap.available(), 8192u);

  // The new input replaces the held one rather than adding to it; rendering adds the 64 held
  // samples of 0.5 onto 2.0, giving 2.5, and leaves the other 36 samples alone.
  tap.set_tap_input(std::vector<float>(64, 0.5f));
  std::vector<float> out(100, 2.0f);
  tap.render_at(0, 48000, out);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], 2.5f) << i;
  for (std::size_t i = 64; i < 100; ++i) ASSERT_EQ(out[i], 2.0f) << i;

  // The index comes from parse_trailing_index, here 4, and the display name is passed in.
  ReturnOutputTap ret(parse_trailing_index("return-4"), "ReturnOutputTap(index=4)");
  EXPECT_EQ(ret.return_tap_index(), 4u);
  EXPECT_EQ(ret.track_tap_source(), std::nullopt);
  std::vector<float> untouched(8, 1.0f);
  ret.render_at(0, 48000, untouched);
  EXPECT_EQ(untouched, std::vector<float>(8, 1.0f)) << "nothing before the first tap input";
}

}  // namespace
}  // namespace daw::mixer
