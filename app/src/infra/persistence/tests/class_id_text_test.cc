#include "korvanel/persistence/class_id_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::persistence {
namespace {

TEST(StripGuidPunctuationTest, RemovesHyphensAndBracesOnly) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  const std::vector<Case> cases = {
      {"{0123-ABCD}", "0123ABCD"},
      {"0123456789ABCDEF0123456789abcdef", "0123456789ABCDEF0123456789abcdef"},
      {"", ""},
      {"-{}-", ""},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", "123456789ABCDEF0123456789ABCDEF0"},
      {"a(b)[c]_d e", "a(b)[c]_d e"},
      {"\xC3\xA9-\xE2\x80\x94{x}", "\xC3\xA9\xE2\x80\x94x"},  // é, em dash kept
      {std::string("a\0-b", 4), std::string("a\0b", 3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_guid_punctuation(c.text), c.stripped) << c.text;
}

daw::plugin::PluginInfo vst3_class(std::string class_id) {
  daw::plugin::PluginInfo info;
  info.identifier = daw::plugin::Vst3PluginIdentifier{"/plugins/Synth.vst3", std::move(class_id)};
  info.name = "Synth";
  return info;
}

TEST(BundleEntryLacksClassIdTest, ComparesTheLowerCaseFormOfEachClassId) {
  const std::vector<daw::plugin::PluginInfo> classes = {vst3_class("ABCDEF0123456789"),
                                                        vst3_class("fedcba-\xC3\x84")};
  struct Case {
    std::string class_id;
    bool lacks;
  };
  const std::vector<Case> cases = {
      {"abcdef0123456789", false},
      {"fedcba-\xC3\x84", false},   // only ASCII letters are lowered
      {"ABCDEF0123456789", true},   // the given id is not lowered
      {"abcdef012345678", true},    // prefix
      {"abcdef0123456789 ", true},  // longer
      {"fedcba-\xC3\xA4", true},    // non-ASCII case differs
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle_entry_lacks_class_id(classes, c.class_id), c.lacks) << c.class_id;
  }
}

TEST(BundleEntryLacksClassIdTest, EmptyIdsAndEmptyLists) {
  EXPECT_TRUE(bundle_entry_lacks_class_id({}, ""));
  EXPECT_TRUE(bundle_entry_lacks_class_id({}, "abc"));
  const std::vector<daw::plugin::PluginInfo> with_empty = {vst3_class("ABC"), vst3_class("")};
  EXPECT_FALSE(bundle_entry_lacks_class_id(with_empty, ""));
  EXPECT_FALSE(bundle_entry_lacks_class_id(with_empty, "abc"));
  EXPECT_TRUE(bundle_entry_lacks_class_id(with_empty, "ab"));
}

}  // namespace
}  // namespace korvanel::persistence
