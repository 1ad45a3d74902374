/*
 * Tests that converting a mapping entry to runtime keeps its definition and sets non_global from
 * the exact scope bytes. It checks that entries read from JSON keep their order in either object
 * or two-element array form. It also pins the JSON reader's error texts and which source keys
 * match_mapping_filter keeps.
 */
#include "korvanel/item_steps/midi_mapping_steps.h"

#include <gtest/gtest.h>

#include <vector>

#include "daw/core/json/io.h"

namespace korvanel::item_steps {
namespace {

using project::MidiMappingDefinition;
using project::MidiMappingEntry;

MidiMappingDefinition definition(const char* id) {
  MidiMappingDefinition d;
  d.id = id;
  d.takeover = "scaled";
  d.range_min = 0.25;
  d.invert = true;
  return d;
}

TEST(MidiMappingEntryToRuntime, ScopeBytes) {
  // Only the exact text "global" is global. A different case, added spaces, a prefix or an empty
  // scope all count as non-global.
  const struct {
    const char* scope;
    bool non_global;
  } cases[] = {{"global", false}, {"Global", true},  {"global ", true}, {" global", true},
               {"", true},        {"track-1", true}, {"globa", true}};
  for (const auto& c : cases) {
    MidiMappingEntry entry{definition("m1"), c.scope};
    const RuntimeMidiMappingEntry runtime = midi_mapping_entry_to_runtime(std::move(entry));
    EXPECT_EQ(runtime.non_global, c.non_global) << '"' << c.scope << '"';
    EXPECT_EQ(runtime.definition, definition("m1")) << '"' << c.scope << '"';
  }
}

TEST(MidiMappingEntryToRuntime, ACommandListKeepsItsOrder) {
  // The second entry uses the array form, definition then scope. The third puts scope before
  // definition, so both shapes and either key order are accepted.
  auto entries = daw::json::read_text<std::vector<MidiMappingEntry>>(
      R"([{"definition": {"id": "a", "source": null, "target": null}, "scope": "global"},
          [{"id": "b", "invert": true}, "p1"],
          {"scope": "", "definition": {"id": "c", "takeover": "jump"}}])");
  ASSERT_TRUE(entries) << entries.error();
  std::vector<RuntimeMidiMappingEntry> runtime;
  for (MidiMappingEntry& entry : *entries)
    runtime.push_back(midi_mapping_entry_to_runtime(std::move(entry)));
  ASSERT_EQ(runtime.size(), 3u);
  EXPECT_EQ(runtime[0].definition.id, "a");
  EXPECT_FALSE(runtime[0].non_global);
  EXPECT_EQ(runtime[1].definition.id, "b");
  EXPECT_EQ(runtime[1].definition.invert, true);
  EXPECT_TRUE(runtime[1].non_global);
  EXPECT_EQ(runtime[2].definition.takeover, "jump");
  EXPECT_TRUE(runtime[2].non_global);
}

TEST(MidiMappingEntry, ErrorTexts) {
  // An array must have exactly two elements, a bare number is the wrong type, and an object needs
  // both fields; the texts are compared in full.
  EXPECT_EQ(daw::json::read_text<MidiMappingEntry>(R"([{"id": "a"}])").error(),
            "invalid length 1, expected struct MidiMappingEntry with 2 elements at line 1 "
            "column 1");
  EXPECT_EQ(daw::json::read_text<MidiMappingEntry>("5").error(),
            "invalid type: integer `5`, expected struct MidiMappingEntry at line 1 column 1");
  EXPECT_EQ(daw::json::read_text<MidiMappingEntry>(R"({"definition": {"id": "a"}})").error(),
            "missing field `scope` at line 1 column 1");
}

TEST(MatchMappingFilter, TakenKeys) {
  const std::vector<MappingSourceKey> taken{{std::nullopt, 1, 64}, {"Port A", std::nullopt, 7}};
  // A non-global mapping is always kept. A global one is dropped only when its key equals a taken
  // key in every field. Port text compares by bytes, and an absent channel differs from channel 0.
  const struct {
    MappingSourceKey key;
    bool non_global;
    bool keeps;
  } cases[] = {
      {{std::nullopt, 1, 64}, false, false},
      {{std::nullopt, std::nullopt, 64}, false, true},
      {{std::nullopt, 1, 64}, true, true},
      {{std::nullopt, 2, 64}, false, true},
      {{std::nullopt, 1, 65}, false, true},
      {{"", 1, 64}, false, true},
      {{"Port A", std::nullopt, 7}, false, false},
      {{"port A", std::nullopt, 7}, false, true},
      {{"Port A", 0, 7}, false, true},
      // A global mapping without a device key survives a local one with a key.
      {{std::nullopt, std::nullopt, 7}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_mapping_filter(taken, c.key, c.non_global), c.keeps)
        << c.key.port_name.value_or("(none)") << " " << int(c.key.channel.value_or(255)) << " "
        << int(c.key.number);
  }
  // With nothing taken, even a global mapping is kept.
  EXPECT_TRUE(match_mapping_filter({}, {std::nullopt, 1, 64}, false));
}

}  // namespace
}  // namespace korvanel::item_steps
