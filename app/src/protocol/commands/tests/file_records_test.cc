/*
 * Pins the exact compact JSON written for file metadata, file entry lists and track thumbnail
 * entries, and checks that entry lists read back unchanged in both read modes. It also checks the
 * recent-project `items` argument in object and array form, with the exact refusal texts. Writing
 * is compared byte for byte, so key order, escaping and explicit nulls are all fixed by these
 * expectations.
 */
#include "korvanel/protocol/file_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;
using testing::argument_error;
using testing::read_argument;

// Each FileEntry writes its five keys in a fixed order: name, path, isDir, size, ext.
TEST(FileRecords, ExactBytes) {
  EXPECT_EQ(to_compact(FileMetadata{1765713909120, 4096}),
            R"({"mtimeMs":1765713909120,"size":4096})");
  // `ext` is stored as given, so "wav" sits beside the upper-case ".WAV" name, and nothing here
  // derives it from the name; a directory carries size 0.
  const std::vector<FileEntry> entries = {
      {"Samples", "/home/u/Samples", true, 0, std::nullopt},
      {"kick \"hard\".WAV", "/home/u/kick \"hard\".WAV", false, 88244, "wav"},
      {"README", "/home/u/README", false, 12, std::nullopt},
  };
  // Embedded quotes in name and path come out escaped as \", and an empty `ext` is written as an
  // explicit null rather than being left out.
  EXPECT_EQ(to_compact(entries),
            R"([{"name":"Samples","path":"/home/u/Samples","isDir":true,"size":0,"ext":null},)"
            R"({"name":"kick \"hard\".WAV","path":"/home/u/kick \"hard\".WAV","isDir":false,)"
            R"("size":88244,"ext":"wav"},)"
            R"({"name":"README","path":"/home/u/README","isDir":false,"size":12,"ext":null}])");
  EXPECT_EQ(to_compact(std::vector<FileEntry>{}), "[]");
  // The data URL is written as a plain string, in the key order source, filename, dataUrl.
  EXPECT_EQ(to_compact(TrackThumbnailEntry{"app", "a.PNG", "data:image/png;base64,iVBORw0K"}),
            R"({"source":"app","filename":"a.PNG","dataUrl":"data:image/png;base64,iVBORw0K"})");
  // The round trip must give back equal entries, including the null `ext` values, under every read
  // mode.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<std::vector<FileEntry>>(mode, to_compact(entries)).value(), entries);
  }
}

// The object form ignores the extra `pinned` key, and the two-element array form is read as [path,
// label]; both forms give equal RecentItem values.
TEST(RecentItem, ReadsTheItemsArgument) {
  const auto read = read_argument<std::vector<RecentItem>>(
      "set_recent_projects", "items",
      R"([{"path": "/a.korvanel", "label": "A", "pinned": true}, ["/b.korvanel", "B"]])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<RecentItem>{{"/a.korvanel", "A"}, {"/b.korvanel", "B"}}));

  struct Case {
    const char* items;
    const char* message;
  };
  // A one-element array is refused with the struct's expected length, while a three-element array
  // gets the different "fewer elements" text.
  const Case cases[] = {
      // Both values wrong: `label` sorts first.
      {R"([{"path": 1, "label": 2}])", "invalid type: integer `2`, expected a string"},
      {R"([{"path": "/a"}])", "missing field `label`"},
      {R"([["/a"]])", "invalid length 1, expected struct RecentItem with 2 elements"},
      {R"([["/a", "A", "x"]])", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected a sequence"},
      {R"(["/a"])", R"(invalid type: string "/a", expected struct RecentItem)"},
      {"[7]", "invalid type: integer `7`, expected struct RecentItem"},
  };
  // argument_error wraps each inner message with the command and key names, so the whole text must
  // match.
  for (const Case& c : cases) {
    EXPECT_EQ(
        read_argument<std::vector<RecentItem>>("set_recent_projects", "items", c.items).error(),
        argument_error("set_recent_projects", "items", c.message))
        << c.items;
  }
}

// Each case carries one expected text per read mode: one reports `path` at 1, the first key in the
// text, and the other reports `label` at 2, the key that sorts first.
TEST(RecentItem, DocumentOrderReportsTheFirstKeyInstead) {
  const ModeErrorCase cases[] = {
      {R"({"path": 1, "label": 2})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `2`, expected a string"},
  };
  expect_mode_errors<RecentItem>(cases);
}

}  // namespace
}  // namespace korvanel::protocol
