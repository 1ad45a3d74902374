/*
 * Checks how a bundle path is resolved to its module file and how loading a module calls into it
 * and cleans up. The resolution cases build bundle layouts in a temporary folder. The load cases
 * use prebuilt test bundles, some of which misbehave on purpose. A Journal that is alive during a
 * load records each call the test plug-ins make, in order, and the expected lists fix that order,
 * including which teardown calls must not happen. Failure texts are compared whole, and bundles
 * that crash are loaded only in death-test children.
 */
#include "daw/plugin_vst3/vst3_module.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using testing::copy_bundle;
using testing::Journal;
using testing::TempFolder;
using testing::test_bundle;
using testing::write_file;

namespace fs = std::filesystem;

TEST(Vst3ModuleFile, FollowsTheBundleLayout) {
  TempFolder folder;
  // Every expected module path is built with this folder name, so the cases only hold when the
  // resolver is asked for the same architecture folder.
  const auto arch = [&](const std::string& bundle) {
    return folder / bundle / "Contents" / "x86_64-linux";
  };
  write_file(arch("Foo.vst3") / "Foo.so", "");
  write_file(arch("Foo.vst3") / "Other.so", "");
  write_file(arch("Two.vst3") / "a.so", "");
  // The upper-case extension still counts as a candidate, so Two.vst3 ends up with two candidates
  // and neither is chosen.
  write_file(arch("Two.vst3") / "b.SO", "");
  write_file(arch("One.vst3") / "B.SO", "");
  write_file(arch("One.vst3") / "notes.txt", "");
  write_file(folder / "Win.vst3" / "Contents" / "x86_64-win" / "Win.vst3", "");
  write_file(folder / "Plain.so", "");
  fs::create_directories(arch("Dir.vst3") / "Dir.so");  // a folder, not a file
  // Looked up below with a trailing slash, which must resolve exactly as the bare bundle path
  // would.
  write_file(arch("Trail.vst3") / "Trail.so", "");

  struct Case {
    fs::path bundle;
    std::optional<fs::path> module;
  };
  const Case cases[] = {
      {folder / "Foo.vst3", arch("Foo.vst3") / "Foo.so"},  // the named file wins
      {folder / "Two.vst3", std::nullopt},                 // two candidates: neither
      {folder / "One.vst3", arch("One.vst3") / "B.SO"},    // the single one, any case
      {folder / "Win.vst3", std::nullopt},                 // only another architecture
      {folder / "Plain.so", folder / "Plain.so"},          // a plain module file
      {folder / "Missing.vst3", std::nullopt},
      {folder / "Dir.vst3", std::nullopt},
      {folder.path() / "Trail.vst3/", arch("Trail.vst3") / "Trail.so"},
  };
  for (const Case& c : cases) {
    const auto found = resolve_vst3_module_file(c.bundle, kArchitectureFolder);
    // Asserted first so that *c.module is only dereferenced when both sides hold a path.
    ASSERT_EQ(found.has_value(), c.module.has_value()) << c.bundle;
    if (found) {
      // Both sides are made weakly canonical, so the trailing-slash case compares equal to the
      // plain path.
      EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(*c.module)) << c.bundle;
    }
  }
}

TEST(Vst3ModuleLoad, FailuresCarryTheirExactTexts) {
  TempFolder folder;
  // This bundle has resources but no binary, so it fails with the same text as a bundle that does
  // not exist.
  write_file(folder / "Empty.vst3" / "Contents" / "Resources" / "moduleinfo.json", "{}");
  const fs::path garbage = test_bundle("KvlGarbage");
  // This module is not valid ELF, and the expected dlopen text names its path twice: once from the
  // loader's own message and once from the wrapper.
  const std::string garbage_module = (garbage / "Contents/x86_64-linux/KvlGarbage.so").string();

  struct Case {
    fs::path bundle;
    std::string text;
  };
  const Case cases[] = {
      {folder / "Missing.vst3",
       "audio io error: VST3 bundle binary not found inside " + (folder / "Missing.vst3").string() +
           ": expected Contents/x86_64-linux/<stem>.so or a plain module file"},
      {folder / "Empty.vst3",
       "audio io error: VST3 bundle binary not found inside " + (folder / "Empty.vst3").string() +
           ": expected Contents/x86_64-linux/<stem>.so or a plain module file"},
      {garbage, "audio io error: dlopen failed for " + garbage_module + ": " + garbage_module +
                    ": invalid ELF header"},
      {test_bundle("KvlNoFactory"),
       "audio io error: VST3 bundle missing GetPluginFactory symbol: " +
           test_bundle("KvlNoFactory").string()},
      {test_bundle("KvlNullFactory"), "audio io error: GetPluginFactory returned null for " +
                                          test_bundle("KvlNullFactory").string()},
      {test_bundle("KvlEntryFalse"), "audio io error: VST3 ModuleEntry returned false for " +
                                         test_bundle("KvlEntryFalse").string()},
  };
  for (const Case& c : cases) {
    const auto loaded = load_vst3_module(c.bundle);
    ASSERT_FALSE(loaded) << c.bundle;
    EXPECT_EQ(loaded.error().to_string(), c.text);
  }
}

TEST(Vst3ModuleLoad, CleansUpAFailedLoadInOrder) {
  // The journal must be alive before the loads, since the plug-ins only write calls while it
  // exists.
  Journal journal;
  EXPECT_FALSE(load_vst3_module(test_bundle("KvlNoFactory")));
  EXPECT_FALSE(load_vst3_module(test_bundle("KvlNullFactory")));
  EXPECT_FALSE(load_vst3_module(test_bundle("KvlEntryFalse")));
  // ModuleExit runs once after a ModuleEntry that said true, never after one that said false.
  const std::vector<std::string> expected = {
      "Misbehaving:ModuleEntry", "Misbehaving:ModuleExit",  // no export
      "Misbehaving:ModuleEntry", "Misbehaving:GetPluginFactory", "Misbehaving:ModuleExit",  // null
      "Misbehaving:ModuleEntry",                                                            // false
  };
  EXPECT_EQ(journal.calls(), expected);
}

// The bundle is copied so that its module is a file of its own, and this load therefore runs
// ModuleEntry afresh instead of sharing the process's copy.
TEST(Vst3ModuleLoad, LoadsAndUnloadsInTheFixedOrder) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlGainEffect", folder);
  Journal journal;
  {
    // Loaded inside a block so that the module is destroyed, and its release and ModuleExit are
    // journaled, before the journal is read.
    auto module = load_vst3_module(bundle);
    ASSERT_TRUE(module) << module.error().to_string();
    IPluginFactory* factory = (*module)->factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 2);
    EXPECT_EQ((*module)->module_file(), bundle / "Contents/x86_64-linux/KvlGainEffect.so");
    // Declared after the module, so the guard is destroyed before the module it locks.
    auto guard = (*module)->lock_operations();
    EXPECT_TRUE(guard);
  }
  // The factory is released before ModuleExit, and after the GetPluginFactory call that produced
  // it.
  const std::vector<std::string> expected = {
      "KvlGainEffect:ModuleEntry", "KvlGainEffect:GetPluginFactory",
      "KvlGainEffect:IPluginFactory::release", "KvlGainEffect:ModuleExit"};
  EXPECT_EQ(journal.calls(), expected);
}

// This bundle exports no ModuleEntry, yet the load still succeeds and only the factory calls
// appear in the journal.
TEST(Vst3ModuleLoad, ModuleExitRunsOnlyAfterAModuleEntry) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlNoEntry", folder);
  Journal journal;
  {
    auto module = load_vst3_module(bundle);
    ASSERT_TRUE(module) << module.error().to_string();
  }
  const std::vector<std::string> expected = {"Misbehaving:GetPluginFactory",
                                             "Misbehaving:IPluginFactory::release"};
  EXPECT_EQ(journal.calls(), expected);
}

TEST(Vst3ModuleLoad, LoadsAPlainModuleFile) {
  TempFolder folder;
  const fs::path module = folder / "Plain.so";
  // A bare .so outside any bundle layout resolves to itself, as in the resolution case for
  // Plain.so.
  fs::copy_file(test_bundle("KvlSynth") / "Contents/x86_64-linux/KvlSynth.so", module);
  auto loaded = load_vst3_module(module);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->factory()->countClasses(), 1);
}

using Vst3ModuleLoadDeathTest = ::testing::Test;

// The crashing bundles are loaded only in a child process; the parent sees the signal.
TEST(Vst3ModuleLoadDeathTest, CrashesInsideTheModuleKillOnlyTheChild) {
  // In the threadsafe style the child re-executes the test binary and runs only this test, rather
  // than continuing from a fork of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"KvlCrashEntry", "KvlCrashFactory"}) {
    // The empty pattern accepts any stderr, so only the SIGSEGV is checked; the result is cast to
    // void because only the crash matters.
    EXPECT_EXIT(static_cast<void>(load_vst3_module(test_bundle(name))),
                ::testing::KilledBySignal(SIGSEGV), "")
        << name;
  }
}

}  // namespace
}  // namespace daw::vst3
