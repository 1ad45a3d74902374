/*
 * Tests RoutingGraph::build, which turns tracks, folder buses, return buses, the master and
 * hardware ports into a processing order, an edge list and a delay compensation per node, along
 * with the RenderNodeKind keys, aliased Key, that name those nodes. Small builders fill in routing
 * records with defaults, and build_ok runs every successful graph through expect_well_formed,
 * which checks that each node appears once, ahead of every node it feeds, with one compensation
 * entry. FakeMixer supplies folder delays from a slot table and logs which slots were queried. The
 * tests pin down key order and diagnostic text, node and edge order, how sends resolve, the text
 * and precedence of validation errors, the depth-first sort with its cycle report, and how folder
 * delays accumulate into compensation.
 */
#include "daw/audio_graph/routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/route_node_key.h"

namespace daw::audio_graph {
namespace {

using Key = RenderNodeKind;

// Largest uint32_t value, the level at which accumulated delay stops growing.
constexpr std::uint32_t kMaxU32 = 4294967295u;

// A mixer whose slots hold fixed values; it remembers which slots it was asked for.
using SlotValues = std::map<std::uint8_t, std::uint32_t>;

// Stands in for the mixer that reports a folder bus's delay by slot number.
class FakeMixer : public FolderDelaySource {
 public:
  explicit FakeMixer(SlotValues values = {}) : values_(std::move(values)) {}
  // Slots missing from the table answer 0, and every query is logged, repeats included.
  std::uint32_t output_source_value(std::uint8_t slot) const override {
    asked_.push_back(slot);
    const auto found = values_.find(slot);
    return found == values_.end() ? 0 : found->second;
  }
  const std::vector<std::uint8_t>& asked() const { return asked_; }

 private:
  SlotValues values_;
  // mutable so that the const query above can still log.
  mutable std::vector<std::uint8_t> asked_;
};

// With no bus_id, output port or sends, the track feeds only the master, as the tests below
// expect.
TrackRouting track(std::string id, std::optional<std::string> bus_id = std::nullopt,
                   std::vector<SendRouting> sends = {}) {
  TrackRouting t;
  t.id = std::move(id);
  t.bus_id = std::move(bus_id);
  t.sends = std::move(sends);
  return t;
}

FolderBusRouting folder(std::string id, std::optional<std::string> parent = std::nullopt,
                        std::vector<SendRouting> sends = {}) {
  FolderBusRouting f;
  f.id = std::move(id);
  f.parent_folder_id = std::move(parent);
  f.sends = std::move(sends);
  return f;
}

ReturnBusRouting return_bus(std::string id, std::vector<SendRouting> sends = {}) {
  ReturnBusRouting r;
  r.id = std::move(id);
  r.sends = std::move(sends);
  return r;
}

// Defaults to -6 dB taken before the fader (post_fader false).
SendRouting send(std::string target, float gain_db = -6.0f, bool post_fader = false) {
  return SendRouting{std::move(target), gain_db, post_fader};
}

// Only the master id is set, so sends naming "master" reach the master node.
RoutingGraphInput project() {
  RoutingGraphInput input;
  input.master_id = "master";
  return input;
}

// The edge a node's main output forms: 0 dB and post-fader.
RoutingEdge main_edge(Key from, Key to) {
  return RoutingEdge{from, to, 0.0f, true};
}

// The default FakeMixer has an empty table, so every folder delay is 0 and all compensation is 0.
Result<RoutingGraph> build(const RoutingGraphInput& input, const FolderSlots& slots = {},
                           const FolderDelaySource& mixer = FakeMixer()) {
  return RoutingGraph::build(input, slots, mixer);
}

// Every node once, each before every node it feeds, and a compensation for every node.
void expect_well_formed(const RoutingGraph& graph) {
  // Maps each key to its index in order; a failed emplace means the key appeared twice.
  std::map<Key, std::size_t> position;
  for (std::size_t i = 0; i < graph.order.size(); ++i) {
    EXPECT_TRUE(position.emplace(graph.order[i], i).second)
        << "twice: " << route_node_key_diagnostic(graph.order[i]);
  }
  for (const RoutingEdge& edge : graph.edges) {
    ASSERT_TRUE(position.contains(edge.from)) << route_node_key_diagnostic(edge.from);
    ASSERT_TRUE(position.contains(edge.to)) << route_node_key_diagnostic(edge.to);
    // Every edge must point forward in the order, so processing nodes in that sequence has each
    // node's inputs ready.
    EXPECT_LT(position[edge.from], position[edge.to])
        << route_node_key_diagnostic(edge.from) << " -> " << route_node_key_diagnostic(edge.to);
  }
  // Together with the loop below, compensation must hold exactly the ordered nodes.
  EXPECT_EQ(graph.compensation.size(), graph.order.size());
  for (const Key& key : graph.order)
    EXPECT_TRUE(graph.compensation.contains(key));
}

// On failure it records the error and returns an empty graph, so the test keeps running and its
// later checks fail instead of crashing.
RoutingGraph build_ok(const RoutingGraphInput& input, const FolderSlots& slots = {},
                      const FolderDelaySource& mixer = FakeMixer()) {
  Result<RoutingGraph> graph = RoutingGraph::build(input, slots, mixer);
  if (!graph) {
    ADD_FAILURE() << graph.error();
    return {};
  }
  expect_well_formed(*graph);
  return std::move(graph).value();
}

// ---- keys ----

TEST(RouteNodeKeyTest, KindsCarryTheirNumbers) {
  // Kinds carry fixed numbers 0 to 5, in the order track, folder, return, master, hardware output,
  // hardware input; these numbers also decide key order below.
  EXPECT_EQ(static_cast<int>(Key::track("a").kind()), 0);
  EXPECT_EQ(static_cast<int>(Key::folder("a").kind()), 1);
  EXPECT_EQ(static_cast<int>(Key::return_bus("a").kind()), 2);
  EXPECT_EQ(static_cast<int>(Key::master().kind()), 3);
  EXPECT_EQ(static_cast<int>(Key::hardware_output("a").kind()), 4);
  EXPECT_EQ(static_cast<int>(Key::hardware_input("a").kind()), 5);
  // The master key carries an empty id.
  EXPECT_EQ(Key::master().id(), "");
}

// Equal keys need the same kind and exactly the same id bytes.
TEST(RouteNodeKeyTest, EqualityNeedsKindAndExactBytes) {
  EXPECT_TRUE(route_node_key_eq(Key::master(), Key::master()));
  EXPECT_TRUE(route_node_key_eq(Key::track("T1"), Key::track("T1")));
  EXPECT_FALSE(route_node_key_eq(Key::track("T1"), Key::folder("T1")));
  EXPECT_FALSE(route_node_key_eq(Key::hardware_output("p"), Key::hardware_input("p")));
  // No case folding: ids compare as raw bytes, so differing byte sequences and an embedded NUL
  // keep keys apart.
  EXPECT_FALSE(route_node_key_eq(Key::track("t1"), Key::track("T1")));
  EXPECT_FALSE(route_node_key_eq(Key::track("caf\xC3\xA9"), Key::track("cafe\xCC\x81")));
  EXPECT_FALSE(route_node_key_eq(Key::track(std::string("a\0b", 3)), Key::track("a")));
}

// A clone holds its own copy of the id: changing the source string or reassigning the clone leaves
// the original's text intact.
TEST(RouteNodeKeyTest, CloneCopiesTheText) {
  std::string id = "bus 7";
  const Key original = Key::return_bus(id);
  Key copy = clone_route_node_key(original);
  id[0] = 'X';
  EXPECT_TRUE(route_node_key_eq(copy, original));
  EXPECT_EQ(copy.id(), "bus 7");
  copy = Key::master();
  EXPECT_EQ(original.id(), "bus 7");
}

// Keys sort by kind number first, so any track precedes any folder, then by id compared as
// unsigned bytes.
TEST(RouteNodeKeyTest, OrderIsKindNumberThenUnsignedBytes) {
  EXPECT_LT(Key::track("z"), Key::folder("a"));
  EXPECT_LT(Key::return_bus("z"), Key::master());
  EXPECT_LT(Key::master(), Key::hardware_output(""));
  EXPECT_LT(Key::track("a"), Key::track("b"));
  EXPECT_LT(Key::track("z"), Key::track("\xC3\xA9"));  // 0xC3 sorts above ASCII
}

TEST(RouteNodeKeyTest, DiagnosticForm) {
  struct Case {
    Key key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Key::track("T1"), R"(Track("T1"))"},
      {Key::folder("F"), R"(Folder("F"))"},
      {Key::return_bus("R 2"), R"(Return("R 2"))"},
      {Key::master(), "Master"},
      {Key::hardware_output("out 1"), R"(HardwareOutput(OutputPortId("out 1")))"},
      {Key::hardware_input("in"), R"(HardwareInput(InputPortId("in")))"},
      {Key::track(""), R"(Track(""))"},
      {Key::track(R"(a"b\c)"), R"(Track("a\"b\\c"))"},
      {Key::track("it's"), R"(Track("it's"))"},
      {Key::track("l1\nl2\r\t"), R"(Track("l1\nl2\r\t"))"},
      {Key::track(std::string("a\0b", 3)), R"(Track("a\0b"))"},
      {Key::track("\x01\x1b\x7f"), R"(Track("\u{1}\u{1b}\u{7f}"))"},
      {Key::track("caf\xC3\xA9 \xE2\x99\xAB"), "Track(\"caf\xC3\xA9 \xE2\x99\xAB\")"},
      {Key::track("\xC2\x85|\xE2\x80\x8B|\xE2\x80\xAE|\xEF\xBB\xBF"),
       R"(Track("\u{85}|\u{200b}|\u{202e}|\u{feff}"))"},
      {Key::track("bad\xFF\xC3"), R"(Track("bad\xff\xc3"))"},
      {Key::hardware_input("\"q\""), R"(HardwareInput(InputPortId("\"q\"")))"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(route_node_key_diagnostic(c.key), c.expected);
}

// ---- ordering and edges ----

TEST(RoutingGraphTest, EmptyProjectIsTheMasterAlone) {
  // An empty project orders only the master, with no edges and zero compensation; a master port
  // adds a hardware output node that the master feeds.
  const RoutingGraph graph = build_ok(project());
  EXPECT_EQ(graph.order, std::vector<Key>{Key::master()});
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_EQ(graph.compensation, (std::map<Key, std::uint32_t>{{Key::master(), 0}}));

  RoutingGraphInput with_port = project();
  with_port.master_output_port = "p";
  const RoutingGraph ported = build_ok(with_port);
  EXPECT_EQ(ported.order, (std::vector<Key>{Key::master(), Key::hardware_output("p")}));
  EXPECT_EQ(ported.edges,
            std::vector<RoutingEdge>{main_edge(Key::master(), Key::hardware_output("p"))});
  EXPECT_EQ(ported.compensation,
            (std::map<Key, std::uint32_t>{{Key::master(), 0}, {Key::hardware_output("p"), 0}}));
}

// Edges follow input order, yet T2 sorts ahead of T1: the order is the reverse of a depth-first
// post-order over the node list. Starting at T1 the walk finishes the port, then the master, then
// T1; T2 finishes last, and reversing gives T2, T1, master, port.
TEST(RoutingGraphTest, TracksOnTheMasterComeInReverseListOrder) {
  RoutingGraphInput input = project();
  input.master_output_port = "p";
  input.tracks = {track("T1"), track("T2")};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.order, (std::vector<Key>{Key::track("T2"), Key::track("T1"), Key::master(),
                                           Key::hardware_output("p")}));
  EXPECT_EQ(graph.edges, (std::vector<RoutingEdge>{
                             main_edge(Key::track("T1"), Key::master()),
                             main_edge(Key::track("T2"), Key::master()),
                             main_edge(Key::master(), Key::hardware_output("p")),
                         }));
}

// T1 on the master with a send to R, T2 in folder F, F and R on the master, F delays 64.
TEST(RoutingGraphTest, FolderDelayIsCompensatedOnEveryOtherPath) {
  // Delay accumulates along each path: F adds 64, so the largest delay reaching the master is 64.
  // A node's compensation is that 64 minus the delay accumulated through it: F has carried all 64
  // and gets 0, while T1 and R bypass F and get 64, and T2, still upstream of F, has carried none
  // and gets 64.
  RoutingGraphInput input = project();
  input.tracks = {track("T1", std::nullopt, {send("R", -3.5f, false)}), track("T2", "F")};
  input.folders = {folder("F")};
  input.returns = {return_bus("R")};
  const FakeMixer mixer(SlotValues{{0, 64}});
  const RoutingGraph graph = build_ok(input, {{"F", 0}}, mixer);

  // Walking T1 first finishes the master, then R, then T1; T2 then finishes F and itself, and the
  // reverse gives this order.
  EXPECT_EQ(graph.order, (std::vector<Key>{Key::track("T2"), Key::folder("F"), Key::track("T1"),
                                           Key::return_bus("R"), Key::master()}));
  // Track edges come first, each track's main edge before its sends, then folder edges, then
  // return edges.
  EXPECT_EQ(graph.edges, (std::vector<RoutingEdge>{
                             main_edge(Key::track("T1"), Key::master()),
                             RoutingEdge{Key::track("T1"), Key::return_bus("R"), -3.5f, false},
                             main_edge(Key::track("T2"), Key::folder("F")),
                             main_edge(Key::folder("F"), Key::master()),
                             main_edge(Key::return_bus("R"), Key::master()),
                         }));
  EXPECT_EQ(graph.compensation, (std::map<Key, std::uint32_t>{
                                    {Key::track("T1"), 64},
                                    {Key::track("T2"), 64},
                                    {Key::return_bus("R"), 64},
                                    {Key::folder("F"), 0},
                                    {Key::master(), 0},
                                }));
  // Only slot 0, the one mapped to F, is queried, and only once.
  EXPECT_EQ(mixer.asked(), std::vector<std::uint8_t>{0});
}

// A bus_id naming a folder routes there; one naming a return bus or nothing known falls back to
// the master, and an output_port takes precedence over the folder.
TEST(RoutingGraphTest, TrackMainOutputChoice) {
  RoutingGraphInput input = project();
  input.folders = {folder("F")};
  input.returns = {return_bus("R")};
  TrackRouting ported = track("ported", "F");
  ported.output_port = "out";
  input.tracks = {track("in-folder", "F"), track("on-return-id", "R"), track("unknown-bus", "nope"),
                  track("no-bus"), ported};
  const RoutingGraph graph = build_ok(input);
  // Track edges come first and these tracks have no sends, so the first five are their main edges
  // in list order.
  const std::vector<RoutingEdge> track_edges(graph.edges.begin(), graph.edges.begin() + 5);
  EXPECT_EQ(track_edges, (std::vector<RoutingEdge>{
                             main_edge(Key::track("in-folder"), Key::folder("F")),
                             main_edge(Key::track("on-return-id"), Key::master()),
                             main_edge(Key::track("unknown-bus"), Key::master()),
                             main_edge(Key::track("no-bus"), Key::master()),
                             main_edge(Key::track("ported"), Key::hardware_output("out")),
                         }));
}

// Hardware inputs join the node list after the master, so the walk reaches P last and the reverse
// puts it first; its edge into T follows the track edges.
TEST(RoutingGraphTest, InputPortNodeFollowsTheMasterAndComesFirst) {
  RoutingGraphInput input = project();
  TrackRouting t = track("T");
  t.input_port = "P";
  input.tracks = {t};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.order,
            (std::vector<Key>{Key::hardware_input("P"), Key::track("T"), Key::master()}));
  EXPECT_EQ(graph.edges, (std::vector<RoutingEdge>{
                             main_edge(Key::track("T"), Key::master()),
                             main_edge(Key::hardware_input("P"), Key::track("T")),
                         }));
}

// Over the node list below, the walk finishes out A, T1, master, T2, T3, in A, in B, whose reverse
// is the asserted order; a port named twice is a single node.
TEST(RoutingGraphTest, PortNodesJoinInTheOrderEdgesNameThem) {
  RoutingGraphInput input = project();
  TrackRouting t1 = track("T1");
  t1.output_port = "out A";
  t1.input_port = "in A";
  TrackRouting t2 = track("T2");
  t2.input_port = "in B";
  TrackRouting t3 = track("T3");
  t3.output_port = "out A";  // the same port node as T1's
  t3.input_port = "in A";
  input.tracks = {t1, t2, t3};
  const RoutingGraph graph = build_ok(input);
  // Node list: T1 T2 T3 Master, out A, in A, in B.
  EXPECT_EQ(graph.order, (std::vector<Key>{Key::hardware_input("in B"), Key::hardware_input("in A"),
                                           Key::track("T3"), Key::track("T2"), Key::master(),
                                           Key::track("T1"), Key::hardware_output("out A")}));
}

// Track sends reach the master id or a return bus; folder sends reach the master id, a folder
// (taken over a return bus of the same id) or a return bus; return sends reach the master id or a
// return bus.
TEST(RoutingGraphTest, SendsResolvePerBusKind) {
  RoutingGraphInput input = project();
  input.tracks = {track("T", std::nullopt, {send("master", 1.0f, true), send("R")})};
  // "X" is both a folder and a return bus: the folder wins for a folder's send.
  input.folders = {folder("F", std::nullopt, {send("X"), send("R"), send("master")}), folder("X")};
  input.returns = {return_bus("R", {send("X"), send("master", 2.0f)}), return_bus("X")};
  const RoutingGraph graph = build_ok(input);
  const auto has_edge = [&](const Key& from, const Key& to, float gain, bool post) {
    return std::find(graph.edges.begin(), graph.edges.end(), RoutingEdge{from, to, gain, post}) !=
           graph.edges.end();
  };
  EXPECT_TRUE(has_edge(Key::track("T"), Key::master(), 1.0f, true));
  EXPECT_TRUE(has_edge(Key::track("T"), Key::return_bus("R"), -6.0f, false));
  EXPECT_TRUE(has_edge(Key::folder("F"), Key::folder("X"), -6.0f, false));
  EXPECT_FALSE(has_edge(Key::folder("F"), Key::return_bus("X"), -6.0f, false));
  EXPECT_TRUE(has_edge(Key::folder("F"), Key::return_bus("R"), -6.0f, false));
  EXPECT_TRUE(has_edge(Key::folder("F"), Key::master(), -6.0f, false));
  EXPECT_TRUE(has_edge(Key::return_bus("R"), Key::return_bus("X"), -6.0f, false));
  EXPECT_TRUE(has_edge(Key::return_bus("R"), Key::master(), 2.0f, false));
  // Twelve: T's main edge and two sends, F's main edge and three sends, folder X's main edge, R's
  // main edge and two sends, and return X's main edge.
  EXPECT_EQ(graph.edges.size(), 12u);
}

// One id in three kinds gives three nodes, and the track's bus_id picks the folder.
TEST(RoutingGraphTest, SharedIdsAcrossKindsAreDistinctNodes) {
  RoutingGraphInput input = project();
  input.tracks = {track("X", "X")};
  input.folders = {folder("X")};
  input.returns = {return_bus("X")};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.order, (std::vector<Key>{Key::return_bus("X"), Key::track("X"), Key::folder("X"),
                                           Key::master()}));
}

// With an output_port, the folder's parent is ignored, even when it names a missing folder or the
// folder itself, so neither raises a validation error.
TEST(RoutingGraphTest, FolderWithOutputPortIgnoresItsParent) {
  RoutingGraphInput input = project();
  FolderBusRouting f = folder("F", "no such folder");
  f.output_port = "out";
  FolderBusRouting own = folder("G", "G");  // its port wins over naming itself as parent
  own.output_port = "out";
  input.folders = {f, own};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.edges, (std::vector<RoutingEdge>{
                             main_edge(Key::folder("F"), Key::hardware_output("out")),
                             main_edge(Key::folder("G"), Key::hardware_output("out")),
                         }));
}

// Return buses precede the master in the node list: the walk finishes the port, then R, then the
// master, and the reverse puts the master first.
TEST(RoutingGraphTest, ReturnBusWithOutputPort) {
  RoutingGraphInput input = project();
  ReturnBusRouting r = return_bus("R");
  r.output_port = "fx out";
  input.returns = {r};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.order, (std::vector<Key>{Key::master(), Key::return_bus("R"),
                                           Key::hardware_output("fx out")}));
}

// Two builds from the same input and mixer must give equal graphs.
TEST(RoutingGraphTest, SameInputTwiceGivesTheSameGraph) {
  RoutingGraphInput input = project();
  input.master_output_port = "main";
  for (const char* id : {"b", "a", "d", "c"})
    input.tracks.push_back(track(id, "F2"));
  input.folders = {folder("F1"), folder("F2", "F1", {send("R1")})};
  input.returns = {return_bus("R2"), return_bus("R1", {send("R2")})};
  const FakeMixer mixer(SlotValues{{0, 3}, {1, 5}});
  const RoutingGraph first = build_ok(input, {{"F1", 0}, {"F2", 1}}, mixer);
  const RoutingGraph second = build_ok(input, {{"F1", 0}, {"F2", 1}}, mixer);
  EXPECT_EQ(first, second);
  std::vector<Key> keys;
  for (const auto& [key, value] : first.compensation)
    keys.push_back(key);
  // Compensation is a map keyed by Key, so it iterates in key order: tracks first, and "a" ahead
  // of "b" although listed after it.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), Key::track("a"));
}

// ---- validation ----

TEST(RoutingGraphTest, RefusesInvalidRoutingWithItsText) {
  // Each case builds one invalid input and expects build to fail with exactly this text.
  struct Case {
    const char* name;
    RoutingGraphInput input;
    std::string error;
  };
  // Starts every case from project(), so only the change under test differs.
  const auto with = [](auto change) {
    RoutingGraphInput input = project();
    change(input);
    return input;
  };
  // The cases fix the precedence: duplicate ids in returns, then folders, then tracks; then
  // unknown or self targets for tracks, then folders, then returns; then cycles. The first problem
  // found is the one reported.
  const std::vector<Case> cases = {
      {"duplicate return", with([](auto& in) {
         in.returns = {return_bus("R"), return_bus("R")};
       }),
       "duplicate return id: R"},
      {"duplicate folder", with([](auto& in) {
         in.folders = {folder("F"), folder("F")};
       }),
       "duplicate folder id: F"},
      {"duplicate track", with([](auto& in) {
         in.tracks = {track("T 1"), track("T 1")};
       }),
       "duplicate track id: T 1"},
      {"returns checked before folders and tracks", with([](auto& in) {
         in.tracks = {track("T"), track("T")};
         in.folders = {folder("F"), folder("F")};
         in.returns = {return_bus("R"), return_bus("R")};
       }),
       "duplicate return id: R"},
      {"folders checked before tracks", with([](auto& in) {
         in.tracks = {track("T"), track("T")};
         in.folders = {folder("F"), folder("F")};
       }),
       "duplicate folder id: F"},
      {"track send to nothing",
       with([](auto& in) { in.tracks = {track("T", std::nullopt, {send("nope")})}; }),
       "unknown return target: nope"},
      {"track send to a folder", with([](auto& in) {
         // A track send must name a return bus, so a folder with that id still counts as unknown.
         in.tracks = {track("T", std::nullopt, {send("F")})};
         in.folders = {folder("F")};
       }),
       "unknown return target: F"},
      {"unknown parent folder", with([](auto& in) { in.folders = {folder("F", "Gone")}; }),
       "unknown parent folder: Gone"},
      {"folder is its own parent", with([](auto& in) { in.folders = {folder("F", "F")}; }),
       "self parent folder: F"},
      {"folder send to nothing",
       with([](auto& in) { in.folders = {folder("F", std::nullopt, {send("nope")})}; }),
       "unknown folder send: nope"},
      {"folder sends to itself",
       with([](auto& in) { in.folders = {folder("F", std::nullopt, {send("F")})}; }),
       "self route: F"},
      {"return send to nothing",
       with([](auto& in) { in.returns = {return_bus("R", {send("nope")})}; }),
       "unknown bus target: nope"},
      {"return send to a folder", with([](auto& in) {
         in.folders = {folder("F")};
         in.returns = {return_bus("R", {send("F")})};
       }),
       "unknown bus target: F"},
      {"return sends to itself",
       with([](auto& in) { in.returns = {return_bus("R", {send("R")})}; }), "self route: R"},
      {"track edges are checked before folder edges", with([](auto& in) {
         in.tracks = {track("T", std::nullopt, {send("x")})};
         in.folders = {folder("F", "y")};
       }),
       "unknown return target: x"},
      {"folder edges are checked before return edges", with([](auto& in) {
         in.folders = {folder("F", std::nullopt, {send("x")})};
         in.returns = {return_bus("R", {send("y")})};
       }),
       "unknown folder send: x"},
      {"edge errors come before cycles", with([](auto& in) {
         // R1 and R2 would form a cycle, but the unknown target z is reported first.
         in.returns = {return_bus("R1", {send("R2")}), return_bus("R2", {send("R1"), send("z")})};
       }),
       "unknown bus target: z"},
      {"return buses sending to each other", with([](auto& in) {
         // The walk starts at R1, reaches R2, then comes back to R1 while it is still being
         // visited.
         in.returns = {return_bus("R1", {send("R2")}), return_bus("R2", {send("R1")})};
       }),
       R"(mixer routing cycle at Return("R1"))"},
      {"folders parenting each other", with([](auto& in) {
         in.folders = {folder("F1", "F2"), folder("F2", "F1")};
       }),
       R"(mixer routing cycle at Folder("F1"))"},
      {"folder send back into its parent chain", with([](auto& in) {
         in.tracks = {track("T", "F1")};
         // T leads to F1 and, by the parent link, to F2, whose send returns to F1 while it is
         // still being visited.
         in.folders = {folder("F1", "F2"), folder("F2", std::nullopt, {send("F1")})};
       }),
       R"(mixer routing cycle at Folder("F1"))"},
      {"cycle names the node reached again", with([](auto& in) {
         // From top the walk enters loop a, then loop b, whose send comes back to loop a, so loop
         // a is named rather than top.
         in.folders = {folder("top", "loop a"), folder("loop a", "loop b"),
                       folder("loop b", std::nullopt, {send("loop a")})};
       }),
       R"(mixer routing cycle at Folder("loop a"))"},
      {"cycle text escapes the id", with([](auto& in) {
         // The id in the message is escaped as route_node_key_diagnostic escapes it.
         in.returns = {return_bus("say \"hi\"\\", {send("b")}),
                       return_bus("b", {send("say \"hi\"\\")})};
       }),
       R"(mixer routing cycle at Return("say \"hi\"\\"))"},
  };
  for (const Case& c : cases) {
    const Result<RoutingGraph> graph = build(c.input);
    ASSERT_FALSE(graph.has_value()) << c.name;
    EXPECT_EQ(graph.error(), c.error) << c.name;
  }
}

// A send naming the master id reaches the master even from a folder or return bus sharing that id,
// so it is not a route to itself.
TEST(RoutingGraphTest, SendToTheMasterIdIsNeverASelfRoute) {
  RoutingGraphInput input = project();
  input.master_id = "X";
  input.folders = {folder("X", std::nullopt, {send("X")})};
  input.returns = {return_bus("X", {send("X")})};
  const RoutingGraph graph = build_ok(input);
  // Edge 0 is the folder's main edge to the master and edge 2 the return bus's.
  EXPECT_EQ(graph.edges[1], (RoutingEdge{Key::folder("X"), Key::master(), -6.0f, false}));
  EXPECT_EQ(graph.edges[3], (RoutingEdge{Key::return_bus("X"), Key::master(), -6.0f, false}));
}

// For a track send, the master id is matched before return bus ids.
TEST(RoutingGraphTest, TrackSendToTheMasterIdBeatsAReturnOfThatId) {
  RoutingGraphInput input = project();
  input.master_id = "X";
  input.tracks = {track("T", std::nullopt, {send("X", -1.0f, true)})};
  input.returns = {return_bus("X")};
  const RoutingGraph graph = build_ok(input);
  EXPECT_EQ(graph.edges[1], (RoutingEdge{Key::track("T"), Key::master(), -1.0f, true}));
}

// ---- ordering pass ----

TEST(RoutingGraphTest, TopoSortVisitsDepthFirstAndDetectsCycles) {
  // Children are visited in the listed order.
  const RoutingAdjacency adjacency = {
      {Key::track("a"), {Key::folder("b"), Key::master()}},
      {Key::folder("b"), {Key::master()}},
  };
  RouteNodeSet visiting;
  RouteNodeSet visited;
  std::vector<Key> post;
  // post receives nodes as they finish: the master, then b, then a.
  ASSERT_TRUE(RoutingGraph::topo_sort(Key::track("a"), adjacency, visiting, visited, post));
  EXPECT_EQ(post, (std::vector<Key>{Key::master(), Key::folder("b"), Key::track("a")}));
  // Finished nodes leave visiting and stay in visited.
  EXPECT_TRUE(visiting.empty());
  EXPECT_EQ(visited.size(), 3u);

  // Visiting an already visited node changes nothing.
  ASSERT_TRUE(RoutingGraph::topo_sort(Key::folder("b"), adjacency, visiting, visited, post));
  EXPECT_EQ(post.size(), 3u);

  // Marking the master as still in progress makes the walk from b reach it again, which reports a
  // cycle at the master.
  RouteNodeSet busy = {Key::master()};
  RouteNodeSet none;
  std::vector<Key> unused;
  const Status cycle = RoutingGraph::topo_sort(Key::folder("b"), adjacency, busy, none, unused);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "mixer routing cycle at Master");
}

// Each folder f_i has f_(i+1) as its parent, so a 100,000-deep chain runs from f0 up to f99999,
// which feeds the master; the build must still succeed.
TEST(RoutingGraphTest, DeepFolderNestingNeedsNoDeepStack) {
  constexpr int kDepth = 100000;
  RoutingGraphInput input = project();
  input.folders.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    input.folders.push_back(folder(
        "f" + std::to_string(i),
        i + 1 < kDepth ? std::optional<std::string>("f" + std::to_string(i + 1)) : std::nullopt));
  }
  const FakeMixer mixer(SlotValues{{0, 1}, {1, 2}});
  const Result<RoutingGraph> graph = build(input, {{"f0", 0}, {"f1", 1}}, mixer);
  ASSERT_TRUE(graph.has_value()) << graph.error();
  ASSERT_EQ(graph->order.size(), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(graph->order.front(), Key::folder("f0"));
  EXPECT_EQ(graph->order.back(), Key::master());
  // f0 adds 1 and f1 adds 2, so the largest delay is 3: f0 has carried 1 and gets 2, and f1 has
  // carried all 3 and gets 0.
  EXPECT_EQ(graph->compensation.at(Key::folder("f0")), 2u);
  EXPECT_EQ(graph->compensation.at(Key::folder("f1")), 0u);
  EXPECT_EQ(graph->compensation.at(Key::master()), 0u);
}

// ---- compensation ----

TEST(RoutingGraphTest, NestedFolderDelaysAddUp) {
  // inner adds 10 on its way into outer, which adds 20, so the largest delay is 30. The three
  // tracks have carried none and get 30, inner has carried 10 and gets 20, and outer has carried
  // 30 and gets 0, as do the master and its port.
  RoutingGraphInput input = project();
  input.master_output_port = "main";
  input.tracks = {track("inner track", "inner"), track("outer track", "outer"), track("plain")};
  input.folders = {folder("inner", "outer"), folder("outer")};
  const FakeMixer mixer(SlotValues{{0, 10}, {1, 20}});
  const RoutingGraph graph = build_ok(input, {{"inner", 0}, {"outer", 1}}, mixer);
  EXPECT_EQ(graph.compensation, (std::map<Key, std::uint32_t>{
                                    {Key::track("inner track"), 30},
                                    {Key::track("outer track"), 30},
                                    {Key::track("plain"), 30},
                                    {Key::folder("inner"), 20},
                                    {Key::folder("outer"), 0},
                                    {Key::master(), 0},
                                    {Key::hardware_output("main"), 0},
                                }));
}

TEST(RoutingGraphTest, SlowestFeederDecides) {
  RoutingGraphInput input = project();
  // "slow" reaches the master directly and through "fast" by a send.
  input.folders = {folder("fast"), folder("slow", std::nullopt, {send("fast")})};
  const FakeMixer mixer(SlotValues{{0, 5}, {1, 100}});
  // slow's 100 reaches fast through the send, so the largest delay at the master is 105 rather
  // than the direct 100: slow gets 105 − 100 = 5 and fast 0.
  const RoutingGraph graph = build_ok(input, {{"fast", 0}, {"slow", 1}}, mixer);
  // fast: max(0, slow 100) + 5 = 105.
  EXPECT_EQ(graph.compensation, (std::map<Key, std::uint32_t>{
                                    {Key::folder("fast"), 0},
                                    {Key::folder("slow"), 5},
                                    {Key::master(), 0},
                                }));
}

// A slot is queried only when its id names a folder bus; ids of tracks, return buses or nothing
// known are skipped. "no slot" adds no delay, so it gets slotted's full 7.
TEST(RoutingGraphTest, OnlyFolderBusesWithASlotAskTheMixer) {
  RoutingGraphInput input = project();
  input.tracks = {track("T")};
  input.folders = {folder("no slot"), folder("slotted")};
  input.returns = {return_bus("R")};
  // Slots named for ids that are not folder buses are never asked for.
  const FakeMixer mixer(SlotValues{{3, 7}, {4, 1000}, {5, 1000}});
  const RoutingGraph graph =
      build_ok(input, {{"slotted", 3}, {"T", 4}, {"R", 5}, {"missing", 5}}, mixer);
  EXPECT_EQ(mixer.asked(), std::vector<std::uint8_t>{3});
  EXPECT_EQ(graph.compensation.at(Key::folder("no slot")), 7u);
  EXPECT_EQ(graph.compensation.at(Key::folder("slotted")), 0u);
  EXPECT_EQ(graph.compensation.at(Key::track("T")), 7u);
}

// a adds 3e9 and b another 3e9, which would pass kMaxU32, so the total stops there. T has carried
// none and gets kMaxU32, a has carried 3e9 and gets kMaxU32 − 3e9, and b gets 0.
TEST(RoutingGraphTest, PathDelaySaturates) {
  RoutingGraphInput input = project();
  input.master_output_port = "out";
  input.tracks = {track("T")};
  input.folders = {folder("a", "b"), folder("b")};
  const FakeMixer mixer(SlotValues{{0, 3000000000u}, {1, 3000000000u}});
  const RoutingGraph graph = build_ok(input, {{"a", 0}, {"b", 1}}, mixer);
  EXPECT_EQ(graph.compensation, (std::map<Key, std::uint32_t>{
                                    {Key::track("T"), kMaxU32},
                                    {Key::folder("a"), kMaxU32 - 3000000000u},
                                    {Key::folder("b"), 0},
                                    {Key::master(), 0},
                                    {Key::hardware_output("out"), 0},
                                }));

  // A single folder at the largest delay gives its track the whole kMaxU32 without wrapping.
  const FakeMixer full(SlotValues{{0, kMaxU32}});
  RoutingGraphInput single = project();
  single.tracks = {track("T", "a")};
  single.folders = {folder("a")};
  const RoutingGraph one = build_ok(single, {{"a", 0}}, full);
  EXPECT_EQ(one.compensation.at(Key::track("T")), kMaxU32);
  EXPECT_EQ(one.compensation.at(Key::master()), 0u);
}

}  // namespace
}  // namespace daw::audio_graph
