/*
 * Tests logical output sources: their text form, their sort order, and how a route list from
 * source to port name becomes mixer routing entries. It also tests how compiled output routes
 * become the mixer's port table of output mappings.
 */
#include "korvanel/routing/logical_output_source.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvanel::routing {
namespace {

using daw::audio_engine::OutputMapping;
using Entry = daw::mixer::DeviceRoutingEntry;

TEST(LogicalOutputSource, TextForms) {
  EXPECT_EQ(source_text(MasterOutputSource{}), "Master");
  // Each text form keeps the kind's name and its field name, with a track id quoted and a numeric
  // index written bare.
  EXPECT_EQ(source_text(TrackOutputSource{"t1"}), "Track { track_id: \"t1\" }");
  EXPECT_EQ(source_text(FolderOutputSource{2}), "Folder { folder_index: 2 }");
  EXPECT_EQ(source_text(ReturnOutputSource{15}), "Return { return_index: 15 }");
}

TEST(LogicalOutputSource, TrackIdsAreEscapedLikeADebugString) {
  struct Case {
    std::string id;
    std::string text;
  };
  const Case cases[] = {
      {"a\"b", R"(Track { track_id: "a\"b" })"},
      {"a\\b", R"(Track { track_id: "a\\b" })"},
      {"a\nb\tc\r", R"(Track { track_id: "a\nb\tc\r" })"},
      {std::string("a\0b", 3), R"(Track { track_id: "a\0b" })"},
      {"\x1b[0m", R"(Track { track_id: "\u{1b}[0m" })"},
      {"del\x7f", R"(Track { track_id: "del\u{7f}" })"},
      {"c1\xc2\x85", R"(Track { track_id: "c1\u{85}" })"},
      {"Gitarre \xc3\xa4", "Track { track_id: \"Gitarre \xc3\xa4\" }"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(source_text(TrackOutputSource{c.id}), c.text);
}

TEST(LogicalOutputSource, OrderIsMasterTracksFoldersReturns) {
  std::vector<LogicalOutputSource> sources = {ReturnOutputSource{0},  FolderOutputSource{3},
                                              TrackOutputSource{"b"}, FolderOutputSource{1},
                                              MasterOutputSource{},   TrackOutputSource{"a"}};
  // Sorting groups by kind in the order master, tracks, folders, returns, and orders tracks by id
  // and folders by index within their kind.
  std::sort(sources.begin(), sources.end());
  const std::vector<LogicalOutputSource> expected = {MasterOutputSource{},   TrackOutputSource{"a"},
                                                     TrackOutputSource{"b"}, FolderOutputSource{1},
                                                     FolderOutputSource{3},  ReturnOutputSource{0}};
  EXPECT_EQ(sources, expected);
}

TEST(LogicalOutputSource, RoutesBecomeMixerEntriesAndPorts) {
  const LogicalOutputRoutes routes = {{MasterOutputSource{}, "main"},
                                      {TrackOutputSource{"t1"}, "cue"},
                                      {FolderOutputSource{4}, "main"},
                                      {ReturnOutputSource{2}, "fx"}};
  const std::vector<Entry> expected = {{std::string("main"), Entry::Master{}},
                                       {std::string("cue"), Entry::Track{"t1"}},
                                       {std::string("main"), Entry::FolderBus{4}},
                                       {std::string("fx"), Entry::ReturnBus{2}}};
  // Entries come out one per route in route order, and two sources may share a port, as master and
  // folder 4 share main.
  EXPECT_EQ(device_routing_entries(routes), expected);

  using protocol::MonoOutputEndpoint;
  using protocol::StereoOutputEndpoint;
  // The table's keys are the compiled map's keys, and each endpoint becomes the matching mapping
  // with its channels in the given order, so a stereo endpoint of 3 and 2 stays stereo(3, 2).
  CompiledOutputRoutes compiled;
  compiled["main"] = {"main", "dev", StereoOutputEndpoint{3, 2}, false};
  compiled["cue"] = {"cue", "dev", MonoOutputEndpoint{5}, true};
  compiled["fx"] = {"fx", "dev", MonoOutputEndpoint{0}, false};
  const daw::mixer::LogicalPortTable table = logical_port_table(compiled);
  EXPECT_EQ(table.at("main"), OutputMapping::stereo(3, 2));
  EXPECT_EQ(table.at("cue"), OutputMapping::mono(5));
  EXPECT_EQ(table.at("fx"), OutputMapping::mono(0));
}

}  // namespace
}  // namespace korvanel::routing
