/*
 * Tests for the SHA-256 helpers against known digests and against each other. sha256 and
 * sha256_hex hash whole buffers, Sha256Stream hashes input fed in pieces, and lower_hex formats
 * the digest. sha256_file_hex reads a file and returns either the hex digest or an error text
 * naming the operation, the path as given and the system message. A fixture gives each file test
 * its own scratch folder, created before the test and removed after it.
 */
#include "daw/core/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace daw {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  // The byte-vector and string_view overloads must agree on the same three bytes.
  EXPECT_EQ(sha256(bytes), sha256(std::string_view("abc")));
}

TEST(Sha256, AStreamFedInPiecesGivesTheDigestOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
  // A piece of 1 byte ends at every offset of a 64-byte block, 63 ends one byte short of a block,
  // and 4096 spans many blocks at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      stream.update(std::string_view(bytes).substr(at, piece));
    }
    // An empty update must change nothing.
    stream.update({});
    EXPECT_EQ(lower_hex(stream.finish()), sha256_hex(bytes)) << piece;
  }
  // A stream finished without any update gives the empty-input digest.
  EXPECT_EQ(lower_hex(Sha256Stream().finish()), sha256_hex(std::string_view()));
}

TEST(Sha256, LowerHexWritesTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lower_hex(bytes), "000fa0ff");
  EXPECT_EQ(lower_hex({}), "");
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name make the folder distinct between tests and between concurrent
    // runs. remove_all first clears anything already at that path.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvanel-sha256-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(Sha256File, MatchesTheDigestOfTheBytesAcrossChunkEdges) {
  EXPECT_EQ(sha256_file_hex(write("empty", "")).value(), sha256_hex(std::string_view()));
  EXPECT_EQ(sha256_file_hex(write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One byte either side of the 64 KiB read size, and several pieces.
  for (const std::size_t size : {65535u, 65536u, 65537u, 200000u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131u) >> 3);
    EXPECT_EQ(sha256_file_hex(write("big", bytes)).value(), sha256_hex(bytes)) << size;
  }
}

TEST_F(Sha256File, FailuresNameThePathAsGiven) {
  const auto missing = dir_ / "missing.wav";
  // The text is "open " plus the path as passed in plus the system's error message.
  EXPECT_EQ(sha256_file_hex(missing).error(),
            "open " + missing.string() + ": No such file or directory");
  // A folder opens but cannot be read.
  EXPECT_EQ(sha256_file_hex(dir_).error(), "read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace daw
