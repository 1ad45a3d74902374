/*
 * Tests reading an AraExtensionBinding from JSON and writing it back, in both the buffered and the
 * parsed read mode. Fixtures start from the six required keys in kRequired, and binding_with adds
 * more members after them. read_binding hands each text to read_in with the chosen mode. The cases
 * cover the written key order, when a documentArchive stays typed and when it is kept opaque, how
 * mode keeps text it does not know, and the exact error text of each mode. The last test checks
 * that copies share the held archive while equality compares contents.
 */
#include "korvanel/project/ara_extension_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ara_test_support.h"
#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::read_in;

// Buffered is the default mode, so a test that passes no mode exercises only the buffered reader.
daw::Result<AraExtensionBinding> read_binding(std::string_view text,
                                              ReadMode mode = ReadMode::buffered) {
  return read_in<AraExtensionBinding>(mode, text);
}

// The six required keys, in written order.
const std::string kRequired =
    R"("id":"ara-1","pluginIdentifier":{"format":"vst3","path":"/vst3/Melody.vst3",)"
    R"("classId":"0123ABCD"},"instrumentTrackId":"inst-1","bridgeAudioTrackId":"bridge-1",)"
    R"("audioClipId":"clip-1","mode":"bridge")";

// Wraps kRequired in braces and joins a non-empty addition with a comma. binding_with("") gives
// exactly the six required keys, and binding_with(R"("x":1)") gives the same object with ,"x":1
// before the closing brace.
std::string binding_with(std::string_view more) {
  std::string text = "{" + kRequired;
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}

// Owned copy of the shared archive text, so tests can edit it with pop_back, insert and replace.
const std::string kArchive(ara_test::kAbcArchiveJson);

// Fields, archive keys and extras all arrive shuffled. Both read modes must produce the same
// canonical bytes, and the archive must still be recognised as typed.
TEST(AraExtensionBindingJson, WritesTypedArchiveAndExtrasInOrder) {
  // Extras and the archive's keys given out of order; nested objects unsorted.
  const std::string input =
      R"({"zulu":{"y":1,"x":[true,{"d":null,"c":2.5}]},"mode":"full","audioClipId":"clip-1",)"
      R"("documentArchive":{"dataBase64":"YWJj","zz":1,)"
      R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
      R"("byteLength":3,"pluginVersion":"1","informationUrl":"","manufacturerName":"M",)"
      R"("pluginName":"P","documentArchiveId":"d","factoryId":"f","aa":"kept"},)"
      R"("schemaVersion":7,"bridgeAudioTrackId":"bridge-1","alpha":-3,"enabled":false,)"
      R"("instrumentTrackId":"inst-1","pluginIdentifier":{"classId":"0123ABCD",)"
      R"("path":"/vst3/Melody.vst3","format":"vst3"},"id":"ara-1"})";
  // Drops the closing brace and appends the two unknown archive keys. They are written after the
  // typed archive fields in sorted order, so aa comes before zz although zz was read first.
  std::string archive = kArchive;
  archive.pop_back();
  archive += R"(,"aa":"kept","zz":1})";
  // Written order: the six required keys in fixed order, then documentArchive, enabled and
  // schemaVersion, then the extras alpha and zulu sorted. Objects nested inside zulu are also
  // sorted, giving x before y and c before d.
  const std::string expected =
      R"({"id":"ara-1","pluginIdentifier":{"format":"vst3","path":"/vst3/Melody.vst3",)"
      R"("classId":"0123ABCD"},"instrumentTrackId":"inst-1","bridgeAudioTrackId":"bridge-1",)"
      R"("audioClipId":"clip-1","mode":"full","documentArchive":)" +
      archive +
      R"(,"enabled":false,"schemaVersion":7,"alpha":-3,)"
      R"("zulu":{"x":[true,{"c":2.5,"d":null}],"y":1}})";
  // Each read mode must accept the same shuffled input and write identical bytes.
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
    const auto binding = read_binding(input, mode);
    ASSERT_TRUE(binding.has_value()) << binding.error();
    ASSERT_TRUE(binding->document_archive.has_value());
    ASSERT_TRUE(binding->document_archive->is_typed());
    // The unknown archive keys aa and zz are held as the typed archive's extras rather than making
    // it opaque.
    EXPECT_EQ(binding->document_archive->typed_archive()->extra.size(), 2u);
    EXPECT_EQ(binding->mode, AraBindingMode::full());
    EXPECT_EQ(daw::json::to_compact(*binding), expected);
  }
}

TEST(AraExtensionBindingJson, RoundTripsCompactAndPretty) {
  // Fixtures cover no optional keys, a typed archive with explicit enabled and schemaVersion
  // values, an array archive with unsorted nested keys, and an object archive with a fractional
  // byteLength next to the largest u32 schemaVersion, 4294967295.
  const std::string fixtures[] = {
      binding_with(""),
      binding_with(R"("documentArchive":)" + kArchive + R"(,"enabled":false,"schemaVersion":0)"),
      binding_with(R"("documentArchive":[1,{"b":2,"a":1}],"x":{"k":[]},"a":"")"),
      binding_with(R"("documentArchive":{"byteLength":1.5},"schemaVersion":4294967295)"),
  };
  for (const std::string& fixture : fixtures) {
    for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
      const auto binding = read_binding(fixture, mode);
      ASSERT_TRUE(binding.has_value()) << fixture << ": " << binding.error();
      const std::string compact = daw::json::to_compact(*binding);
      // Reading the compact text must give a value equal to the first read, and so must the pretty
      // text. Rewriting the pretty read compactly must then give the same compact bytes, so both
      // layouts carry the same content.
      EXPECT_EQ(read_binding(compact, mode).value(), *binding) << compact;
      const std::string pretty = daw::json::to_pretty(*binding);
      EXPECT_EQ(read_binding(pretty, mode).value(), *binding) << pretty;
      EXPECT_EQ(daw::json::to_compact(read_binding(pretty, mode).value()), compact);
    }
  }
}

// This archive has none of the typed keys, so its members are printed sorted (a before b) even
// though b came first. Empty containers stay inline as {} and [], and the unset enabled and
// schemaVersion defaults still appear.
TEST(AraExtensionBindingJson, PrettyLayout) {
  const auto binding = read_binding(binding_with(R"("documentArchive":{"b":[],"a":{}},"x":1)"));
  EXPECT_EQ(daw::json::to_pretty(binding.value()),
            "{\n"
            "  \"id\": \"ara-1\",\n"
            "  \"pluginIdentifier\": {\n"
            "    \"format\": \"vst3\",\n"
            "    \"path\": \"/vst3/Melody.vst3\",\n"
            "    \"classId\": \"0123ABCD\"\n"
            "  },\n"
            "  \"instrumentTrackId\": \"inst-1\",\n"
            "  \"bridgeAudioTrackId\": \"bridge-1\",\n"
            "  \"audioClipId\": \"clip-1\",\n"
            "  \"mode\": \"bridge\",\n"
            "  \"documentArchive\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  },\n"
            "  \"enabled\": true,\n"
            "  \"schemaVersion\": 1,\n"
            "  \"x\": 1\n"
            "}");
}

// An absent documentArchive and an explicit null read the same way. In both cases the defaults,
// enabled true and schemaVersion 1, are written although neither was given.
TEST(AraExtensionBindingJson, DefaultsAndNullArchive) {
  for (const std::string& text : {binding_with(""), binding_with(R"("documentArchive":null)")}) {
    const auto binding = read_binding(text).value();
    EXPECT_TRUE(binding.enabled);
    EXPECT_EQ(binding.schema_version, 1u);
    EXPECT_FALSE(binding.document_archive.has_value());
    EXPECT_TRUE(binding.extra.empty());
    EXPECT_EQ(daw::json::to_compact(binding),
              "{" + kRequired + R"(,"enabled":true,"schemaVersion":1})");
  }
}

// Only the exact lowercase words bridge and full map to their own kinds. A case change, the empty
// string, a trailing space or any other text becomes Other and keeps its text unchanged.
TEST(AraExtensionBindingJson, ModeKeepsAnyText) {
  struct Case {
    const char* json;
    AraBindingMode::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {R"("bridge")", AraBindingMode::Kind::Bridge, "bridge"},
      {R"("full")", AraBindingMode::Kind::Full, "full"},
      {R"("Bridge")", AraBindingMode::Kind::Other, "Bridge"},
      {R"("FULL")", AraBindingMode::Kind::Other, "FULL"},
      {R"("")", AraBindingMode::Kind::Other, ""},
      {R"("bridge ")", AraBindingMode::Kind::Other, "bridge "},
      {R"("héllo \"x\"")", AraBindingMode::Kind::Other, "héllo \"x\""},
  };
  for (const Case& c : cases) {
    std::string text = binding_with("");
    // Replaces the 15-character member "mode":"bridge" with "mode": followed by the case's JSON.
    text.replace(text.find(R"("mode":"bridge")"), 15, std::string(R"("mode":)") + c.json);
    const auto binding = read_binding(text).value();
    EXPECT_EQ(binding.mode.kind(), c.kind) << c.json;
    EXPECT_EQ(binding.mode.text(), c.text);
    // The written text must hold the mode exactly as read, escapes included, followed by a comma
    // because enabled is written after it.
    EXPECT_NE(daw::json::to_compact(binding).find(std::string(R"("mode":)") + c.json + ","),
              std::string::npos)
        << c.json;
  }
  // from_text is case-sensitive like the reader, so "Full" is not the full mode.
  EXPECT_EQ(AraBindingMode::from_text("bridge"), AraBindingMode::bridge());
  EXPECT_NE(AraBindingMode::from_text("Full"), AraBindingMode::full());
}

// Each stored archive fails the typed shape in some way and is kept opaque. The ways are a
// fractional, negative or 12.0 byteLength, a missing pluginVersion, an object of unrelated keys,
// or a value that is not an object.
TEST(AraExtensionBindingJson, ArchiveOfAnotherShapeIsKeptAsItCame) {
  const std::string rest =
      R"("factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
      R"("informationUrl":"","sha256":"s","dataBase64":"")";
  struct Case {
    std::string stored;
    std::string written;
  };
  const Case cases[] = {
      {R"({"pluginVersion":"1","byteLength":1.5,)" + rest + "}",
       R"({"byteLength":1.5,"dataBase64":"","documentArchiveId":"d","factoryId":"f",)"
       R"("informationUrl":"","manufacturerName":"","pluginName":"","pluginVersion":"1",)"
       R"("sha256":"s"})"},
      {R"({"pluginVersion":"1","byteLength":-1,)" + rest + "}",
       R"({"byteLength":-1,"dataBase64":"","documentArchiveId":"d","factoryId":"f",)"
       R"("informationUrl":"","manufacturerName":"","pluginName":"","pluginVersion":"1",)"
       R"("sha256":"s"})"},
      {R"({"pluginVersion":"1","byteLength":12.0,)" + rest + "}",
       R"({"byteLength":12.0,"dataBase64":"","documentArchiveId":"d","factoryId":"f",)"
       R"("informationUrl":"","manufacturerName":"","pluginName":"","pluginVersion":"1",)"
       R"("sha256":"s"})"},
      // No pluginVersion.
      {R"({"byteLength":3,)" + rest + "}",
       R"({"byteLength":3,"dataBase64":"","documentArchiveId":"d","factoryId":"f",)"
       R"("informationUrl":"","manufacturerName":"","pluginName":"","sha256":"s"})"},
      {R"({"z":1,"y":{"b":2,"a":1},"x":[{"d":0,"c":0}]})",
       R"({"x":[{"c":0,"d":0}],"y":{"a":1,"b":2},"z":1})"},
      {R"([3,"a",{"b":1,"a":2}])", R"([3,"a",{"a":2,"b":1}])"},
      {R"("archive")", R"("archive")"},
      {"42", "42"},
      {"-0.5", "-0.5"},
      {"false", "false"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  // An opaque archive is written with object keys sorted at every depth. The stored and written
  // texts differ only in key order, and scalars and empty containers pass through as they were.
  for (const Case& c : cases) {
    for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
      const auto binding = read_binding(binding_with(R"("documentArchive":)" + c.stored), mode);
      ASSERT_TRUE(binding.has_value()) << c.stored << ": " << binding.error();
      ASSERT_TRUE(binding->document_archive.has_value());
      ASSERT_FALSE(binding->document_archive->is_typed()) << c.stored;
      EXPECT_EQ(binding->document_archive->opaque_value()->text(), c.written);
      // typed_archive gives nullptr for an opaque archive, so callers must check before using it.
      EXPECT_EQ(binding->document_archive->typed_archive(), nullptr);
      EXPECT_EQ(daw::json::to_compact(*binding), "{" + kRequired + R"(,"documentArchive":)" +
                                                     c.written +
                                                     R"(,"enabled":true,"schemaVersion":1})");
    }
  }
}

TEST(AraExtensionBindingJson, TypedArchiveReadsFromTheLastOfRepeatedKeys) {
  // The shape test sees the last pluginName, a string; the archive takes that one too.
  std::string archive = kArchive;
  // Puts a pluginName with an integer value in front of the archive's own "P". Only the later,
  // string value reaches the typed archive.
  archive.insert(1, R"("pluginName":7,)");
  const auto binding = read_binding(binding_with(R"("documentArchive":)" + archive));
  ASSERT_TRUE(binding.has_value()) << binding.error();
  const AraDocumentArchive* typed = binding->document_archive->typed_archive();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->plugin_name, "P");
  EXPECT_EQ(typed->byte_length, 3u);
  // The archive read from the later key still passes verify_ara_document_archive, so the earlier
  // key leaves no trace in its content.
  EXPECT_TRUE(verify_ara_document_archive(*typed).has_value());
}

// The extras include a repeated b, the empty key and an uppercase ID. The buffered read does not
// refuse the repeated extra key, and four distinct keys remain. They are written sorted bytewise,
// so "" comes first and ID precedes a.
TEST(AraExtensionBindingJson, ExtraKeys) {
  const auto binding =
      read_binding(binding_with(R"("b":2,"a":{"y":1,"x":2},"b":[3],"":null,"ID":"upper")")).value();
  ASSERT_EQ(binding.extra.size(), 4u);
  EXPECT_EQ(binding.extra.at("b").text(), "[3]");  // the later value replaces the earlier one
  EXPECT_EQ(daw::json::to_compact(binding),
            "{" + kRequired +
                R"(,"enabled":true,"schemaVersion":1,)"
                R"("":null,"ID":"upper","a":{"x":2,"y":1},"b":[3]})");
}

TEST(AraExtensionBindingJson, ExtraKeyNamedLikeAFieldIsNotWrittenTwice) {
  auto binding = read_binding(binding_with(R"("q":1)")).value();
  // Adds an extra entry with the same name as the mode field. The writer skips it, so the text
  // keeps a single "mode":"bridge" and reads back without a duplicate-field error.
  binding.extra["mode"] = daw::json::AnyValue::parse(R"("full")").value();
  const std::string text = daw::json::to_compact(binding);
  EXPECT_EQ(text, "{" + kRequired + R"(,"enabled":true,"schemaVersion":1,"q":1})");
  EXPECT_TRUE(read_binding(text).has_value());
}

TEST(AraExtensionBindingJson, ReadingErrors) {
  struct Case {
    std::string text;
    const char* buffered;
    const char* parsed;  // nullptr: as buffered; "": reads without error
  };
  // The buffered reader refuses every repeated field key, even when both values are equal or null,
  // while the parsed reader accepts them. With "enabled":true then "enabled":1, the parsed reader
  // reports the integer instead. An integer plug-in format is the reverse case: buffered reads it,
  // parsed refuses it. The literal 1e0 is reported as `1.0`.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct AraExtensionBinding", nullptr},
      {R"(["ara-1","x"])", "invalid type: sequence, expected struct AraExtensionBinding", nullptr},
      {"null", "invalid type: null, expected struct AraExtensionBinding", nullptr},
      {R"("ara-1")", R"(invalid type: string "ara-1", expected struct AraExtensionBinding)",
       nullptr},
      {binding_with(R"("enabled":1)"), "invalid type: integer `1`, expected a boolean", nullptr},
      {binding_with(R"("enabled":null)"), "invalid type: null, expected a boolean", nullptr},
      {binding_with(R"("enabled":"true")"), R"(invalid type: string "true", expected a boolean)",
       nullptr},
      {binding_with(R"("schemaVersion":-1)"), "invalid value: integer `-1`, expected u32", nullptr},
      {binding_with(R"("schemaVersion":4294967296)"),
       "invalid value: integer `4294967296`, expected u32", nullptr},
      {binding_with(R"("schemaVersion":1.0)"), "invalid type: floating point `1.0`, expected u32",
       nullptr},
      {binding_with(R"("schemaVersion":1e0)"), "invalid type: floating point `1.0`, expected u32",
       nullptr},
      {binding_with(R"("schemaVersion":null)"), "invalid type: null, expected u32", nullptr},
      {R"({"mode":3})", "invalid type: integer `3`, expected a string", nullptr},
      {R"({"mode":null,"id":"a"})", "invalid type: null, expected a string", nullptr},
      {R"({"id":1})", "invalid type: integer `1`, expected a string", nullptr},
      {R"({"audioClipId":false})", "invalid type: boolean `false`, expected a string", nullptr},
      // A failing value is found during the walk, before required keys are checked.
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean", nullptr},
      {"{}", "missing field `id`", nullptr},
      {R"({"pluginIdentifier":{"format":"vst3","path":"p","classId":"c"},"instrumentTrackId":"i",)"
       R"("bridgeAudioTrackId":"b","audioClipId":"c"})",
       "missing field `id`", nullptr},
      {R"({"id":"a","mode":"bridge"})", "missing field `pluginIdentifier`", nullptr},
      {R"({"id":"a","pluginIdentifier":{"format":"vst3","path":"p","classId":"c"},)"
       R"("instrumentTrackId":"i","bridgeAudioTrackId":"b","mode":"bridge"})",
       "missing field `audioClipId`", nullptr},
      {R"({"id":"a","pluginIdentifier":{"format":"vst3","path":"p","classId":"c"},)"
       R"("instrumentTrackId":"i","bridgeAudioTrackId":"b","audioClipId":"c"})",
       "missing field `mode`", nullptr},
      {R"({"id":"a","pluginIdentifier":["vst3","p","c"],"audioClipId":"c","mode":""})",
       "missing field `instrumentTrackId`", nullptr},
      // Errors of the plug-in identifier reach the caller unchanged.
      {R"({"pluginIdentifier":{"format":"vst3","path":"p"}})", "missing field `classId`", nullptr},
      {R"({"pluginIdentifier":{"format":"vst2"}})", "unknown variant `vst2`, expected `vst3`",
       nullptr},
      {R"({"pluginIdentifier":"vst3"})",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)", nullptr},
      {R"({"pluginIdentifier":["vst3","p"]})",
       "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements", nullptr},
      {binding_with("").replace(binding_with("").find(R"("vst3")"), 6, "0"), "",
       "invalid type: integer `0`, expected variant identifier"},
      // Repeated keys fail in a buffered document, also with equal or null values.
      {binding_with(R"("mode":"bridge")"), "duplicate field `mode`", ""},
      {binding_with(R"("documentArchive":null,"documentArchive":null)"),
       "duplicate field `documentArchive`", ""},
      {binding_with(R"("enabled":true,"enabled":1)"), "duplicate field `enabled`",
       "invalid type: integer `1`, expected a boolean"},
      {binding_with(R"("id":"again")"), "duplicate field `id`", ""},
  };
  for (const Case& c : cases) {
    const auto buffered = read_binding(c.text, ReadMode::buffered);
    const auto parsed = read_binding(c.text, ReadMode::parsed);
    // A null parsed expectation reuses the buffered message. An empty expectation, in either mode,
    // means the read must succeed.
    const std::string expected_parsed = c.parsed != nullptr ? c.parsed : c.buffered;
    if (std::string_view(c.buffered).empty()) {
      EXPECT_TRUE(buffered.has_value()) << c.text << ": " << buffered.error();
    } else {
      ASSERT_FALSE(buffered.has_value()) << c.text;
      EXPECT_EQ(buffered.error(), c.buffered) << c.text;
    }
    if (expected_parsed.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), expected_parsed) << c.text;
    }
  }
}

// A copied binding holds the very same archive object. Two separate reads hold distinct objects
// but still compare equal, so equality looks at contents rather than identity.
TEST(AraExtensionBindingArchive, CopiesShareAndEqualityComparesContents) {
  const std::string text = binding_with(R"("documentArchive":)" + kArchive);
  const AraExtensionBinding first = read_binding(text).value();
  const AraExtensionBinding copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
  // For this typed archive, alternative 0 of held() is the pointer both copies share.
  EXPECT_EQ(std::get<0>(copy.document_archive->held()).get(),
            std::get<0>(first.document_archive->held()).get());
  const AraExtensionBinding second = read_binding(text).value();
  EXPECT_NE(second.document_archive->typed_archive(), first.document_archive->typed_archive());
  EXPECT_EQ(second, first);

  std::string other_archive = kArchive;
  // Changing pluginName from P to Q is enough to make the bindings unequal.
  other_archive.replace(other_archive.find(R"("P")"), 3, R"("Q")");
  EXPECT_NE(read_binding(binding_with(R"("documentArchive":)" + other_archive)).value(), first);

  // Opaque archives whose objects differ only in key order compare equal.
  const auto opaque = read_binding(binding_with(R"("documentArchive":{"b":1,"a":2})")).value();
  const auto opaque_sorted =
      read_binding(binding_with(R"("documentArchive":{"a":2,"b":1})")).value();
  EXPECT_EQ(opaque, opaque_sorted);
  EXPECT_NE(opaque, first);
  // A binding without any archive differs from the same binding with one.
  EXPECT_NE(read_binding(binding_with("")).value(), first);

  // A typed archive and an opaque value of the same text differ.
  const auto opaque_archive = AraBindingArchive::opaque(
      std::make_shared<const daw::json::AnyValue>(daw::json::AnyValue::parse(kArchive).value()));
  // Parsing kArchive into an opaque value keeps the same text but not the typed alternative, so it
  // does not equal the typed archive.
  EXPECT_FALSE(opaque_archive == *first.document_archive);
}

}  // namespace
}  // namespace korvanel::project
