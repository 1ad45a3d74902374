// Writing single members of declared records, as writers that interleave the members of
// several records in one object do.

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "json_test_records.h"

namespace json_test {
namespace {

using daw::json::Layout;
using daw::json::RecordCodec;
using daw::json::Writer;

using LaneCodec = RecordCodec<ClipCcLane>;

TEST(RecordFieldIndex, IsAvailableAtCompileTime) {
  static_assert(LaneCodec::field_index("id") == 0);
  static_assert(LaneCodec::field_index("keyLabels") == 5);
  static_assert(!LaneCodec::field_index("Id").has_value());
  static_assert(RecordCodec<EngineConfig>::field_index("rate") == 0);
}

TEST(RecordWriteMemberAt, WritesMembersInTheCallersOrderUnderEachFieldsRule) {
  ClipCcLane lane;
  lane.id = "l";
  lane.events.push_back({.id = "e", .beat = 1.0, .value = 2, .gain = 0.5f});
  std::string out;
  Writer writer(out);
  writer.begin_object();
  // Reversed declaration order: index (defaulted, always written), keyLabels (empty: left
  // out), curve (absent, always written: null), events, hidden (default: left out), label
  // (none: left out), id.
  for (std::size_t index = LaneCodec::kFieldCount; index-- > 0;) {
    LaneCodec::write_member_at(writer, lane, index);
  }
  writer.end_object();
  EXPECT_EQ(out, R"({"index":0,"curve":null,"events":[{"id":"e","beat":1.0,"value":2,"gain":0.5}],)"
                 R"("id":"l"})");
}

TEST(RecordWriteMemberAt, SeparatesMembersOfTwoRecordsInOnePrettyObject) {
  const PortChoice port{.id = "p", .port = "default"};
  const EngineConfig config{.sample_rate = 48000, .buffer_size = std::nullopt};
  std::string out;
  Writer writer(out, Layout::pretty);
  writer.begin_object();
  RecordCodec<PortChoice>::write_member_at(writer, port, 1);  // left out by its own rule
  RecordCodec<EngineConfig>::write_member_at(writer, config, 0);
  RecordCodec<PortChoice>::write_member_at(writer, port, 0);
  RecordCodec<EngineConfig>::write_member_at(writer, config, 1);
  writer.end_object();
  EXPECT_EQ(out, "{\n  \"sampleRate\": 48000,\n  \"id\": \"p\",\n  \"bufferSize\": null\n}");
}

TEST(RecordWriteMemberAtDeathTest, StopsOnAnIndexPastTheFields) {
  std::string out;
  Writer writer(out);
  writer.begin_object();
  EXPECT_DEATH(LaneCodec::write_member_at(writer, ClipCcLane{}, LaneCodec::kFieldCount),
               "RecordCodec::write_member_at: no such field");
}

}  // namespace
}  // namespace json_test
