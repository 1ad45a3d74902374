/*
 * Checks the plugin bundle discovery walk and its wire formats. walk_discovery turns a
 * DiscoveryRequestWire (roots, four limits and a link flag) into a DiscoveryReply that is either a
 * sorted bundle list or a limit failure. discover_bundles runs the same walk, writes the reply's
 * JSON to one stream and notes to another, and returns an exit code. Every limit defaults to the
 * largest uint64, so only the limit a test sets can trip. The request and reply readers are then
 * checked in both their object and array forms.
 */
#include "korvanel/infra/plugin/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;

// With every limit at the largest uint64, no limit is reached in tests that are not about limits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The brace list follows field order: roots, max_entries, max_depth, max_bundles, max_reply_bytes,
// then the link flag. This is the same order as the array form read in
// ReadsBothFormsAndRefusesBadValues.
DiscoveryRequestWire request(std::vector<std::string> roots, bool follow = false) {
  return {std::move(roots), kMax, kMax, kMax, kMax, follow};
}

// Holds what one discover_bundles call returned and wrote to its two streams.
struct ChildRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Writes into string streams so the exact bytes of the reply and of any note can be compared.
ChildRun run(const DiscoveryRequestWire& wire) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = discover_bundles(wire, out, err);
  return {code, out.str(), err.str()};
}

// The bundles of a success reply, relative to `base`.
std::vector<std::string> relative_bundles(const DiscoveryReply& reply, const fs::path& base) {
  std::vector<std::string> out;
  // A failure reply is reported with its JSON, and the caller gets an empty list, so its own
  // comparison fails too.
  const auto* success = std::get_if<DiscoverySuccess>(&reply);
  if (success == nullptr) {
    ADD_FAILURE() << "not a success: " << discovery_reply_to_json(reply).value();
    return out;
  }
  for (const std::string& bundle : success->bundles) {
    // lexically_relative works on the spelling alone, so with base /r the bundle /r/sub/Deep.vst3
    // becomes sub/Deep.vst3 without touching the disk.
    out.push_back(fs::path(bundle).lexically_relative(base).string());
  }
  return out;
}

// Bundles in each spelling of the extension, inside one another, beside links and a loop.
class DiscoveryTree : public ::testing::Test {
 protected:
  // Inner.vst3 never appears in a walk from root_, so a folder reported as a bundle is not looked
  // into. It is listed only when Foo.VST3 itself is the root.
  void SetUp() override {
    root_.write("Foo.VST3/Contents/Inner.vst3/x", "");
    root_.write("Bar.vst3", "a bundle as one file");
    // Old.vst3.bak ends in .bak, so it is walked as a plain folder and only In.vst3 inside it is
    // listed.
    root_.write("Old.vst3.bak/In.vst3/Contents/x", "");
    root_.write(".vst3/Hidden.vst3/x", "");  // ".vst3" itself has no extension
    root_.write("sub/Deep.vst3/Contents/x", "");
    outside_.write("Outside.vst3/Contents/x", "");
    // Linked.vst3 has the bundle extension but is a link, so it is listed only when links are
    // followed.
    fs::create_directory_symlink(root_ / "Foo.VST3", root_ / "Linked.vst3");
    fs::create_directory_symlink(outside_.path(), root_ / "LinkDir");
    // With links followed, sub/Loop leads back to root_. No sub/Loop/... path appears in the
    // expected list, so the walk does not repeat the tree.
    fs::create_directory_symlink(root_.path(), root_ / "sub/Loop");
  }

  // Two separate scratch folders make LinkDir point outside root_, showing that a followed link
  // may leave the root.
  ScratchDir root_{"discovery"};
  ScratchDir outside_{"discovery-outside"};
};

TEST_F(DiscoveryTree, LinksAreIgnoredUnlessFollowed) {
  // The list is in byte order of the path: '.' sorts before upper case, and upper case before
  // lower case. So .vst3/Hidden.vst3 comes first, LinkDir precedes Linked ('D' is below 'e'), and
  // sub/Deep.vst3 comes last.
  EXPECT_EQ(relative_bundles(walk_discovery(request({root_.path()})), root_.path()),
            (std::vector<std::string>{".vst3/Hidden.vst3", "Bar.vst3", "Foo.VST3",
                                      "Old.vst3.bak/In.vst3", "sub/Deep.vst3"}));
  // Followed: the linked bundle, the linked folder's bundle; the loop back to the root ends.
  EXPECT_EQ(
      relative_bundles(walk_discovery(request({root_.path()}, true)), root_.path()),
      (std::vector<std::string>{".vst3/Hidden.vst3", "Bar.vst3", "Foo.VST3", "LinkDir/Outside.vst3",
                                "Linked.vst3", "Old.vst3.bak/In.vst3", "sub/Deep.vst3"}));
}

TEST_F(DiscoveryTree, RootsGivenTwiceOrUnusableAreHarmless) {
  const std::string root = root_.path().string();
  const std::vector<std::string> once =
      relative_bundles(walk_discovery(request({root})), root_.path());
  // A doubled trailing slash, a missing root, a root that is a file bundle and a repeated root
  // together give exactly the list of the root given once: no path twice and nothing extra.
  EXPECT_EQ(relative_bundles(walk_discovery(request({root + "//", root_.path() / "missing",
                                                     (root_ / "Bar.vst3").string(), root})),
                             root_.path()),
            once);
  // A root that is itself a bundle folder is walked like any folder.
  EXPECT_EQ(relative_bundles(walk_discovery(request({(root_ / "Foo.VST3").string()})),
                             root_ / "Foo.VST3"),
            std::vector<std::string>{"Contents/Inner.vst3"});
  // A missing root alone is no error: the reply is a success with an empty list, exit code 0 and
  // nothing on the error stream.
  const ChildRun none = run(request({(root_ / "missing").string()}));
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, R"({"status":"success","bundles":[]})");
  EXPECT_EQ(none.err, "");
}

TEST(Discovery, EachLimitHoldsAtItsValueAndFailsOnePast) {
  ScratchDir root("discovery-limits");
  root.write("a.vst3", "");
  root.write("b/c.vst3", "");
  root.write("b/d", "");  // four entries, two bundles, levels 0 and 1
  const std::string path = root.path().string();
  // The whole success reply; its size is also the largest reply-bytes limit that still fails, less
  // one.
  const std::string success =
      R"({"status":"success","bundles":[")" + path + R"(/a.vst3",")" + path + R"(/b/c.vst3"]})";

  // limit is a pointer to member, so one loop can set whichever field a case is about.
  struct Case {
    const char* name;
    std::uint64_t DiscoveryRequestWire::*limit;
    std::uint64_t at;
    std::string failure;
  };
  // The passing values are four entries (a.vst3, b, b/c.vst3, b/d), two bundles, depth 1 for
  // b/c.vst3, and the reply's own byte count. Each failure reply carries the limit it was given,
  // which is the passing value minus one.
  const Case cases[] = {
      {"entries", &DiscoveryRequestWire::max_entries, 4,
       R"({"status":"failure","code":"discovery_entry_limit","limit":3})"},
      {"bundles", &DiscoveryRequestWire::max_bundles, 2,
       R"({"status":"failure","code":"discovery_bundle_limit","limit":1})"},
      {"depth", &DiscoveryRequestWire::max_depth, 1,
       R"({"status":"failure","code":"discovery_depth_limit","limit":0})"},
      {"reply bytes", &DiscoveryRequestWire::max_reply_bytes, success.size(),
       R"({"status":"failure","code":"discovery_reply_bytes_limit","limit":)" +
           std::to_string(success.size() - 1) + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryRequestWire wire = request({path});
    wire.*c.limit = c.at;
    const ChildRun at = run(wire);
    EXPECT_EQ(at.exit_code, 0);
    EXPECT_EQ(at.out, success);
    // One below the passing value trips the limit: max_entries 3 against four entries gives
    // discovery_entry_limit with limit 3.
    wire.*c.limit = c.at - 1;
    const ChildRun past = run(wire);
    EXPECT_EQ(past.exit_code, 0);  // a limit is a reply, not a failed child
    EXPECT_EQ(past.out, c.failure);
  }
}

TEST(Discovery, SixtyFourNestedFoldersAreListedASixtyFifthIsTooDeep) {
  ScratchDir root("discovery-depth");
  fs::path chain = root.path();
  for (int level = 1; level <= 64; ++level)
    chain /= "d";
  // Builds root/d/.../d with 64 folders, so Last.vst3 lies at level 64 counted as in the limits
  // test, where the root's own entries are level 0.
  fs::create_directories(chain);
  // put('x') writes a one-byte file, which is listed as a file bundle.
  std::ofstream(chain / "Last.vst3").put('x');
  DiscoveryRequestWire wire = request({root.path().string()});
  wire.max_depth = 64;
  EXPECT_EQ(relative_bundles(walk_discovery(wire), chain), std::vector<std::string>{"Last.vst3"});
  // The new folder is empty, yet the walk now fails: reaching a folder whose entries would lie
  // past max_depth trips the limit even with nothing inside.
  fs::create_directory(chain / "d");
  EXPECT_EQ(walk_discovery(wire),
            DiscoveryReply(DiscoveryFailure{std::string(kDiscoveryDepthLimit), 64}));
}

TEST(Discovery, UnlistableFoldersAreSkippedAndNotCounted) {
  ScratchDir root("discovery-unreadable");
  root.write("open/A.vst3", "");
  root.write("closed/B.vst3", "");
  root.write("closed/C", "");
  // The root gets owner rwx and read plus enter for others, so a child running under another user
  // id can still enter it.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  // With no permissions at all, listing closed fails for any non-root user, so B.vst3 and C are
  // neither found nor counted.
  fs::permissions(root / "closed", fs::perms::none);
  const auto walk_matches = [&] {
    DiscoveryRequestWire wire = request({root.path().string()});
    wire.max_entries = 3;  // closed, open, open/A.vst3: what cannot be listed is not counted
    return walk_discovery(wire) ==
           DiscoveryReply(DiscoverySuccess{{(root / "open/A.vst3").string()}});
  };
  // Root ignores folder permissions, so the check needs a process without root's rights.
  if (::geteuid() != 0) {
    EXPECT_TRUE(walk_matches());
  } else {
    // Root lists any folder: the walk runs in a child that has given its rights up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit code 2 marks a failed id switch and 1 a wrong walk result. setgid comes first
      // because, after setuid drops root, the group could no longer be changed.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(walk_matches() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code checks are meaningful only if the child ended by exiting rather than by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Restores the owner's rights on closed, which would otherwise stay unlistable after the test.
  fs::permissions(root / "closed", fs::perms::owner_all);
}

TEST(Discovery, ABundlePathThatIsNotUtf8IsLeftOutWithALine) {
  ScratchDir root("discovery-utf8");
  root.write("Good.vst3", "");
  // A 0xff byte never occurs in valid UTF-8.
  root.write("Bad\xff.vst3/Contents/x", "");
  const ChildRun result = run(request({root.path().string()}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            R"({"status":"success","bundles":[")" + root.path().string() + R"(/Good.vst3"]})");
  // The note shows the bad byte as U+FFFD (EF BF BD). The bundle itself is left out of the reply,
  // and the exit code stays 0.
  EXPECT_EQ(result.err, "[plugin-scan-probe] bundle path is not valid UTF-8, left out: " +
                            root.path().string() + "/Bad\xEF\xBF\xBD.vst3\n");
  // The reply's own encoder refuses such a path.
  EXPECT_FALSE(discovery_reply_to_json(DiscoverySuccess{{"/x/Bad\xff.vst3"}}));
}

TEST(Discovery, AFailedWriteIsExit74) {
  std::ostringstream out;
  // badbit makes every write to out fail, so discover_bundles must return
  // kDiscoveryExitWriteFailed rather than 0.
  out.setstate(std::ios::badbit);
  std::ostringstream err;
  EXPECT_EQ(discover_bundles(request({"/nonexistent"}), out, err), kDiscoveryExitWriteFailed);
}

TEST(Discovery, TheSystemFolderHoldsTheZamPluginsInByteOrder) {
  if (!fs::is_directory("/usr/lib/vst3")) GTEST_SKIP() << "no /usr/lib/vst3";
  // Realistic limits, given in request field order.
  DiscoveryRequestWire wire{{"/usr/lib/vst3"}, 200000, 64, 20000, 4194304, false};
  const DiscoveryReply reply = walk_discovery(wire);
  ASSERT_TRUE(std::holds_alternative<DiscoverySuccess>(reply));
  std::vector<std::string> zam;
  for (const std::string& bundle : std::get<DiscoverySuccess>(reply).bundles) {
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (bundle.rfind("/usr/lib/vst3/Za", 0) == 0) zam.push_back(bundle);
  }
  EXPECT_EQ(zam.size(), 17u);
  EXPECT_TRUE(std::is_sorted(zam.begin(), zam.end()));
  EXPECT_EQ(zam.front(), "/usr/lib/vst3/ZaMaximX2.vst3");  // "ZaM" before "Zam"
  EXPECT_EQ(zam.back(), "/usr/lib/vst3/ZamVerb.vst3");
}

TEST(DiscoveryRequest, ReadsBothFormsAndRefusesBadValues) {
  const DiscoveryRequestWire expected{{"/a", "/b"}, 200000, 64, 20000, 4194304, false};
  // Writing the request and reading it back gives an equal value.
  EXPECT_EQ(DiscoveryRequestWire::from_json_text(expected.to_json()).value(), expected);
  EXPECT_EQ(expected.to_json(),
            R"({"roots":["/a","/b"],"maxEntries":200000,"maxDepth":64,"maxBundles":20000,)"
            R"("maxReplyBytes":4194304,"followDirectorySymlinks":false})");
  // The outer bracket is missing, so the text opens with the roots array, and the comma after that
  // array is where trailing text begins.
  EXPECT_EQ(DiscoveryRequestWire::from_json_text(R"( ["/a","/b"],200000,64,20000,4194304,false] )")
                .error()
                .substr(0, 8),
            "trailing");  // not an array at all: the value ends after the first string
  // Array form: fields by position. Surrounding tab, carriage return and newline are allowed.
  EXPECT_EQ(
      DiscoveryRequestWire::from_json_text("\t[[\"/a\",\"/b\"],200000,64,20000,4194304,false]\r\n")
          .value(),
      expected);
  // Object form takes the fields in any order and skips unknown keys such as x, whatever their
  // value holds.
  EXPECT_EQ(DiscoveryRequestWire::from_json_text(
                R"({"followDirectorySymlinks":false,"x":[{}],"maxReplyBytes":4194304,)"
                R"("maxBundles":20000,"maxDepth":64,"maxEntries":200000,"roots":["/a","/b"]})")
                .value(),
            expected);

  const std::string rest = R"("maxDepth":1,"maxBundles":1,"maxReplyBytes":1,)"
                           R"("followDirectorySymlinks":true})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each error gives a 1-based line and column. Column 26 is where the maxEntries value begins,
  // and 21 is where the value of the duplicate roots begins. In the seven-element array, the 0 at
  // column 18 is the trailing part.
  const Case cases[] = {
      {R"({"roots":[],)" + rest, "missing field `maxEntries` at line 1 column 1"},
      {R"({"roots":[],"maxEntries":null,)" + rest,
       "invalid type: null, expected u64 at line 1 column 26"},
      {R"({"roots":[],"maxEntries":-1,)" + rest,
       "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"roots":[],"maxEntries":1.0,)" + rest,
       "invalid type: floating point `1.0`, expected u64 at line 1 column 26"},
      {R"({"roots":[],"maxEntries":1e3,)" + rest,
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 26"},
      {R"({"roots":[],"maxEntries":"1",)" + rest,
       R"(invalid type: string "1", expected u64 at line 1 column 26)"},
      {R"({"roots":[],"roots":[],"maxEntries":1,)" + rest,
       "duplicate field `roots` at line 1 column 21"},
      {R"({"roots":[7],"maxEntries":1,)" + rest,
       "invalid type: integer `7`, expected a string at line 1 column 11"},
      {R"({"roots":null,"maxEntries":1,)" + rest,
       "invalid type: null, expected a sequence at line 1 column 10"},
      {R"([[],1,1,1,1])",
       "invalid length 5, expected struct DiscoveryRequestWire with 6 elements"
       " at line 1 column 1"},
      {R"([[],1,1,1,1,true,0])", "trailing characters at line 1 column 18"},
      {R"({"roots":[],"maxEntries":1,)" + rest + "x", "trailing characters at line 1 column 105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = DiscoveryRequestWire::from_json_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(DiscoveryReplyReader, ReadsEitherFormAndRefusesOthers) {
  const DiscoveryReply success = DiscoverySuccess{{"/a.vst3", "/b.vst3"}};
  const DiscoveryReply failure = DiscoveryFailure{"discovery_entry_limit", 200000};
  EXPECT_EQ(discovery_reply_from_json_bytes(discovery_reply_to_json(success).value()).value(),
            success);
  // Object form takes keys in any order, ignores unknown keys, and allows trailing whitespace and
  // a newline.
  EXPECT_EQ(discovery_reply_from_json_bytes(
                R"({"limit":200000,"x":1,"code":"discovery_entry_limit","status":"failure"} )"
                "\n")
                .value(),
            failure);
  // Array form reads status, code and limit by position.
  EXPECT_EQ(
      discovery_reply_from_json_bytes(R"(["failure","discovery_entry_limit",200000])").value(),
      failure);
  // Refused forms: trailing text, no status, status in another case, a negative limit, no limit,
  // and a bundle that is not a string.
  const char* refused[] = {
      R"({"status":"success","bundles":[]}x)", R"({"bundles":[]})",
      R"({"status":"Success","bundles":[]})",  R"({"status":"failure","code":"c","limit":-1})",
      R"({"status":"failure","code":"c"})",    R"({"status":"success","bundles":[1]})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(discovery_reply_from_json_bytes(text));
  }
}

}  // namespace
}  // namespace korvanel::infra::plugin
