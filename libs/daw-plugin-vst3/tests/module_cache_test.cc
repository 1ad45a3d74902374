/*
 * Tests for ModuleCache, which loads each bundle's module once and returns the same shared module
 * for every spelling of the bundle path. A Journal records the test library's entry points to show
 * that extra lookups do not reload it. A failed load leaves no entry, so a later call tries again
 * from scratch. ModuleCache::process() is one cache for the whole process. The last test walks the
 * "Za" bundles installed under /usr/lib/vst3, reads each factory through IPluginFactory and
 * IPluginFactory2, and checks that both interfaces describe every class the same way.
 */
#include "daw/plugin_vst3/module_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/plugin_vst3/vst3_text.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using testing::copy_bundle;
using testing::Journal;
using testing::TempFolder;
using testing::test_bundle;

namespace fs = std::filesystem;

TEST(ModuleCache, TwoSpellingsOfOneBundleShareOneModule) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlGainEffect", folder);
  // The symlink is a second spelling of the same bundle directory.
  fs::create_directory_symlink(bundle, folder / "Link.vst3");
  // The journal records the calls the test bundle's library receives, which counts its loads.
  Journal journal;
  ModuleCache cache;
  auto first = cache.get_or_load(bundle);
  ASSERT_TRUE(first) << first.error().to_string();
  // "." and ".." segments resolve back to the bundle already loaded.
  auto dotted = cache.get_or_load(folder.path() / "." / ".." / folder.path().filename() /
                                  "KvlGainEffect.vst3");
  auto linked = cache.get_or_load(folder / "Link.vst3");
  ASSERT_TRUE(dotted && linked);
  // Pointer identity: the same module object, not just an equal one.
  EXPECT_EQ(first->get(), dotted->get());
  EXPECT_EQ(first->get(), linked->get());
  EXPECT_EQ(cache.size(), 1u);
  const std::vector<std::string> loaded_once = {"KvlGainEffect:ModuleEntry",
                                                "KvlGainEffect:GetPluginFactory"};
  // ModuleEntry and GetPluginFactory ran once each, so the dotted and linked lookups did not load
  // the library again.
  EXPECT_EQ(journal.calls(), loaded_once);
}

TEST(ModuleCache, AFailedLoadIsTriedAgainFromTheStart) {
  TempFolder folder;
  const fs::path bundle = folder / "Late.vst3";
  // The bundle layout exists but holds no library yet, so the first load fails.
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  ModuleCache cache;
  auto missing = cache.get_or_load(bundle);
  ASSERT_FALSE(missing);
  // The failure is not kept in the cache.
  EXPECT_EQ(cache.size(), 0u);
  // The library is named after the bundle's stem, which is the name the retried load finds.
  fs::copy_file(test_bundle("KvlSynth") / "Contents/x86_64-linux/KvlSynth.so",
                bundle / "Contents/x86_64-linux/Late.so");
  auto loaded = cache.get_or_load(bundle);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ModuleCache, TheProcessCacheIsOne) {
  // Both calls return the same object.
  EXPECT_EQ(&ModuleCache::process(), &ModuleCache::process());
}

// Debian's zam-plugins: real third-party bundles against our declarations.
TEST(ModuleCache, LoadsEveryZamPluginsBundleAndReadsItsFactory) {
  const fs::path folder = "/usr/lib/vst3";
  // The sweep needs the installed bundles; without the folder the test is skipped rather than
  // failed.
  if (!fs::is_directory(folder)) {
    GTEST_SKIP() << folder << " is missing: scripts/setup.sh installs zam-plugins there";
  }
  std::vector<fs::path> bundles;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Za", 0) == 0 && entry.path().extension() == ".vst3") {
      bundles.push_back(entry.path());
    }
  }
  // The installed set is expected to hold at least 17 matching bundles.
  EXPECT_GE(bundles.size(), 17u);

  // The process-wide cache is shared with other tests, so some of these bundles may already be
  // loaded.
  ModuleCache& cache = ModuleCache::process();
  for (const fs::path& bundle : bundles) {
    SCOPED_TRACE(bundle.string());
    auto module = cache.get_or_load(bundle);
    ASSERT_TRUE(module) << module.error().to_string();
    // "Contents/.." is another spelling of the bundle, so it must hit the cached module.
    auto again = cache.get_or_load(bundle / "Contents" / "..");
    ASSERT_TRUE(again);
    EXPECT_EQ(module->get(), again->get());

    // The operations guard is held for every factory call below; a failed lock makes the guard
    // false.
    auto guard = (*module)->lock_operations();
    ASSERT_TRUE(guard);
    IPluginFactory* factory = (*module)->factory();
    PFactoryInfo factory_info{};
    ASSERT_EQ(factory->getFactoryInfo(&factory_info), kResultOk);
    EXPECT_FALSE(fixed_text_to_string(factory_info.vendor).empty());

    const int32 count = factory->countClasses();
    ASSERT_GE(count, 1);
    IPluginFactory2* factory2 = nullptr;
    // queryInterface adds a reference, which is released at the end of each bundle.
    ASSERT_EQ(
        factory->queryInterface(IPluginFactory2::iid.tuid(), reinterpret_cast<void**>(&factory2)),
        kResultOk);
    int audio_modules = 0;
    for (int32 i = 0; i < count; ++i) {
      PClassInfo info{};
      ASSERT_EQ(factory->getClassInfo(i, &info), kResultOk);
      PClassInfo2 info2{};
      ASSERT_EQ(factory2->getClassInfo2(i, &info2), kResultOk);
      const std::string category = fixed_text_to_string(info.category);
      EXPECT_EQ(fixed_text_to_string(info2.category), category);
      EXPECT_EQ(fixed_text_to_string(info2.name), fixed_text_to_string(info.name));
      EXPECT_EQ(class_id_hex(info2.cid), class_id_hex(info.cid));
      // Each bundle holds exactly one audio-module class. Every other class must be a component
      // controller.
      if (category == kVstAudioEffectClass) {
        ++audio_modules;
        EXPECT_EQ(fixed_text_to_string(info.name).rfind("Za", 0), 0u)
            << fixed_text_to_string(info.name);
        EXPECT_NE(fixed_text_to_string(info2.subCategories).find("Fx"), std::string::npos);
        EXPECT_FALSE(fixed_text_to_string(info2.version).empty());
        // These bundles are effects, so no instrument subcategory may appear.
        EXPECT_FALSE(has_instrument_subcategory(fixed_text_to_string(info2.subCategories)));
      } else {
        EXPECT_EQ(category, kVstComponentControllerClass);
      }
    }
    EXPECT_EQ(audio_modules, 1);
    // Releases only the IPluginFactory2 reference taken above; the factory pointer from factory()
    // is not released here.
    factory2->release();
  }
}

}  // namespace
}  // namespace daw::vst3
