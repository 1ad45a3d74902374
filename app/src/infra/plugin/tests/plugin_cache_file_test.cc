/*
 * Checks the plugin cache file and the helpers around it. PluginCacheFile holds a format version,
 * a scan timestamp text and one entry per bundle with its plugins. save writes indented JSON,
 * creating the folders, and load reads the object or the array form. On a bad file or a version
 * other than 4, load returns the empty cache, logs one line and leaves the file untouched.
 * bundle_fingerprint and is_current_entry decide whether a cached entry still matches the disk.
 * update_plugin_cache_file runs load, change and save under one lock, so concurrent updates are
 * not lost.
 */
#include "korvanel/infra/plugin/plugin_cache_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;
using daw::plugin::PluginCacheBundleEntry;
using daw::plugin::PluginCapabilities;
using daw::plugin::PluginInfo;
using daw::plugin::Vst3PluginIdentifier;
using korvanel::testing::ScratchDir;

// Name and vendor are fixed, so test plugins differ only by identifier path and class id.
PluginInfo plugin(std::string path, std::string class_id) {
  PluginInfo info;
  info.identifier = Vst3PluginIdentifier{std::move(path), std::move(class_id)};
  info.name = "Comp";
  info.vendor = "Zam";
  return info;
}

// One bundle entry with mtimeMs 1700000000123, 4096 bytes and no error, holding one probed plugin
// with one audio input bus and one output bus. kOneEntryText is its exact saved form.
PluginCacheFile one_entry_cache() {
  PluginInfo comp = plugin("/usr/lib/vst3/ZamComp.vst3", "5A616D436F6D700000000000000000AA");
  comp.category = "Fx|Dynamics";
  comp.capabilities.probed = true;
  comp.capabilities.audio_input_buses = 1;
  comp.capabilities.audio_output_buses = 1;
  return {4,
          "2026-12-14T13:30:00.123+00:00",
          {{"/usr/lib/vst3/ZamComp.vst3", 1700000000123, 4096, {comp}, std::nullopt}}};
}

// The exact text an empty PluginCacheFile saves: version 4, an empty timestamp and no entries,
// indented by two spaces, with no final newline.
constexpr const char* kEmptyCacheText =
    "{\n"
    "  \"version\": 4,\n"
    "  \"scannedAtIso\": \"\",\n"
    "  \"entries\": []\n"
    "}";

// Plugin fields left at their defaults, such as version and isInstrument, are still written. The
// error field of an entry is written as null.
constexpr const char* kOneEntryText =
    "{\n"
    "  \"version\": 4,\n"
    "  \"scannedAtIso\": \"2026-12-14T13:30:00.123+00:00\",\n"
    "  \"entries\": [\n"
    "    {\n"
    "      \"path\": \"/usr/lib/vst3/ZamComp.vst3\",\n"
    "      \"mtimeMs\": 1700000000123,\n"
    "      \"sizeBytes\": 4096,\n"
    "      \"plugins\": [\n"
    "        {\n"
    "          \"identifier\": {\n"
    "            \"format\": \"vst3\",\n"
    "            \"path\": \"/usr/lib/vst3/ZamComp.vst3\",\n"
    "            \"classId\": \"5A616D436F6D700000000000000000AA\"\n"
    "          },\n"
    "          \"name\": \"Comp\",\n"
    "          \"vendor\": \"Zam\",\n"
    "          \"version\": \"\",\n"
    "          \"category\": \"Fx|Dynamics\",\n"
    "          \"isInstrument\": false,\n"
    "          \"capabilities\": {\n"
    "            \"probed\": true,\n"
    "            \"audioInputBuses\": 1,\n"
    "            \"audioOutputBuses\": 1\n"
    "          }\n"
    "        }\n"
    "      ],\n"
    "      \"error\": null\n"
    "    }\n"
    "  ]\n"
    "}";

TEST(PluginCacheFile, WritesTheExpectedBytesAndReadsThemBack) {
  ScratchDir dir("plugin-cache");
  const fs::path path = dir / "not/yet/there/plugin_cache.json";  // folders are created
  ASSERT_TRUE(PluginCacheFile{}.save(path));
  EXPECT_EQ(ScratchDir::read(path), kEmptyCacheText);
  // Loading what was just saved gives back an equal value.
  EXPECT_EQ(PluginCacheFile::load(path), PluginCacheFile{});

  ASSERT_TRUE(one_entry_cache().save(path));
  EXPECT_EQ(ScratchDir::read(path), kOneEntryText);
  const PluginCacheFile loaded = PluginCacheFile::load(path);
  EXPECT_EQ(loaded, one_entry_cache());
  // Saving the loaded cache reproduces the same bytes, so a load and save cycle changes nothing.
  ASSERT_TRUE(loaded.save(path));
  EXPECT_EQ(ScratchDir::read(path), kOneEntryText);
  // Only the target file is left, so save leaves no temporary file beside it.
  EXPECT_EQ(dir.names("not/yet/there"), std::vector<std::string>{"plugin_cache.json"});
}

TEST(PluginCacheFile, APathThatIsNotUtf8FailsTheSaveAndKeepsTheFile) {
  ScratchDir dir("plugin-cache-utf8");
  const fs::path path = dir.write("plugin_cache.json", "old");
  PluginCacheFile cache = one_entry_cache();
  // The 0xff byte makes this entry path invalid UTF-8, which the JSON writer refuses.
  cache.entries.push_back({"/x/Bad\xff.vst3", 0, 0, {}, std::nullopt});
  const daw::Status saved = cache.save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
  // The failed save leaves the old text and no extra file, so encoding fails before anything on
  // disk is touched.
  EXPECT_EQ(ScratchDir::read(path), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"plugin_cache.json"});
}

TEST(PluginCacheFile, LoadingResetsABadFileAndNeverChangesIt) {
  const std::string entry = R"({"path":"/a.vst3","mtimeMs":1,"sizeBytes":2})";
  std::string thousand = R"({"version":4,"entries":[)";
  for (int i = 0; i < 1000; ++i)
    thousand += entry + ",";
  // A thousand valid entries, then one without sizeBytes: the whole file is refused, not only the
  // last entry.
  thousand += R"({"path":"/b.vst3","mtimeMs":1}]})";

  // Decides which log line a case must produce.
  enum Outcome { loaded, parse_failure, version_mismatch };
  struct Case {
    std::string text;
    Outcome outcome;
    // Defaults to the empty cache, which load returns on any failure.
    PluginCacheFile expected = {};
  };
  const PluginCacheBundleEntry a{"/a.vst3", 1, 2, {}, std::nullopt};
  // {"version":4} alone loads, so entries and scannedAtIso are optional, but {} fails because
  // version is required. Versions 3 and 5 are mismatches, while 4.0 and "4" are type errors. null
  // is refused wherever a field is given. Duplicate entries are both kept.
  const Case cases[] = {
      {"", parse_failure},
      {" \n\t", parse_failure},
      {R"({"version":4})", loaded},
      {"{}", parse_failure},
      {R"({"version":3,"entries":[]})", version_mismatch},
      {R"({"version":5})", version_mismatch},
      {R"({"version":4.0})", parse_failure},
      {R"({"version":"4"})", parse_failure},
      {R"([4, "t", [[ "/a.vst3", 1, 2 ]]])", loaded, {4, "t", {a}}},
      {R"([4])", loaded},
      {R"([])", parse_failure},
      {R"([4, "", [], 1])", parse_failure},
      {thousand, parse_failure},
      {R"({"version":4,"entries":[)" + entry +
           R"(,{"path":"/a.vst3","mtimeMs":1,"sizeBytes":2,)"
           R"("plugins":[],"error":null}]})",
       loaded,
       {4, "", {a, a}}},
      {R"({"version":4,"entries":[{"path":"/a.vst3","mtimeMs":1,"sizeBytes":2,"plugins":null}]})",
       parse_failure},
      {R"({"version":4,"entries":null})", parse_failure},
      {R"({"version":4,"scannedAtIso":null})", parse_failure},
      {R"({"version":4,"version":4})", parse_failure},
      {R"({"x":{"y":[1]},"version":4,"entries":[{"z":null,"path":"/a.vst3","mtimeMs":1,)"
       R"("sizeBytes":2}]} )"
       "\r\n",
       loaded,
       {4, "", {a}}},
      {R"({"version":4} x)", parse_failure},
      {R"({"version":4,"entries":[{"path":"/a.vst3","mtimeMs":-1,"sizeBytes":2}]})", parse_failure},
  };
  ScratchDir dir("plugin-cache-load");
  const fs::path path = dir / "plugin_cache.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    dir.write("plugin_cache.json", c.text);
    daw::LogCapture log;
    EXPECT_EQ(PluginCacheFile::load(path), c.expected);
    // The file is read again after the load, so resetting the cache never rewrites the file.
    EXPECT_EQ(ScratchDir::read(path), c.text);
    const std::vector<std::string> lines = log.lines();
    switch (c.outcome) {
      case loaded:
        EXPECT_TRUE(lines.empty());
        break;
      case version_mismatch:
        EXPECT_EQ(lines, std::vector<std::string>{
                             "[plugin_cache] version mismatch, resetting cache: " + path.string()});
        break;
      case parse_failure:
        ASSERT_EQ(lines.size(), 1u);
        // rfind at 0 checks only the prefix, because the reader's message in between differs per
        // case.
        EXPECT_EQ(lines[0].rfind("[plugin_cache] parse failed for " + path.string() + ": ", 0), 0u);
        // The line ends with an em dash, U+2014, before "resetting".
        EXPECT_TRUE(lines[0].ends_with(" \u2014 resetting")) << lines[0];
        break;
    }
  }
  {
    // The reader's own text stands in the line.
    dir.write("plugin_cache.json", "{}");
    daw::LogCapture log;
    (void)PluginCacheFile::load(path);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[plugin_cache] parse failed for " + path.string() +
                                       ": missing field `version` at line 1 column 1"
                                       " \u2014 resetting"});
  }
  // Nothing to read: the empty cache, silently.
  daw::LogCapture log;
  // A missing file and a path that is a folder both give the empty cache with no log line.
  EXPECT_EQ(PluginCacheFile::load(dir / "missing.json"), PluginCacheFile{});
  EXPECT_EQ(PluginCacheFile::load(dir.path()), PluginCacheFile{});
  EXPECT_TRUE(log.lines().empty());
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // The two entries set access and modification time alike. Flag 0 makes utimensat follow a link
  // at the path.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BundleFingerprint, TakesTheModuleFileOfAFolderBundle) {
  ScratchDir dir("plugin-cache-fingerprint");
  const fs::path module = dir.write("Foo.vst3/Contents/x86_64-linux/Foo.so", "12345");
  const fs::path bundle = dir / "Foo.vst3";
  // 123999999 ns is cut down to 123 ms, giving 1700000000123 rather than rounding up. The size 5
  // is the module's five bytes, not the folder's.
  set_mtime(module, 1700000000, 123999999);
  EXPECT_EQ(bundle_fingerprint(bundle), (BundleFingerprint{1700000000123, 5}));
  // A trailing slash on the bundle path gives the same fingerprint.
  EXPECT_EQ(bundle_fingerprint(bundle.string() + "/"), (BundleFingerprint{1700000000123, 5}));

  const PluginCacheBundleEntry cached{bundle.string(), 1700000000123, 5, {}, std::nullopt};
  // Path spellings that differ only by trailing slashes still match. A path that differs only in
  // letter case does not.
  EXPECT_TRUE(is_current_entry(cached, bundle.string() + "//", bundle_fingerprint(bundle)));
  EXPECT_FALSE(is_current_entry(cached, (dir / "foo.vst3").string(), bundle_fingerprint(bundle)));
  // A module replaced in place leaves the folder as it was, but not the fingerprint.
  struct stat folder_before {};
  ::stat(bundle.c_str(), &folder_before);
  set_mtime(module, 1700000001, 0);
  struct stat folder_after {};
  ::stat(bundle.c_str(), &folder_after);
  // Rewriting the module's time leaves the folder's own mtime unchanged, so a fingerprint taken
  // from the folder would miss the change.
  EXPECT_EQ(folder_before.st_mtim.tv_sec, folder_after.st_mtim.tv_sec);
  EXPECT_FALSE(is_current_entry(cached, bundle.string(), bundle_fingerprint(bundle)));

  // Without the module: the folder itself; a file bundle: the file; none: no fingerprint.
  const fs::path bare = dir / "Bare.vst3";
  fs::create_directory(bare);
  set_mtime(bare, 1600000000, 5000000);
  struct stat bare_info {};
  ::stat(bare.c_str(), &bare_info);
  // With no module, the folder's own time and st_size are used: 5000000 ns gives the 5 in
  // 1600000000005.
  EXPECT_EQ(bundle_fingerprint(bare),
            (BundleFingerprint{1600000000005, static_cast<std::uint64_t>(bare_info.st_size)}));
  const fs::path old = dir.write("Old.vst3", "ab");
  set_mtime(old, -86400, 0);
  // A time one day before the epoch is clamped to 0 ms.
  EXPECT_EQ(bundle_fingerprint(old), (BundleFingerprint{0, 2}));
  // A missing bundle has no fingerprint, and is_current_entry gives false without one even when
  // the entry's own path matches.
  EXPECT_EQ(bundle_fingerprint(dir / "Gone.vst3"), std::nullopt);
  EXPECT_FALSE(is_current_entry({(dir / "Gone.vst3").string(), 0, 0, {}, std::nullopt},
                                (dir / "Gone.vst3").string(), std::nullopt));
}

TEST(ScanTimestamp, Rfc3339WithTheShortestWholeFraction) {
  // Zero nanoseconds gives no fraction. Otherwise the fraction has 3, 6 or 9 digits, the fewest
  // that hold the value whole: 123000000 gives .123, 1000 gives .000001 and 1 gives .000000001.
  EXPECT_EQ(format_scan_timestamp(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_scan_timestamp(1700000000, 123000000), "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ(format_scan_timestamp(1700000000, 123456000), "2023-11-14T22:13:20.123456+00:00");
  EXPECT_EQ(format_scan_timestamp(1700000000, 123456789), "2023-11-14T22:13:20.123456789+00:00");
  EXPECT_EQ(format_scan_timestamp(1700000000, 1000), "2023-11-14T22:13:20.000001+00:00");
  EXPECT_EQ(format_scan_timestamp(1700000000, 1), "2023-11-14T22:13:20.000000001+00:00");
  // The current time can only be checked for its shape.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(scan_timestamp_now(), shape)) << scan_timestamp_now();
}

TEST(CapabilityUpdate, ChangesTheFirstExactMatchOnly) {
  PluginCapabilities probed;
  probed.probed = true;
  probed.event_input_buses = 1;
  // The two capability values differ only in probed.
  PluginCapabilities unprobed = probed;
  unprobed.probed = false;

  // A fresh cache for each case. Bundle /a.vst3 holds plugins (/x.vst3, AB) and (/a.vst3, CD), and
  // bundle /b.vst3 holds a second (/a.vst3, CD). Matching uses the plugin identifier, not the
  // entry path.
  const auto cache_with_twins = [] {
    PluginCacheFile cache;
    cache.entries.push_back(
        {"/a.vst3", 1, 1, {plugin("/x.vst3", "AB"), plugin("/a.vst3", "CD")}, {}});
    cache.entries.push_back({"/b.vst3", 1, 1, {plugin("/a.vst3", "CD")}, {}});
    return cache;
  };
  struct Case {
    const char* name;
    Vst3PluginIdentifier id;
    PluginCapabilities capabilities;
    bool changed;
  };
  // Only the first case changes anything. Capabilities with probed false are not stored,
  // identifiers must match in case and spelling, and the twin under /b.vst3 is left as it was.
  const Case cases[] = {
      {"first of two", {"/a.vst3", "CD"}, probed, true},
      {"unprobed", {"/a.vst3", "CD"}, unprobed, false},
      {"class id in other case", {"/a.vst3", "cd"}, probed, false},
      {"path spelt otherwise", {"/a.vst3/", "CD"}, probed, false},
      {"no such class", {"/a.vst3", "EF"}, probed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginCacheFile cache = cache_with_twins();
    EXPECT_EQ(plugin_capability_entry_update(cache, c.id, c.capabilities), c.changed);
    PluginCacheFile expected = cache_with_twins();
    if (c.changed) expected.entries[0].plugins[1].capabilities = c.capabilities;
    EXPECT_EQ(cache, expected);
    // Already equal: nothing to save.
    if (c.changed) {
      EXPECT_FALSE(plugin_capability_entry_update(cache, c.id, c.capabilities));
    }
  }
}

TEST(PluginCacheFile, OverlappingSavesLeaveOneWholeFile) {
  ScratchDir dir("plugin-cache-threads");
  const fs::path path = dir / "plugin_cache.json";
  PluginCacheFile first = one_entry_cache();
  PluginCacheFile second = one_entry_cache();
  second.scanned_at_iso = "second";
  // Two hundred and one entries make the second text far longer than the first, so a partly
  // written file would match neither text.
  for (int i = 0; i < 200; ++i)
    second.entries.push_back(second.entries.front());
  const std::string first_text = first.to_json().value();
  const std::string second_text = second.to_json().value();
  ASSERT_TRUE(first.save(path));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = ScratchDir::read(path);
      // Any read that equals neither full text counts as torn. Each save must therefore replace
      // the file in one step.
      if (seen != first_text && seen != second_text) torn.fetch_add(1);
    }
  });
  const auto saver = [&](const PluginCacheFile& cache) {
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(cache.save(path));
  };
  std::thread a(saver, std::cref(first));
  std::thread b(saver, std::cref(second));
  a.join();
  b.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"plugin_cache.json"});  // no temporary left
}

TEST(PluginCacheFile, LoadChangeSaveRunsUnderOneLock) {
  ScratchDir dir("plugin-cache-update");
  const fs::path path = dir / "plugin_cache.json";
  const auto appender = [&](int thread) {
    for (int i = 0; i < 25; ++i) {
      // Each call loads, appends one entry and saves under one lock. The callback's true asks for
      // a save, and the result holds whether one happened.
      auto saved = update_plugin_cache_file(path, [&](PluginCacheFile& cache) {
        cache.entries.push_back({"/t" + std::to_string(thread) + "/" + std::to_string(i) + ".vst3",
                                 0,
                                 0,
                                 {},
                                 std::nullopt});
        return true;
      });
      EXPECT_TRUE(saved && *saved);
    }
  };
  std::thread a(appender, 1);
  std::thread b(appender, 2);
  a.join();
  b.join();
  EXPECT_EQ(PluginCacheFile::load(path).entries.size(), 50u);  // no update lost
  // A callback returning false leaves nothing to save, and the result's value is false.
  EXPECT_FALSE(update_plugin_cache_file(path, [](PluginCacheFile&) { return false; }).value());
}

TEST(PluginCachePath, TheDataFolderOrItsError) {
  // The lookup returns home for the name HOME and xdg for any other name.
  const auto resolver = [](std::optional<std::string> xdg, std::optional<std::string> home) {
    return platform::AppFolderResolver(
        [=](std::string_view name) { return name == "HOME" ? home : xdg; }, std::nullopt);
  };
  // The cache sits in an app folder under the given data folder. When no data folder is set, it
  // sits under .local/share in HOME.
  EXPECT_EQ(plugin_cache_path(resolver("/data", "/home/u")).value(),
            fs::path("/data/com.korvanel.daw/plugin_cache.json"));
  EXPECT_EQ(plugin_cache_path(resolver(std::nullopt, "/home/u")).value(),
            fs::path("/home/u/.local/share/com.korvanel.daw/plugin_cache.json"));
  // A relative data folder with no HOME gives the error "unknown path".
  EXPECT_EQ(plugin_cache_path(resolver("relative", std::nullopt)).error(), "unknown path");
}

}  // namespace
}  // namespace korvanel::infra::plugin
