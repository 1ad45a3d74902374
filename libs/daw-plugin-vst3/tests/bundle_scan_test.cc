// Bundle scans of the Debian zam-plugins bundles and of our test bundles, class descriptions
// and the folder walk.

#include "daw/plugin_vst3/bundle_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/plugin_vst3/module_cache.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

namespace fs = std::filesystem;
using testing::copy_bundle;
using testing::Journal;
using testing::TempFolder;
using testing::test_bundle;
using testing::write_file;

// std::get throws when the identifier holds another alternative, which fails the test.
const plugin::Vst3PluginIdentifier& vst3_id(const plugin::PluginInfo& info) {
  return std::get<plugin::Vst3PluginIdentifier>(info.identifier);
}

// Only uppercase A-F is accepted, as class_id_hex writes it.
bool is_upper_hex_id(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
         });
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // setenv overwrites any value (third argument 1), and the destructor unsets rather than
  // restoring an earlier value. Only the pointer is kept, so the name must outlive the object; the
  // tests pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// Walks the system VST3 folder and keeps only bundles whose file name starts with "Za"; with none
// installed the test is skipped, not failed.
TEST(BundleScan, EveryZamPluginsBundle) {
  std::vector<fs::path> bundles;
  find_vst3_bundles("/usr/lib/vst3", bundles);
  std::erase_if(bundles,
                [](const fs::path& p) { return p.filename().string().rfind("Za", 0) != 0; });
  if (bundles.empty())
    GTEST_SKIP() << "/usr/lib/vst3 has no zam-plugins: scripts/setup.sh installs them";
  EXPECT_GE(bundles.size(), 17u);
  for (const fs::path& bundle : bundles) {
    SCOPED_TRACE(bundle.string());
    auto scanned = scan_vst3_bundle(bundle);
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    // Each bundle holds one processor class; only it is listed.
    ASSERT_EQ(scanned->size(), 1u);  // the controller class is not listed
    const plugin::PluginInfo& info = scanned->front();
    EXPECT_EQ(vst3_id(info).path, bundle.string());
    EXPECT_TRUE(is_upper_hex_id(vst3_id(info).class_id)) << vst3_id(info).class_id;
    EXPECT_EQ(info.name.rfind("Za", 0), 0u) << info.name;
    EXPECT_FALSE(info.vendor.empty());
    EXPECT_FALSE(info.version.empty());
    EXPECT_NE(info.category.find("Fx"), std::string::npos) << info.category;
    EXPECT_FALSE(info.is_instrument);
    EXPECT_TRUE(info.capabilities.probed);
    EXPECT_FALSE(info.capabilities.ara);
    EXPECT_GE(info.capabilities.audio_output_buses, 1);
    EXPECT_GE(info.capabilities.audio_input_buses, 1);

    // The same class described from the loaded factory, without probing.
    auto module = ModuleCache::process().get_or_load(bundle);
    ASSERT_TRUE(module);
    // Rebuilds the 16 raw bytes from the 32 hex digits, two digits per byte, the reverse of
    // class_id_hex.
    Uid cid;
    for (std::size_t i = 0; i < 16; ++i) {
      cid.bytes[i] =
          static_cast<uint8>(std::stoi(vst3_id(info).class_id.substr(2 * i, 2), nullptr, 16));
    }
    const std::optional<plugin::PluginInfo> described =
        describe_vst3_class((*module)->factory(), cid, bundle);
    ASSERT_TRUE(described);
    // describe_vst3_class does not probe, so the scan's result only equals it once its
    // capabilities are cleared.
    plugin::PluginInfo unprobed = info;
    unprobed.capabilities = {};
    EXPECT_EQ(*described, unprobed);
  }
}

TEST(BundleScan, OurBundlesProbedWithTheirBuses) {
  auto gain = scan_vst3_bundle(test_bundle("KvlGainEffect"));
  ASSERT_TRUE(gain) << gain.error().to_string();
  ASSERT_EQ(gain->size(), 1u);
  // Vendor and version are expected from the factory's extended class info, the category from the
  // class's subcategory string.
  plugin::PluginInfo expected;
  expected.identifier = plugin::Vst3PluginIdentifier{test_bundle("KvlGainEffect").string(),
                                                     "4B564C4741494E50524F434553534F52"};
  expected.name = "Korvanel Test Gain";
  expected.vendor = "korvanel tests";
  expected.version = "1.0.0";
  expected.category = "Fx|Tools";
  expected.capabilities.probed = true;
  expected.capabilities.audio_input_buses = 1;
  expected.capabilities.audio_output_buses = 1;
  EXPECT_EQ(gain->front(), expected);

  auto synth = scan_vst3_bundle(test_bundle("KvlSynth"));
  ASSERT_TRUE(synth) << synth.error().to_string();
  ASSERT_EQ(synth->size(), 1u);
  // The "Instrument|Synth" subcategories make the class an instrument.
  EXPECT_TRUE(synth->front().is_instrument);
  EXPECT_EQ(synth->front().category, "Instrument|Synth");
  EXPECT_TRUE(synth->front().capabilities.probed);
  EXPECT_GE(synth->front().capabilities.event_input_buses, 1);
  EXPECT_EQ(synth->front().capabilities.audio_input_buses, 0);
  EXPECT_GE(synth->front().capabilities.audio_output_buses, 1);
}

// Behaviour "call-host" makes the processor's initialize query the host during the probe and
// journal each answer.
TEST(BundleScan, TheEffectCallsTheHostFromInitialize) {
  const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "call-host");
  const Journal journal;
  auto scanned = scan_vst3_bundle(test_bundle("KvlGainEffect"));
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  std::vector<std::string> answers;
  for (const std::string& call : journal.calls()) {
    // 19 is the length of the prefix "GainProcessor:host ", which is dropped.
    if (call.rfind("GainProcessor:host ", 0) == 0) answers.push_back(call.substr(19));
  }
  // The message's attributes round-trip an int and a string, reading "gain" as a float or an
  // absent key answers 1, and a createInstance whose interface id differs from the class answers
  // -1 and nulls the out pointer that call_host had set to 1.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "getName=0 DAW Plugin Host",
                         "createInstance(IMessage)=0",
                         "getMessageID=gain-state",
                         "getInt=0 42",
                         "getFloat(gain)=1",
                         "getInt(missing)=1",
                         "getString=0 hello",
                         "release(IMessage)=0",
                         "createInstance(IMessage, IAttributeList)=-1 null",
                         "release(IHostApplication)=1",
                     }));
  // Probing initialises, terminates and releases the component once.
  const std::vector<std::string> calls = journal.calls();
  // Both counts being 1 shows the probe pairs one initialize with one terminate.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GainProcessor:IPluginBase::initialize"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GainProcessor:IPluginBase::terminate"), 1);
}

// With the bundle's module information present, all 40 classes are listed without loading the
// binary: the cache size stays the same and nothing from the bundle's module is journaled.
TEST(BundleScan, ManyClassesAreListedFromTheModuleInformationWithoutLoading) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlManyClasses", folder);
  // Taken before the scan, so any module the scan loads would show as a larger size.
  const std::size_t loaded = ModuleCache::process().size();
  const Journal journal;
  auto scanned = scan_vst3_bundle(bundle);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  ASSERT_EQ(scanned->size(), 40u);
  EXPECT_EQ(ModuleCache::process().size(), loaded);
  EXPECT_FALSE(contains(journal.calls(), "KvlManyClasses:"));
  EXPECT_EQ(scanned->front().name, "Korvanel Many 00");
  EXPECT_EQ(vst3_id(scanned->back()).class_id, "4B564C4D414E59434C41535300000027");
  EXPECT_EQ(scanned->front().vendor, "korvanel tests");
  for (const plugin::PluginInfo& info : *scanned)
    EXPECT_TRUE(info.capabilities.empty());
}

// Setting kDisableModuleInfoVariable, even to an empty value, makes the scan load the binary and
// read its factory; ModuleEntry is journaled, but no createInstance, so none of the 40 classes is
// probed.
TEST(BundleScan, ManyClassesFromTheFactoryAreNotProbed) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlManyClasses", folder);
  const ScopedEnv disable(kDisableModuleInfoVariable, "");
  const Journal journal;
  auto scanned = scan_vst3_bundle(bundle);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  ASSERT_EQ(scanned->size(), 40u);
  const std::vector<std::string> calls = journal.calls();
  EXPECT_TRUE(contains(calls, "KvlManyClasses:ModuleEntry"));
  EXPECT_FALSE(contains(calls, "IPluginFactory::createInstance"));
  EXPECT_EQ(scanned->at(7).name, "Korvanel Many 07");
  EXPECT_EQ(scanned->at(7).version, "1.0.0");
  for (const plugin::PluginInfo& info : *scanned)
    EXPECT_FALSE(info.capabilities.probed);
}

// The module information names a class the binary lacks, yet the result is the binary's one class,
// probed, so with this file the scan still loads the binary and follows its factory.
TEST(BundleScan, SmallModuleInformationStillLoadsAndProbes) {
  TempFolder folder;
  const fs::path bundle = copy_bundle("KvlGainEffect", folder, "KvlGainFromFile");
  write_file(bundle / "Contents" / "Resources" / "moduleinfo.json",
             R"({"Classes": [{"CID": "00000000000000000000000000000001",
                 "Category": "Audio Module Class", "Name": "Only In The File"}]})");
  auto scanned = scan_vst3_bundle(bundle);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ(scanned->front().name, "Korvanel Test Gain");
  EXPECT_TRUE(scanned->front().capabilities.probed);
}

// Each block sets its behaviours only for its own scope, so the scans do not affect each other.
TEST(BundleScan, FactoryBehaviours) {
  TempFolder folder;
  {
    // Without IPluginFactory2 and without factory info, only the basic class info is left: a name,
    // but no vendor, version or subcategories, so no instrument.
    const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "no-factory2,factory-info-fails");
    auto scanned = scan_vst3_bundle(copy_bundle("KvlSynth", folder, "KvlSynthPlain"));
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    ASSERT_EQ(scanned->size(), 1u);
    const plugin::PluginInfo& info = scanned->front();
    EXPECT_EQ(info.name, "Korvanel Test Synth");
    EXPECT_EQ(info.vendor, "");  // neither class nor factory vendor
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.category, "");
    EXPECT_FALSE(info.is_instrument);
    EXPECT_TRUE(info.capabilities.probed);
  }
  {
    // A class whose info cannot be read is left out; the scan itself still succeeds.
    const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "class-info-fails");
    auto scanned = scan_vst3_bundle(test_bundle("KvlSynth"));
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    EXPECT_TRUE(scanned->empty());
  }
  {
    // A count of -1 gives an empty list rather than an error.
    const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "negative-class-count");
    auto scanned = scan_vst3_bundle(test_bundle("KvlGainEffect"));
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    EXPECT_TRUE(scanned->empty());
  }
  {
    // The processor reports 70000 output and -5 input buses; the expected values show both clamped
    // to 0..65535.
    const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "bus-count-extremes");
    auto scanned = scan_vst3_bundle(test_bundle("KvlGainEffect"));
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ(scanned->front().capabilities.audio_output_buses, 65535);
    EXPECT_EQ(scanned->front().capabilities.audio_input_buses, 0);
    EXPECT_TRUE(scanned->front().capabilities.probed);
  }
  {
    // A class whose initialize fails is still listed, only without capabilities.
    const ScopedEnv behaviour("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "initialize-fails");
    auto scanned = scan_vst3_bundle(test_bundle("KvlGainEffect"));
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_TRUE(scanned->front().capabilities.empty());
  }
}

// A binary that cannot be loaded gives an Io error whose detail starts with the dlopen message; a
// path with no bundle reports the missing binary.
TEST(BundleScan, LoadFailuresAreTheResult) {
  auto garbage = scan_vst3_bundle(test_bundle("KvlGarbage"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), AudioEngineError::Kind::Io);
  EXPECT_EQ(garbage.error().detail().rfind("dlopen failed for ", 0), 0u)
      << garbage.error().detail();

  TempFolder folder;
  auto missing = scan_vst3_bundle(folder / "Nothing.vst3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail().rfind("VST3 bundle binary not found inside ", 0), 0u);
}

// Any class of the factory is described by its id, controllers included, and the given path is
// kept as passed; an unknown id or a null factory gives nothing.
TEST(DescribeClass, AnyCategoryByIdAndNothingForAnUnknownId) {
  auto module = ModuleCache::process().get_or_load(test_bundle("KvlGainEffect"));
  ASSERT_TRUE(module);
  IPluginFactory* factory = (*module)->factory();
  const Uid controller = Uid::from_words(0x4B564C47, 0x41494E43, 0x4F4E5452, 0x4F4C4C52);
  const auto described = describe_vst3_class(factory, controller, "/some/where.vst3");
  ASSERT_TRUE(described);
  EXPECT_EQ(described->name, "Korvanel Test Gain Controller");
  EXPECT_EQ(vst3_id(*described).path, "/some/where.vst3");
  EXPECT_FALSE(described->capabilities.probed);
  EXPECT_FALSE(describe_vst3_class(factory, Uid::from_words(1, 2, 3, 4), "/x.vst3"));
  EXPECT_FALSE(describe_vst3_class(nullptr, controller, "/x.vst3"));
}

// The expected list shows the walk's rules: it stops at a .vst3 (no Inner.vst3), skips .app,
// .framework and .bundle folders, matches the extension case-sensitively (no Baz.VST3), counts a
// plain file, follows the Linked folder link, and gains nothing from the Sub/Loop link back to the
// top.
TEST(FindBundles, CollectsBundlesWithoutLookingInsideThem) {
  TempFolder folder;
  write_file(folder / "Foo.vst3/Contents/x86_64-linux/Foo.so", "");
  write_file(folder / "Foo.vst3/Contents/Inner.vst3/x", "");
  write_file(folder / "Tools.app/Hidden.vst3/x", "");
  write_file(folder / "Kit.framework/Hidden.vst3/x", "");
  write_file(folder / "Res.bundle/Hidden.vst3/x", "");
  write_file(folder / "Sub/Bar.vst3/Contents/x", "");
  write_file(folder / "Sub/Deeper/Plain.vst3", "");  // a file counts too
  write_file(folder / "Baz.VST3/Contents/x", "");
  fs::create_directory_symlink(folder.path(), folder / "Sub/Loop");  // back to the top
  fs::create_directory_symlink(folder / "Sub", folder / "Linked");

  std::vector<fs::path> found;
  find_vst3_bundles(folder.path(), found);
  std::vector<std::string> relative;
  for (const fs::path& p : found)
    relative.push_back(p.lexically_relative(folder.path()).string());
  std::sort(relative.begin(), relative.end());
  EXPECT_EQ(relative,
            (std::vector<std::string>{"Foo.vst3", "Linked/Bar.vst3", "Linked/Deeper/Plain.vst3",
                                      "Sub/Bar.vst3", "Sub/Deeper/Plain.vst3"}));

  // A missing folder adds nothing and leaves earlier entries in place, as found paths are
  // appended.
  std::vector<fs::path> none = {"kept"};
  find_vst3_bundles(folder / "does-not-exist", none);
  EXPECT_EQ(none, std::vector<fs::path>{"kept"});
}

}  // namespace
}  // namespace daw::vst3
