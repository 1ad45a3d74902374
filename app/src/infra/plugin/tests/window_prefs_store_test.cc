/*
 * Tests PluginWindowPrefsStore and the file functions around it: the exact text
 * write_plugin_window_prefs produces, the bounds set enforces, and that save writes any placement
 * while get hides out-of-bounds ones. It also covers how open_file and open react to missing,
 * foreign-version or malformed files and to an unknown data folder, and that saves recreate
 * folders, keep a failed write in memory and leave one complete file under concurrent threads. The
 * logical and physical scale helpers come last, with worked numbers. Each test works in its own
 * ScratchDir and reads the file back through read_plugin_window_prefs.
 */
#include "korvanel/infra/plugin/window_prefs_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

using korvanel::testing::ScratchDir;

TEST(WindowPrefsStore, WritesTheFileByteForByte) {
  // An empty map still writes the version and an empty entries object. The second call shows ids
  // JSON-escaped (the quote becomes \"), entries in the given order, two-space indents and no
  // final newline.
  EXPECT_EQ(write_plugin_window_prefs({}), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
  EXPECT_EQ(write_plugin_window_prefs({{"a\"b", {-40, 10, 800, 600}}, {"c", {0, 0, 1, 2}}}),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": {\n"
            "    \"a\\\"b\": {\n"
            "      \"x\": -40,\n"
            "      \"y\": 10,\n"
            "      \"width\": 800,\n"
            "      \"height\": 600\n"
            "    },\n"
            "    \"c\": {\n"
            "      \"x\": 0,\n"
            "      \"y\": 0,\n"
            "      \"width\": 1,\n"
            "      \"height\": 2\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(WindowPrefsStore, SetChecksTheReasonableBounds) {
  ScratchDir dir("prefs");
  PluginWindowPrefsStore store(dir / "p.json");
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    const char* error;  // null: accepted
  };
  // The cases run in order on one store. The first, accepted, sits exactly on the edges (x -32000,
  // y 32000, width 16383). Each later case steps one past a single edge, or gives a zero or the
  // largest u32 size, and must be refused with a message naming all four values.
  const Case cases[] = {
      {-32000, 32000, 16383, 1, nullptr},
      {0, 0, 16384, 1, "out of reasonable bounds: x=0 y=0 w=16384 h=1"},
      {-32001, 0, 10, 10, "out of reasonable bounds: x=-32001 y=0 w=10 h=10"},
      {0, 32001, 10, 10, "out of reasonable bounds: x=0 y=32001 w=10 h=10"},
      {0, 0, 0, 10, "out of reasonable bounds: x=0 y=0 w=0 h=10"},
      {0, 0, 10, 4294967295u, "out of reasonable bounds: x=0 y=0 w=10 h=4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.w));
    // set reports a refusal as a false status carrying the error text instead of storing the
    // placement.
    const auto status = store.set("i", c.x, c.y, c.w, c.h);
    if (c.error == nullptr) {
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(store.get("i"), (PluginWindowPrefs{c.x, c.y, c.w, c.h}));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.error);
      // A refused placement leaves the store as it was.
      EXPECT_EQ(store.get("i"), (PluginWindowPrefs{-32000, 32000, 16383, 1}));
    }
  }
}

TEST(WindowPrefsStore, OutOfBoundsSavesAreWrittenButHidden) {
  ScratchDir dir("prefs");
  PluginWindowPrefsStore store(dir / "p.json");
  // A zero width is out of bounds, yet save still stores it: the file read below holds it, and
  // only get hides it.
  store.save("i", {5, 5, 0, 300});
  EXPECT_EQ(store.get("i"), std::nullopt);
  EXPECT_EQ(store.get("other"), std::nullopt);
  const auto file = read_plugin_window_prefs(ScratchDir::read(dir / "p.json"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->entries.at("i"), (PluginWindowPrefs{5, 5, 0, 300}));
  // A later in-bounds save for the same id replaces the hidden one, and get shows it again.
  store.save("i", {5, 5, 640, 300});
  EXPECT_EQ(store.get("i"), (PluginWindowPrefs{5, 5, 640, 300}));
}

TEST(WindowPrefsStore, OpensWhatItSavedAndStartsEmptyOnABadFile) {
  ScratchDir dir("prefs");
  {
    daw::LogCapture log;
    const auto store = PluginWindowPrefsStore::open_file(dir / "none.json");
    EXPECT_EQ(store->get("i"), std::nullopt);
    EXPECT_TRUE(log.lines().empty());  // no file yet is the normal first start
    store->save("i", {-40, 10, 800, 600});
  }
  // A fresh store on the same path reads back what the first one saved.
  EXPECT_EQ(PluginWindowPrefsStore::open_file(dir / "none.json")->get("i"),
            (PluginWindowPrefs{-40, 10, 800, 600}));

  // A version other than 1 is still read, as long as the shape fits.
  const auto version7 =
      dir.write("v7.json", R"({"version":7,"entries":{"i":{"x":1,"y":2,"width":3,"height":4}}})");
  EXPECT_EQ(PluginWindowPrefsStore::open_file(version7)->get("i"), (PluginWindowPrefs{1, 2, 3, 4}));

  // Each text is malformed differently: one bad entry among good ones, a fractional coordinate,
  // text cut short. Every time the whole file is dropped, not just the bad entry, and exactly one
  // log line names the path.
  for (const char* bad : {
           R"({"version":1,"entries":{"i":{"x":1,"y":2,"width":3,"height":4},)"
           R"("j":{"x":1,"y":2,"width":-1,"height":4}}})",
           R"({"version":1,"entries":{"i":{"x":1.5,"y":2,"width":3,"height":4}}})",
           "{\"version\":1,\"entries\":{\"i\":{\"x\":1,\"y\":2,\"wid",
       }) {
    SCOPED_TRACE(bad);
    const auto path = dir.write("bad.json", bad);
    daw::LogCapture log;
    const auto store = PluginWindowPrefsStore::open_file(path);
    EXPECT_EQ(store->get("i"), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("[plugin_window_prefs] ignoring malformed " + path.string()));
    // The next save replaces the file with what is known from then on.
    store->save("k", {1, 1, 1, 1});
    const auto file = read_plugin_window_prefs(ScratchDir::read(path));
    ASSERT_TRUE(file) << file.error();
    // Only "k" is in it: the valid "i" of the first text was dropped along with the rest.
    EXPECT_EQ(file->entries.size(), 1u);
  }
}

TEST(WindowPrefsStore, OpensInTheAppDataFolder) {
  ScratchDir dir("prefs");
  const std::string data = dir.path().string();
  // The resolver gets an environment lookup that knows only XDG_DATA_HOME, pointed at the scratch
  // folder.
  const platform::AppFolderResolver folders(
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return data;
        return std::nullopt;
      },
      std::nullopt);
  const auto store = PluginWindowPrefsStore::open(folders);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->path().filename(), "plugin_window_prefs.json");
  // The file sits one folder below the data folder, so its grandparent is the scratch folder.
  EXPECT_EQ((*store)->path().parent_path().parent_path(), dir.path());

  // A lookup that knows no variable leaves open with no folder, and it returns the error instead
  // of a store.
  const platform::AppFolderResolver nowhere(
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; }, std::nullopt);
  const auto refused = PluginWindowPrefsStore::open(nowhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "app_data_dir: unknown path");
}

TEST(WindowPrefsStore, SavingRecreatesADeletedFolder) {
  ScratchDir dir("prefs");
  PluginWindowPrefsStore store(dir / "gone/deeper/p.json");
  store.save("i", {1, 2, 3, 4});
  // The second save must create both folder levels again and write both entries, since "i" is
  // still held in memory.
  std::filesystem::remove_all(dir / "gone");
  store.save("j", {5, 6, 7, 8});
  const auto file = read_plugin_window_prefs(ScratchDir::read(dir / "gone/deeper/p.json"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->entries.size(), 2u);
}

TEST(WindowPrefsStore, AFailedSaveIsLoggedAndKeptInMemory) {
  ScratchDir dir("prefs");
  // A regular file where the folder should be: refused even for the superuser.
  dir.write("blocker", "x");
  PluginWindowPrefsStore store(dir / "blocker/p.json");
  daw::LogCapture log;
  store.save("i", {1, 2, 3, 4});
  // The failed write does not lose the placement: get still returns it from memory.
  EXPECT_EQ(store.get("i"), (PluginWindowPrefs{1, 2, 3, 4}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("[plugin_window_prefs] save failed: " + (dir / "blocker/p.json").string()));
}

TEST(WindowPrefsStore, ConcurrentSavesLeaveACompleteFile) {
  ScratchDir dir("prefs");
  PluginWindowPrefsStore store(dir / "p.json");
  constexpr int kThreads = 6;
  constexpr int kSaves = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kSaves; ++i) {
        // Each thread cycles through five ids of its own (i % 5), so 6 threads give 30 ids. For
        // "t-4" the last save is i = 39, giving {t, 39, 139, 200}, which the check below expects.
        store.save("t" + std::to_string(t) + "-" + std::to_string(i % 5),
                   {t, i, static_cast<std::uint32_t>(100 + i), 200});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The last save wrote everything known at its time, which is everything.
  const auto file = read_plugin_window_prefs(ScratchDir::read(dir / "p.json"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->entries.size(), static_cast<std::size_t>(kThreads * 5));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(file->entries.at("t" + std::to_string(t) + "-4"),
              (PluginWindowPrefs{t, kSaves - 1, 100 + kSaves - 1, 200}));
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"});  // no temporary left behind
}

TEST(WindowPrefsStore, PlacementsComeBackAtAnyScale) {
  ScratchDir dir("prefs");
  PluginWindowPrefsStore store(dir / "p.json");
  // A window closing at scale 2 reports physical pixels; the store keeps logical units.
  const PluginWindowPrefs physical{-80, 200, 1600, 1200};
  // Scale 2 halves every field, so {-80, 200, 1600, 1200} becomes {-40, 100, 800, 600}, and
  // physical_placement at 2 doubles it back.
  store.save("i", logical_placement(physical, 2.0));
  EXPECT_EQ(store.get("i"), (PluginWindowPrefs{-40, 100, 800, 600}));
  EXPECT_EQ(physical_placement(*store.get("i"), 2.0), physical);
  EXPECT_EQ(physical_placement(*store.get("i"), 1.0), (PluginWindowPrefs{-40, 100, 800, 600}));
  // Fractional scales round to the nearest; below 1 counts as 1; extremes saturate.
  EXPECT_EQ(logical_placement({-301, 301, 1201, 3}, 1.5), (PluginWindowPrefs{-201, 201, 801, 2}));
  EXPECT_EQ(logical_placement({10, 10, 10, 10}, 0.5), (PluginWindowPrefs{10, 10, 10, 10}));
  // Times 3, x and y overflow int32 and clamp to its minimum and maximum. The width, already at
  // the u32 maximum, stays there, and height 1 becomes 3.
  EXPECT_EQ(physical_placement({-2147483647, 2147483647, 4294967295u, 1}, 3.0),
            (PluginWindowPrefs{-2147483647 - 1, 2147483647, 4294967295u, 3}));
}

}  // namespace
}  // namespace korvanel::infra::plugin
