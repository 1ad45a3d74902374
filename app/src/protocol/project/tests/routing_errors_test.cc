/*
 * Tests the routing checks of a ProjectModel built from helper tracks, where a from_track input
 * makes an edge from one track to the named track. collect_routing_issues lists each cycle of such
 * edges, and mixer_input_reference_errors reports single bad references. routing_errors joins both
 * lists, and describe_routing_error renders one error as a line. The expected values fix which
 * cycles are found, where each cycle starts, and the order of every error list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanel/project/project.h"
#include "korvanel/project/routing_cycles.h"
#include "korvanel/project/routing_graph_error.h"
#include "normalization_test_support.h"

namespace korvanel::project {
namespace {

using normalization_tests::audio_track;
using normalization_tests::from_input_port;
using normalization_tests::from_master;
using normalization_tests::from_return;
using normalization_tests::from_track;
using normalization_tests::instrument_track;
using normalization_tests::midi_track;
using normalization_tests::model_with_tracks;
using normalization_tests::own_source;
using normalization_tests::return_bus;

using Cycles = std::vector<RoutingCycleTracks>;

// Each cycle is listed once, rotated to start at its byte-wise smallest id and then following
// input edges. In the last case the edges d→b, b→a, a→c and c→d give a, c, d, b.
TEST(CollectRoutingIssues, FindsEachCircleOnce) {
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    Cycles cycles;
  };
  // Ends that are not tracks, unknown ids and shared ends give no cycle. A track outside a cycle
  // is never included, whether it is listed before or after the cycle.
  const Case cases[] = {
      {"no mixer-output inputs",
       {audio_track("a"), audio_track("b", own_source()),
        instrument_track("c", from_input_port("in")), midi_track("m")},
       {}},
      {"three tracks in a circle start at the smallest id",
       {audio_track("c", from_track("a")), audio_track("a", from_track("b")),
        audio_track("b", from_track("c"))},
       {{"a", "b", "c"}}},
      {"a track feeding the circle from outside is not part of it",
       {audio_track("t", from_track("c")), audio_track("c", from_track("a")),
        audio_track("a", from_track("b")), audio_track("b", from_track("c"))},
       {{"a", "b", "c"}}},
      {"the feeder listed after the circle",
       {audio_track("c", from_track("a")), audio_track("a", from_track("b")),
        audio_track("b", from_track("c")), audio_track("t", from_track("c"))},
       {{"a", "b", "c"}}},
      {"a track feeding itself", {audio_track("s", from_track("s"))}, {{"s"}}},
      {"instrument and audio tracks together",
       {instrument_track("i", from_track("a")), audio_track("a", from_track("i"))},
       {{"a", "i"}}},
      {"a chain ending at a MIDI track",
       {audio_track("a", from_track("b")), audio_track("b", from_track("m")), midi_track("m")},
       {}},
      {"a chain ending at a return bus",
       {audio_track("a", from_track("b")), audio_track("b", from_return("r"))},
       {}},
      {"a chain ending at the master bus",
       {audio_track("a", from_track("b")), audio_track("b", from_master())},
       {}},
      {"a chain ending at an unknown id",
       {audio_track("a", from_track("b")), audio_track("b", from_track("nobody"))},
       {}},
      {"two chains into the same end",
       {audio_track("a", from_track("c")), audio_track("b", from_track("c")), audio_track("c")},
       {}},
      {"two circles in the order their walks start",
       {audio_track("z1", from_track("z2")), audio_track("a1", from_track("a2")),
        audio_track("z2", from_track("z1")), audio_track("a2", from_track("a1"))},
       {{"z1", "z2"}, {"a1", "a2"}}},
      {"ids compare by bytes: upper case first",
       {audio_track("a", from_track("B")), audio_track("B", from_track("a"))},
       {{"B", "a"}}},
      {"ids compare by bytes: a prefix first",
       {audio_track("ab", from_track("a")), audio_track("a", from_track("ab"))},
       {{"a", "ab"}}},
      {"ids compare by bytes: non-ASCII after ASCII",
       {audio_track("\u00e9", from_track("z")), audio_track("z", from_track("\u00e9"))},
       {{"z", "\u00e9"}}},
      {"the smallest id keeps its place in the edge order",
       {audio_track("d", from_track("b")), audio_track("b", from_track("a")),
        audio_track("a", from_track("c")), audio_track("c", from_track("d"))},
       {{"a", "c", "d", "b"}}},
  };
  // Cycles are ordered by where their walk starts in the track list, so z1's cycle comes before
  // a1's even though a1 is smaller. Ids compare as bytes, which puts "B" before "a", "a" before
  // "ab", and the two-byte UTF-8 é after "z".
  for (const Case& c : cases) {
    EXPECT_EQ(collect_routing_issues(model_with_tracks(c.tracks)), c.cycles) << c.name;
  }
}

// Each case adds one track to a model that already has a MIDI track "midi", an audio track "other"
// and the return bus "r1", and expects exactly the listed reference errors.
TEST(ProjectModelRoutingErrors, ReportsBadReferences) {
  struct Case {
    const char* name;
    Track track;
    std::vector<RoutingGraphError> errors;
  };
  // A track source is looked up only among tracks, so the return bus id "r1" counts as missing
  // there, while a MIDI track counts as existing. Its own source, an input port, or no input at
  // all raise nothing.
  const Case cases[] = {
      {"a missing track",
       audio_track("a", from_track("nobody")),
       {RoutingTrackMissing{"a", "nobody"}}},
      {"itself", instrument_track("a", from_track("a")), {RoutingSelfLoop{"a"}}},
      {"the master bus", audio_track("a", from_master()), {RoutingMasterAsInput{"a"}}},
      {"a missing return bus",
       instrument_track("a", from_return("r9")),
       {RoutingReturnMissing{"a", "r9"}}},
      {"an existing return bus", audio_track("a", from_return("r1")), {}},
      // A MIDI track exists, although it cannot feed anything.
      {"an existing MIDI track", audio_track("a", from_track("midi")), {}},
      {"an existing audio track", audio_track("a", from_track("other")), {}},
      // Buses are no tracks.
      {"a return bus id as a track",
       audio_track("a", from_track("r1")),
       {RoutingTrackMissing{"a", "r1"}}},
      {"its own source", audio_track("a", own_source()), {}},
      {"an input port", audio_track("a", from_input_port("in-1")), {}},
      {"no input", audio_track("a"), {}},
  };
  for (const Case& c : cases) {
    ProjectModel model = model_with_tracks({midi_track("midi"), audio_track("other"), c.track});
    model.return_buses = {return_bus("r1")};
    EXPECT_EQ(model.mixer_input_reference_errors(), c.errors) << c.name;
  }
}

// Reference errors come first, in track order (s, m, x), followed by cycles written closed with
// the first id repeated at the end. The self-reading s gives both a SelfLoop and the cycle s, s.
// The MIDI track adds nothing.
TEST(ProjectModelRoutingErrors, ReferencesFirstThenClosedCycles) {
  const ProjectModel model = model_with_tracks({
      audio_track("b", from_track("a")),
      audio_track("a", from_track("b")),
      instrument_track("s", from_track("s")),
      audio_track("m", from_master()),
      midi_track("midi"),
      audio_track("x", from_track("gone")),
  });
  const std::vector<RoutingGraphError> expected{
      RoutingSelfLoop{"s"},          RoutingMasterAsInput{"m"}, RoutingTrackMissing{"x", "gone"},
      RoutingCycle{{"a", "b", "a"}}, RoutingCycle{{"s", "s"}},
  };
  EXPECT_EQ(model.routing_errors(), expected);
  // A chain ending at a track with no input yields an empty list.
  EXPECT_EQ(
      model_with_tracks({audio_track("a", from_track("b")), audio_track("b")}).routing_errors(),
      std::vector<RoutingGraphError>{});
}

TEST(DescribeRoutingError, OneLinePerError) {
  struct Case {
    RoutingGraphError error;
    const char* line;
  };
  const Case cases[] = {
      {RoutingTrackMissing{"a", "b"}, R"(TrackMissing { track_id: "a", source_id: "b" })"},
      {RoutingSelfLoop{"a"}, R"(SelfLoop { track_id: "a" })"},
      {RoutingReturnMissing{"a", "r"}, R"(ReturnMissing { track_id: "a", source_id: "r" })"},
      {RoutingMasterAsInput{"a"}, R"(MasterAsInput { track_id: "a" })"},
      {RoutingCycle{{"a", "b", "a"}}, R"(Cycle { tracks: ["a", "b", "a"] })"},
      {RoutingCycle{}, R"(Cycle { tracks: [] })"},
      {RoutingSelfLoop{"q\"\\\n\t\x01\u00e9"}, R"(SelfLoop { track_id: "q\"\\\n\t\u{1}é" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_routing_error(c.error), c.line);
  }
}

}  // namespace
}  // namespace korvanel::project
