// Building the application context reads no file: the build runs in a child under strace,
// between two markers, and no call that opens or looks at a path may appear between them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "korvanel/bootstrap/app_context.h"
#include "run_tool.h"
#include "sanitizer_build.h"
#include "scratch_dir.h"

extern const korvanel::bootstrap::PageAssetTable kvl_fixture_page_assets;

namespace korvanel::bootstrap {
namespace {

constexpr char kBegin[] = "kvl-context-begin";
constexpr char kEnd[] = "kvl-context-end";

// Marks the trace; writing to an invalid descriptor does nothing else.
void mark(const char* text) {
  const ssize_t ignored = ::write(-1, text, std::char_traits<char>::length(text));
  (void)ignored;
}

// The body that the traced child runs.
TEST(ApplicationContextTraced, BuildBetweenMarkers) {
  mark(kBegin);
  const ApplicationContext first =
      build_context_on_own_thread(EmbeddedAssetSet(kvl_fixture_page_assets));
  const ApplicationContext second =
      build_context_on_own_thread(EmbeddedAssetSet(kvl_fixture_page_assets));
  mark(kEnd);
  EXPECT_TRUE(first == second);
}

TEST(ApplicationContext, BuildingItReadsNoFile) {
  if (testing::run_tool({"strace", "-V"}).exit_code != 0) GTEST_SKIP() << "strace not installed";
  const korvanel::testing::ScratchDir scratch("context-trace");
  const std::filesystem::path trace = scratch.path() / "trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto run = testing::run_tool(
      {"env", testing::asan_options_for_traced_child(), "strace", "-f", "-qq", "-o", trace.string(),
       "-e",
       "trace=write,open,openat,openat2,creat,stat,lstat,newfstatat,statx,access,faccessat,"
       "faccessat2,readlink,readlinkat,execve",
       self, "--gtest_filter=ApplicationContextTraced.BuildBetweenMarkers"});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  std::ifstream file(trace);
  std::string line;
  bool inside = false;
  bool saw_end = false;
  std::ostringstream calls;
  while (std::getline(file, line)) {
    if (line.find(kBegin) != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find(kEnd) != std::string::npos) {
      saw_end = inside;
      break;
    }
    if (inside && line.find("write(") == std::string::npos) calls << line << '\n';
  }
  ASSERT_TRUE(saw_end) << "no markers in the trace";
  EXPECT_EQ(calls.str(), "");
}

}  // namespace
}  // namespace korvanel::bootstrap
