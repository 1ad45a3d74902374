// The import command through the dispatcher: the job runs on a blocking worker and the reply
// holds the load result, then the report.

#include "korvanel/interface/dawproject_commands/import_command.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "package_test_support.h"

namespace korvanel::interface::dawproject_commands {

using namespace korvanel::dawproject;
namespace {

using namespace korvanel::dawproject::testing;

// A table with a single row that declares only the import command, which is all the harness can
// dispatch here.
const auto kRows = korvanel::testing::test_table<1>(
    {interface::dispatch::declared<kImportProjectDawproject>("dawproject")});

// A package holding only a minimal project.xml with no tracks. The reply's JSON must start with
// the load object and carry an empty routing patch and empty diagnostics, then a report whose one
// warning says there are no regular tracks and whose counts are all zero.
TEST(ImportProjectDawprojectCommand, AnswersLoadThenReport) {
  korvanel::testing::CommandHarness harness(kRows);
  ScratchDir dir("dawproject-import-command");
  const fs::path package = dir / "in.dawproject";
  write_zip(package, {ZipEntrySpec("project.xml", std::string(kMinimalProjectXml))});
  const auto answer =
      harness.call("import_project_dawproject", R"({"path":")" + package.string() + R"("})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::string json = answer.json();
  // rfind at position 0 acts as a prefix check: it returns 0 only when the reply starts with the
  // load key.
  EXPECT_EQ(json.rfind(R"({"load":{"project":)", 0), 0u) << json;
  EXPECT_NE(
      json.find(
          R"("deviceRoutingPatch":{"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}},"diagnostics":[]})"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"("report":{"warnings":["DAWproject contains no regular tracks"],"importedTracks":0,)"
          R"("importedMidiClips":0,"importedNotes":0,"importedAudioClips":0,"importedPluginStates":0}})"),
      std::string::npos)
      << json;
}

// A package without project.xml is rejected with the job's message as is. Once the app data folder
// is made to fail, the same call is rejected with that failure's text.
TEST(ImportProjectDawprojectCommand, RejectsWithTheJobsTextUnchanged) {
  korvanel::testing::CommandHarness harness(kRows);
  ScratchDir dir("dawproject-import-command");
  const fs::path package = dir / "in.dawproject";
  write_zip(package, {ZipEntrySpec("metadata.xml", "<MetaData/>")});
  const auto answer =
      harness.call("import_project_dawproject", R"({"path":")" + package.string() + R"("})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "DAWproject ZIP is missing project.xml");

  // The data folder failure is set after the first call, so that call's rejection comes from the
  // package alone.
  harness.app().fail_app_data_dir("no data folder");
  const auto unresolved =
      harness.call("import_project_dawproject", R"({"path":")" + package.string() + R"("})");
  ASSERT_TRUE(unresolved.rejected());
  EXPECT_EQ(unresolved.error(), "no data folder");
}

}  // namespace
}  // namespace korvanel::interface::dawproject_commands
