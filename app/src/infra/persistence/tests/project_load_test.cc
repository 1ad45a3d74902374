#include "korvanel/persistence/project_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/json/io.h"
#include "load_test_support.h"

namespace korvanel::persistence {
namespace {

using protocol::LoadProjectResult;
using testing::data_path;
using testing::read_data_file;
using testing::TempDir;

Inventory studio_inventory() {
  auto inventory = daw::json::read_text<Inventory>(read_data_file("load/inventory_studio.json"));
  EXPECT_TRUE(inventory) << inventory.error();
  return inventory ? *inventory : Inventory{};
}

std::string load_error(std::string bytes) {
  auto loaded = load_project_document(std::move(bytes), {});
  return loaded ? "<loaded>" : loaded.error();
}

std::string path_error(const std::string& path) {
  auto loaded = load_project_from_path(path, std::nullopt);
  return loaded ? "<loaded>" : loaded.error();
}

const char* kMinimal =
    R"({"formatVersion":20,"id":"p","name":"x","bpm":120,"lengthBars":4,)"
    R"("timeSignature":{"numerator":4,"denominator":4},"tracks":[],"mixerRouting":{}})";

// Goldens: the whole answer, pretty, in <fixture>.expected.json beside the fixture. Setting
// KORVANEL_UPDATE_GOLDENS writes them instead (review the difference before committing).
void expect_golden(const std::string& fixture, const LoadProjectResult& result) {
  const std::string golden = "load/" + fixture + ".expected.json";
  const std::string actual = daw::json::to_pretty(result) + "\n";
  if (std::getenv("KORVANEL_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(data_path(golden), std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_data_file(golden)) << fixture;
}

TEST(LoadProjectFixtures, EveryFormatLoadsIntoItsGolden) {
  const Inventory inventory = studio_inventory();
  for (const char* fixture : {"format01", "format02", "format10", "format10_bare", "format17",
                              "format19", "format20"}) {
    SCOPED_TRACE(fixture);
    auto loaded = load_project_from_path(data_path(std::string("load/") + fixture + ".json"),
                                         inventory);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->project.extras.format_version, 20u);
    expect_golden(fixture, *loaded);

    // The same file again gives the same answer, and the answer's project loads as it is.
    auto again = load_project_from_path(data_path(std::string("load/") + fixture + ".json"),
                                        inventory);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *loaded);
    auto reloaded = load_project_document(daw::json::to_pretty(loaded->project), inventory);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(reloaded->project, loaded->project);
    EXPECT_EQ(reloaded->device_routing_patch, protocol::DeviceRoutingPatch{});
  }
}

// Port ids written as one placeholder: what is left must not depend on the inventory.
std::string without_port_ids(const std::string& text) {
  static const std::regex kPortId("legacy:v[12]:(out|in):[0-9a-f]{24}");
  return std::regex_replace(text, kPortId, "legacy:port");
}

TEST(LoadProjectFixtures, AnotherInventoryChangesOnlyBindingsDiagnosticsAndIdVersions) {
  const std::string path = data_path("load/format10.json");
  auto studio = load_project_from_path(path, studio_inventory());
  auto bare = load_project_from_path(path, Inventory{});
  ASSERT_TRUE(studio) << studio.error();
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(studio->device_routing_patch.outputs.empty());
  EXPECT_TRUE(bare->device_routing_patch.outputs.empty());
  EXPECT_TRUE(bare->device_routing_patch.inputs.empty());
  EXPECT_NE(studio->diagnostics, bare->diagnostics);
  EXPECT_EQ(without_port_ids(daw::json::to_compact(bare->project)),
            without_port_ids(daw::json::to_compact(studio->project)));
  const auto ports = [](const protocol::DeviceRoutingPatch& patch) {
    std::vector<protocol::LogicalPortDescriptor> out;
    for (const auto& [id, port] : patch.output_ports) out.push_back(port);
    for (const auto& [id, port] : patch.input_ports) out.push_back(port);
    return out;
  };
  auto sorted = [](std::vector<protocol::LogicalPortDescriptor> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return daw::json::to_compact(a) < daw::json::to_compact(b);
    });
    return list;
  };
  EXPECT_EQ(sorted(ports(bare->device_routing_patch)), sorted(ports(studio->device_routing_patch)));
  EXPECT_EQ(bare->legacy_view_state, studio->legacy_view_state);
}

TEST(LoadProjectDocument, BadInputIsRefusedWithOneText) {
  std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"formatVersion":20,"name")", "EOF while parsing an object at line 1 column 26"},
      {"{\"formatVersion\":20,\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 29"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 145"},
      {deep, "recursion limit exceeded at line 1 column 129"},
      {R"({"formatVersion":21,"name":"x"})",
       "This project was created with a newer version of korvanel (file format v21, this build "
       "supports up to v20). Please update korvanel to open it."},
      {R"({"formatVersion":18446744073709551615})",
       "This project was created with a newer version of korvanel (file format "
       "v18446744073709551615, this build supports up to v20). Please update korvanel to open "
       "it."},
      // Not a version: counted as 1, then refused by the typed reader.
      {R"({"formatVersion":20.0,"name":"x"})",
       "invalid type: floating point `20.0`, expected u32"},
      {R"({"formatVersion":"20"})", R"(invalid type: string "20", expected u32)"},
      {R"({"name":"x"})", "missing field `formatVersion`"},
      {R"({"formatVersion":16,"name":"x","bpm":1,"lengthBars":1,)"
       R"("timeSignature":{"numerator":4,"denominator":4},"tracks":[],"mixerRouting":{},)"
       R"("arrangements":[{"id":"a","name":"A","kind":"main","clipsByTrack":[{"trackId":"t",)"
       R"("midiClips":[{"id":"m","startBeat":0,"lengthBeats":1,"notes":[],)"
       R"("renderContractVersion":2}]}]}]})",
       "<loaded>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_error(c.bytes), c.error) << c.bytes.substr(0, 80);
  }
  // 128 levels are within the limit.
  const std::string levels_128 = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(load_error(levels_128), "project document root must be a JSON object");
}

TEST(LoadProjectDocument, BytesAboveTheCapAreRefusedBeforeParsing) {
  std::string bytes(MAX_PROJECT_DOCUMENT_BYTES + 1, ' ');
  EXPECT_EQ(load_error(std::move(bytes)),
            "Project document is 134217729 bytes; maximum is 134217728 bytes");
}

TEST(ReadProjectDocumentFile, MissingPathDirectoryAndSizeCaps) {
  const TempDir dir;
  EXPECT_EQ(path_error(dir.file("missing.json")), "No such file or directory");
  EXPECT_EQ(path_error(dir.file("")), "Is a directory");
  EXPECT_EQ(path_error(dir.write("empty.json", "")), "EOF while parsing a value at line 1 column 1");

  // A sparse file one byte above the cap is refused by its size; nothing is read.
  const std::string sparse = dir.file("sparse.json");
  ASSERT_EQ(std::system(("truncate -s 134217729 '" + sparse + "'").c_str()), 0);
  EXPECT_EQ(path_error(sparse), "Project document is 134217729 bytes; maximum is 134217728 bytes");

  // Exactly the cap passes both size checks.
  const std::string full = dir.file("full.json");
  {
    std::ofstream out(full, std::ios::binary);
    out << kMinimal;
    const std::string spaces(1 << 20, ' ');
    std::size_t written = std::string_view(kMinimal).size();
    while (written < MAX_PROJECT_DOCUMENT_BYTES) {
      const std::size_t n = std::min(spaces.size(), MAX_PROJECT_DOCUMENT_BYTES - written);
      out.write(spaces.data(), static_cast<std::streamsize>(n));
      written += n;
    }
  }
  auto read = read_project_document_file(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), MAX_PROJECT_DOCUMENT_BYTES);
  auto loaded = load_project_document(std::move(read).value(), {});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->project.model.name, "x");
}

// A pipe reports no size; the read limit still stops it one byte past the cap.
TEST(ReadProjectDocumentFile, APipeFedPastTheCapIsRefusedByTheReadLimit) {
  // The writer learns that the reader has gone from a failing write, not from a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const TempDir dir;
  const std::string fifo = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string chunk(1 << 20, ' ');
    std::size_t written = 0;
    while (written <= MAX_PROJECT_DOCUMENT_BYTES + chunk.size()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;  // the reader stopped and closed its end
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(path_error(fifo), "Project document exceeds the 134217728 byte maximum");
  writer.join();
}

TEST(ReadProjectDocumentFile, APipeWithinTheCapIsReadWhole) {
  const TempDir dir;
  const std::string fifo = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << kMinimal;
  });
  auto read = read_project_document_file(fifo);
  writer.join();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text(), kMinimal);
}

}  // namespace
}  // namespace korvanel::persistence
