/*
 * These tests check how each kind of project mixer input turns into its runtime form.
 * `resolve_mixer_input` gets the input, a context table and a lookup function, and port inputs are
 * resolved through that lookup. Rows cover every input kind, including kinds that have no runtime
 * form and a port the table does not know.
 */
#include "korvanel/runtime/mixer_input_resolution.h"

#include <gtest/gtest.h>

#include <map>

namespace korvanel::runtime {
namespace {

using project::MixerOutputSourceKind;

// The resolver looks the port up in the table it is given as context.
using PortTable = std::map<std::string, int, std::less<>>;
// Finds the port number for `id`, or nullopt if it is absent. The transparent `std::less<>` lets a
// string_view be looked up without building a string.
std::optional<int> lookup(const PortTable& table, std::string_view id) {
  const auto found = table.find(id);
  return found == table.end() ? std::nullopt : std::optional(found->second);
}
using Resolved = std::optional<MixerInputRuntime<std::optional<int>>>;

TEST(ResolveMixerInput, EachInputKindHasItsRuntimeForm) {
  const PortTable table{{"in-1", 7}};
  struct Row {
    const char* name;
    project::MixerInput input;
    Resolved expected;
  };
  // Track-source and master-output inputs resolve to nullopt. An unknown port still resolves to a
  // port source, carrying the id and an empty port.
  const std::vector<Row> rows = {
      {"track source", project::TrackSourceInput{}, std::nullopt},
      {"known port", project::InputPortInput{"in-1"}, ResolvedInputPortSource<std::optional<int>>{"in-1", 7}},
      {"unknown port", project::InputPortInput{"in-9"}, ResolvedInputPortSource<std::optional<int>>{"in-9", std::nullopt}},
      {"track output", project::MixerOutputInput{MixerOutputSourceKind::track, "t2"}, TrackOutputSource{"t2"}},
      {"return output", project::MixerOutputInput{MixerOutputSourceKind::return_bus, "r1"}, ReturnOutputSource{"r1"}},
      {"master output", project::MixerOutputInput{MixerOutputSourceKind::master, "m"}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is traced by name, so a mismatch reports which kind failed.
    const Resolved got = resolve_mixer_input(row.input, table, lookup);
    EXPECT_EQ(got, row.expected);
  }
}

}  // namespace
}  // namespace korvanel::runtime
