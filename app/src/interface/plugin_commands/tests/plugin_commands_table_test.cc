// The relocation and parameter commands through the whole command table: relocation to a
// copy of a zam-plugins bundle and its failures compared byte for byte as objects, the cache
// save failure only logged; the parameters of a live ZamCompX2 instance in descriptor order.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/plugin_commands/plugin_param_commands.h"
#include "korvanel/interface/plugin_commands/plugin_relocate.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_commands {
namespace {

namespace fs = std::filesystem;
using daw::plugin::PluginInfo;
using daw::plugin::Vst3PluginIdentifier;
using infra::plugin::PluginCacheState;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// The installed bundle that every relocation test copies; when it is absent, the fixture skips the
// test instead of failing it.
const fs::path kZamComp = "/usr/lib/vst3/ZamComp.vst3";

// Builds the object form of the command's input with its four named fields. The path and class id
// are inserted as they are, with no escaping, so they must contain nothing that JSON would need to
// escape.
std::string relocate_arguments(const fs::path& path, const std::string& class_id) {
  return R"({"input":{"trackId":"t1","slotLabel":"fx-0","newPath":")" + path.string() +
         R"(","expectedClassId":")" + class_id + R"("}})";
}

// SetUp copies the installed bundle into a scratch folder and probes that copy, so each expected
// value comes from the same scan the command will run. It then hands the harness an empty cache
// state. dir_ is declared before copy_ because copy_ is built from dir_.
class RelocateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZamComp)) GTEST_SKIP() << "zam-plugins are not installed";
    fs::create_directories(copy_);
    // A VST3 bundle is a directory, so the copy must be recursive; the copy lies at a path that no
    // cache has seen.
    fs::copy(kZamComp, copy_, fs::copy_options::recursive);
    auto scanned = daw::vst3::scan_vst3_bundle(copy_);
    ASSERT_TRUE(scanned && !scanned->empty());
    probed_ = *scanned;
    // The harness and the fixture share one cache state, so a test can read the list of known
    // plug-ins after the command has changed it.
    harness_.manage(cache_);
  }

  // std::get throws if the identifier holds any alternative other than a VST3 one.
  const std::string& class_id_of(const PluginInfo& info) const {
    return std::get<Vst3PluginIdentifier>(info.identifier).class_id;
  }

  ScratchDir dir_{"relocate-command"};
  fs::path copy_ = dir_ / "moved" / "ZamComp.vst3";
  std::vector<PluginInfo> probed_;
  CommandHarness harness_;
  std::shared_ptr<PluginCacheState> cache_ = std::make_shared<PluginCacheState>();
};

TEST_F(RelocateCommandTest, ACopiedBundleAnswersItsIdentifierAndDescription) {
  const PluginInfo& wanted = probed_.front();
  std::string lower = class_id_of(wanted);
  // The expected id is lowercased byte by byte; the unsigned char cast keeps std::tolower defined
  // for bytes above 127.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto answer = harness_.call("plugin_relocate", relocate_arguments(copy_, lower));
  ASSERT_TRUE(answer.resolved()) << answer.json();
  // The answer matches the probed record byte for byte, class id in the probe's own case, even
  // though the request asked in lower case.
  EXPECT_EQ(answer.json(), daw::json::to_compact(PluginRelocated{wanted.identifier, wanted}));
  // The probe of the copy reports the copy's own path, so the relocated identifier points at the
  // new location.
  EXPECT_EQ(std::get<Vst3PluginIdentifier>(wanted.identifier).path, copy_.string());
  EXPECT_EQ(wanted.name, "ZamComp");
  // The list of known plug-ins holds the relocated class.
  const auto listed = infra::plugin::list_available_plugins(*cache_);
  ASSERT_TRUE(listed);
  // The cache state started empty, so the relocated class is its only entry.
  EXPECT_EQ(*listed, std::vector<PluginInfo>{wanted});
  // The cache file is saved under the data folder of the harness application's root.
  EXPECT_TRUE(fs::exists(harness_.app().root() / "data" / "plugin_cache.json"));
}

TEST_F(RelocateCommandTest, FailuresAreRejectedAsObjectsWithTheirKeysAscending) {
  std::string found;
  // Quotes the probed class ids and joins them with commas, in probe order, as the mismatch
  // rejection lists them; for example, ids a and b give "a","b".
  for (const PluginInfo& info : probed_) {
    found += (found.empty() ? "\"" : ",\"") + class_id_of(info) + "\"";
  }
  const fs::path gone = dir_ / "gone.vst3";
  // This path exists but holds a text file, so it passes the existence check and then fails the
  // scan.
  const fs::path not_a_bundle = dir_.write("text.vst3", "no plug-in here");
  struct Case {
    fs::path path;
    std::string class_id;
    std::string rejection;  // "" for a scan failure, checked apart
  };
  // The expected objects list their keys in ascending order: expected, foundClassIds, path, type.
  const Case cases[] = {
      {gone, "x", R"({"path":")" + gone.string() + R"(","type":"notFound"})"},
      {copy_, "WRONG",
       R"({"expected":"WRONG","foundClassIds":[)" + found + R"(],"path":")" + copy_.string() +
           R"(","type":"classIdMismatch"})"},
      {not_a_bundle, "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto answer = harness_.call("plugin_relocate", relocate_arguments(c.path, c.class_id));
    ASSERT_TRUE(answer.rejected());
    // The rejection is the object itself, not a text.
    ASSERT_EQ(answer.json().front(), '{') << answer.json();
    if (!c.rejection.empty()) {
      EXPECT_EQ(answer.json(), c.rejection);
    } else {
      // The scan failure's reason comes from the probe and is not fixed, so only the head (path,
      // then the reason key) and the tail (the type) are compared.
      const std::string head = R"({"path":")" + c.path.string() + R"(","reason":")";
      EXPECT_EQ(answer.json().rfind(head, 0), 0u) << answer.json();
      EXPECT_TRUE(answer.json().ends_with(R"(","type":"scanFailed"})")) << answer.json();
    }
  }
  // None of the three failures added anything to the list of known plug-ins.
  EXPECT_TRUE(infra::plugin::list_available_plugins(*cache_)->empty());

  // A bad argument is a text, as for every command.
  const auto refused = harness_.call("plugin_relocate", R"({"input":["t","s","/p"]})");
  ASSERT_TRUE(refused.rejected());
  EXPECT_EQ(refused.error(),
            "invalid args `input` for command `plugin_relocate`: invalid length 3, expected "
            "struct PluginRelocateInput with 4 elements");
}

TEST_F(RelocateCommandTest, ACacheSaveFailureIsOnlyLogged) {
  // The application's data-folder lookup now fails with this text, so the cache file cannot be
  // saved.
  harness_.app().fail_app_data_dir("no data folder");
  const auto answer =
      harness_.call("plugin_relocate", relocate_arguments(copy_, class_id_of(probed_.front())));
  // The relocation still resolves even though the cache could not be saved.
  ASSERT_TRUE(answer.resolved()) << answer.json();
  bool logged = false;
  for (const std::string& line : harness_.app().log_lines()) {
    // The log message must match exactly and ends with the data-folder failure's own text.
    logged = logged || line ==
                           "[plugin_relocate] cache update failed (relocate itself "
                           "succeeded): no data folder";
  }
  EXPECT_TRUE(logged);
}

TEST(ParamCommands, AnswerALiveInstancesParametersInDescriptorOrder) {
  const fs::path bundle = "/usr/lib/vst3/ZamCompX2.vst3";
  if (!fs::exists(bundle)) GTEST_SKIP() << "zam-plugins are not installed";
  daw::vst3::Vst3Host host;
  auto classes = daw::vst3::scan_vst3_bundle(bundle);
  ASSERT_TRUE(classes && !classes->empty());
  // Only the bundle's first class is instantiated; the test then needs more than two parameters,
  // so index 1 written below exists.
  auto made = host.instantiate((*classes)[0].identifier);
  ASSERT_TRUE(made) << made.error().message;
  auto& instance = **made;
  const auto& params = instance.descriptor().params;
  ASSERT_GT(params.size(), 2u);

  // A default harness carries the whole command table, unlike the single-row tables of the other
  // files.
  CommandHarness harness;
  // Without the registry: the state's text, whatever the argument.
  EXPECT_EQ(harness.call("plugin_instance_list_params", "{}").error(),
            dispatch::state_not_managed_text("plugin_instance_list_params", "paramRegistry"));
  // manage returns the registry it was given, so the test can register into the same instance the
  // commands read.
  auto registry = harness.manage(std::make_shared<plugin_instances::PluginParamRegistry>());
  // The instance is registered under the text id "comp-1", which the commands look up, together
  // with its parameter store, descriptor parameters and change queue.
  registry->register_instance(daw::runtime_id_from_str("comp-1"), "comp-1", instance.param_store(),
                              params, instance.param_change_queue());
  // A value the editor wrote still answers as the host's.
  instance.param_store()->set_from_ui(1, 0.25f);

  const auto listed = harness.call("plugin_instance_list_params", R"({"instanceId":"comp-1"})");
  ASSERT_TRUE(listed.resolved()) << listed.error();
  // The parameter list answers the descriptor's parameters serialized as they are, in descriptor
  // order.
  EXPECT_EQ(listed.json(), daw::json::to_compact(params));

  const auto values =
      harness.call("plugin_instance_get_param_values", R"({"instanceId":"comp-1"})");
  ASSERT_TRUE(values.resolved()) << values.error();
  std::vector<protocol::PluginParamValue> expected;
  // The expected values pair each parameter id with the store's current value at the same index,
  // flagged fromHost; index 1 therefore reads 0.25.
  for (std::size_t i = 0; i < params.size(); ++i) {
    expected.push_back({params[i].param_id, instance.param_store()->get(i), true});
  }
  EXPECT_EQ(values.json(), daw::json::to_compact(expected));
  // This check is separate from the whole-answer comparison and pins the value the editor wrote,
  // 0.25, to the fromHost flag.
  EXPECT_NE(values.json().find(R"("normalizedValue":0.25,"fromHost":true)"), std::string::npos)
      << values.json();

  // Both commands follow the same rules: an unknown id answers an empty array instead of a
  // rejection, and a missing instanceId rejects with the decoder's text.
  for (const char* command : {"plugin_instance_list_params", "plugin_instance_get_param_values"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(harness.call(command, R"({"instanceId":"nobody"})").json(), "[]");
    EXPECT_EQ(harness.call(command, "{}").error(),
              std::string("invalid args `instanceId` for command `") + command + "`: command " +
                  command + " missing required key instanceId");
  }
  // The registry is cleared before the instance is destroyed, and the destroy must report success.
  registry->clear();
  ASSERT_TRUE(instance.destroy());
}

}  // namespace
}  // namespace korvanel::interface::plugin_commands
