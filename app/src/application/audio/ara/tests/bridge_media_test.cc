/*
 * Checks the one-second silent stereo float WAV that the bridge media code builds and writes
 * beside a project. bridge_media_wav gives the expected bytes. prepare_ara_bridge_media checks the
 * binding id, then the sample rate, then the project path, and writes audio/ara-bridge/<id>.wav
 * under the project file's folder, reporting whether an identical file was reused. The tests read
 * the header back with small little-endian helpers, check the file with soxi, and plant symlinks,
 * folders and files in scratch directories to show that unsafe destinations are refused with
 * nothing written. write_ara_bridge_media is called directly for its own relative-path and rate
 * checks.
 */
#include "korvanel/ara/bridge_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::ara {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;

// Assembles a 32-bit value from four bytes, lowest first, as WAV header fields are stored; the
// caller must keep at + 3 inside the buffer.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// Same as le32 for a 16-bit field; the byte promotion to int before the shift keeps the high byte
// from being lost.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Returns the four header bytes at the offset as text, for comparing chunk ids such as "RIFF" or
// "fmt ".
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Covers both rate bounds and common rates, so the size fields are checked where they are smallest
// and largest.
TEST(AraBridgeMedia, HeaderAndSizesForSeveralRates) {
  for (const std::uint32_t rate : {8000u, 44100u, 48000u, 96000u, 384000u}) {
    SCOPED_TRACE(rate);
    const auto wav = bridge_media_wav(rate);
    // One second of audio: 2 channels times 4 bytes times rate frames, so 48000 Hz gives 384000
    // data bytes.
    const std::uint32_t data = 8 * rate;
    ASSERT_EQ(wav.size(), 44u + data);
    EXPECT_EQ(tag(wav, 0), "RIFF");
    // The RIFF size counts everything after its own 8-byte preamble: the remaining 36 header bytes
    // plus the data.
    EXPECT_EQ(le32(wav, 4), 36 + data);
    EXPECT_EQ(tag(wav, 8), "WAVE");
    EXPECT_EQ(tag(wav, 12), "fmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    // Format tag 3 is the WAV code for IEEE float samples, matching the 32 bits per sample checked
    // below.
    EXPECT_EQ(le16(wav, 20), 3);
    EXPECT_EQ(le16(wav, 22), 2);
    EXPECT_EQ(le32(wav, 24), rate);
    // The byte rate equals the data size because the file holds exactly one second.
    EXPECT_EQ(le32(wav, 28), data);
    // Block align is one stereo frame: two 4-byte samples.
    EXPECT_EQ(le16(wav, 32), 8);
    EXPECT_EQ(le16(wav, 34), 32);
    EXPECT_EQ(tag(wav, 36), "data");
    EXPECT_EQ(le32(wav, 40), data);
    // Every sample byte is zero, so the file is silence.
    EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](std::uint8_t b) { return b == 0; }));
  }
  // Fixed totals guard the formula itself: 8 × 48000 + 44 = 384044, and 8 × 384000 + 44 = 3072044.
  EXPECT_EQ(bridge_media_wav(48000).size(), 384044u);
  EXPECT_EQ(bridge_media_wav(8000).size(), 64044u);
  EXPECT_EQ(bridge_media_wav(384000).size(), 3072044u);
}

TEST(AraBridgeMedia, WritesOneSecondOfStereoFloatThatSoxReads) {
  ScratchDir dir("ara-media");
  // With no rate given, the reply below shows 48000 Hz is used.
  const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b-1_A", std::nullopt);
  ASSERT_TRUE(reply) << reply.error().message;
  const fs::path file = dir / "audio/ara-bridge/b-1_A.wav";
  // The reply gives the absolute file path plus a project-relative path under the audio folder;
  // reused is false because nothing was there before.
  EXPECT_EQ(daw::json::to_compact(*reply),
            R"({"absolutePath":")" + file.string() +
                R"(","audioFile":{"source":"project","path":"ara-bridge/b-1_A.wav"},)"
                R"("sampleRate":48000,"channelCount":2,"frameCount":48000,"reused":false})");
  EXPECT_EQ(fs::file_size(file), 384044u);
  const auto info = korvanel::testing::soxi_info(file);
  EXPECT_EQ(info.at("Channels"), "2");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Sample Encoding"), "32-bit Floating Point PCM");
  EXPECT_EQ(info.at("Samples"), "48000");
  // The bridge folder holds only the finished file, so no helper or partial file is left next to
  // it.
  EXPECT_EQ(dir.names("audio/ara-bridge"), std::vector<std::string>{"b-1_A.wav"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Group and other write bits are masked on both sides, so this asks only for owner read/write
  // and read for everyone, whatever those two bits are.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

// Reuse depends on the full content, not on the name alone: an identical file is left untouched,
// while a different rate or a changed byte causes a rewrite.
TEST(AraBridgeMedia, ReusesAnIdenticalFileAndRewritesAnother) {
  ScratchDir dir("ara-media");
  const fs::path project = dir / "song.kvp";
  const fs::path file = dir / "audio/ara-bridge/b1.wav";
  ASSERT_TRUE(prepare_ara_bridge_media(project, "b1", 44100));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  const auto again = prepare_ara_bridge_media(project, "b1", 44100);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reused);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Same inode and timestamps prove the file was neither replaced nor rewritten in place.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  const auto other_rate = prepare_ara_bridge_media(project, "b1", 96000);
  ASSERT_TRUE(other_rate);
  EXPECT_FALSE(other_rate->reused);
  EXPECT_EQ(other_rate->frame_count, 96000u);
  // The new rate changes the size: 44 + 8 × 96000 = 768044 bytes.
  EXPECT_EQ(fs::file_size(file), 44u + 8 * 96000);

  // Same size, one byte changed: rewritten.
  std::string bytes = ScratchDir::read(file);
  // Offset 100 lies past the 44-byte header in the sample data, so size and header stay valid and
  // only the content comparison can catch it.
  bytes[100] = 1;
  dir.write("audio/ara-bridge/b1.wav", bytes);
  const auto mended = prepare_ara_bridge_media(project, "b1", 96000);
  ASSERT_TRUE(mended);
  EXPECT_FALSE(mended->reused);
  const auto expected = bridge_media_wav(96000);
  EXPECT_EQ(ScratchDir::read(file), std::string(expected.begin(), expected.end()));
  // The rewrite leaves no extra entry next to the file.
  EXPECT_EQ(dir.names("audio/ara-bridge"), std::vector<std::string>{"b1.wav"});
}

// Id and rate checks run before any path work, so these calls fail even for paths that are
// relative or do not exist.
TEST(AraBridgeMedia, RefusesIdsAndRatesBeforeTouchingTheDisk) {
  const std::string id_text =
      "ARA binding ID must be 1..=128 ASCII letters, digits, '-' or '_', and not a reserved "
      "device name";
  const std::string rate_text = "ARA bridge sample rate must be between 8000 and 384000 Hz";
  for (const std::string& id : std::vector<std::string>{"a", "a-Z_09", std::string(128, 'x'),
                                                      "com0", "console", "lpt0"}) {
    // com0, lpt0 and console pass although they resemble reserved device names; only exact matches
    // are refused.
    EXPECT_TRUE(is_valid_bridge_binding_id(id)) << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"", std::string(129, 'x'), "a.b", "a b", "\xC3\xA9", "con", "NUL",
                                "Com7", "lpt1", "AUX", "prn"}) {
    // Reserved names are matched without regard to case, as "NUL", "Com7" and "AUX" show; a
    // non-ASCII byte sequence and any punctuation other than '-' or '_' also fail.
    EXPECT_FALSE(is_valid_bridge_binding_id(id)) << id;
  }
  // The project path is bad too: the id is reported first, and nothing is created.
  const auto bad_id = prepare_ara_bridge_media("relative/song.kvp", "a.b", 48000);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(daw::json::to_compact(bad_id.error()),
            R"({"code":"invalidBindingId","message":")" + id_text + R"("})");
  for (const std::uint32_t rate : {7999u, 384001u, 0u}) {
    // The directory does not exist, yet the rate error is what comes back, and 0 is refused like
    // any other rate out of range.
    const auto bad_rate = prepare_ara_bridge_media("/nowhere/song.kvp", "b1", rate);
    ASSERT_FALSE(bad_rate);
    EXPECT_EQ(daw::json::to_compact(bad_rate.error()),
              R"({"code":"invalidSampleRate","message":")" + rate_text + R"("})");
  }
  ScratchDir dir("ara-media");
  // Both bounds are inclusive: 8000 and 384000 are accepted.
  EXPECT_TRUE(prepare_ara_bridge_media(dir / "s.kvp", "b1", 8000));
  EXPECT_TRUE(prepare_ara_bridge_media(dir / "s.kvp", "b2", 384000));
}

TEST(AraBridgeMedia, RefusesProjectPaths) {
  // A relative path fails first with its own message; a ".." component or a missing file name
  // share the normalization message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"song.kvp", "invalid project path: an absolute project file path is required"},
      {"/a/../song.kvp",
       "invalid project path: the project file path must be normalized and include a file name"},
      {"/a/b/",
       "invalid project path: the project file path must be normalized and include a file name"},
  };
  for (const auto& [path, text] : cases) {
    const auto reply = prepare_ara_bridge_media(path, "b1", std::nullopt);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().code, AraBridgeMediaErrorCode::invalid_project_path);
    EXPECT_EQ(reply.error().message, text);
  }
  // Unsafe relative paths and header-breaking rates at the writer itself.
  const auto relative = write_ara_bridge_media("/p/song.kvp", "../x.wav", 48000);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text(), "unsafe project media relative path: ../x.wav");
  EXPECT_EQ(relative.error().code(), AraBridgeMediaErrorCode::invalid_binding_id);
  // 536870912 × 8 bytes is 2^32, too large for the 32-bit size fields, so the writer refuses it at
  // its own level.
  const auto rate = write_ara_bridge_media("/p/song.kvp", "ara-bridge/x.wav", 536870912);
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error().text(), "invalid bridge media sample rate: 536870912");
}

// Each case plants a link or an entry of the wrong type along audio/ara-bridge/b1.wav. Each is
// refused as invalid_project_path, and the link targets stay empty, so nothing is written through
// a link.
TEST(AraBridgeMedia, RefusesLinksAndFoldersWithNothingWritten) {
  {
    ScratchDir dir("ara-media");
    ScratchDir elsewhere("ara-target");
    fs::create_symlink(elsewhere.path(), dir / "audio");
    const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b1", std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, AraBridgeMediaErrorCode::invalid_project_path);
    EXPECT_EQ(reply.error().message,
              "unsafe project media destination path: " + (dir / "audio").string());
    // The symlinked audio folder is refused by name, and nothing appeared in the folder it points
    // to.
    EXPECT_TRUE(elsewhere.names().empty());
  }
  {
    ScratchDir dir("ara-media");
    ScratchDir elsewhere("ara-target");
    fs::create_directories(dir / "audio");
    fs::create_symlink(elsewhere.path(), dir / "audio/ara-bridge");
    const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b1", std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message,
              "unsafe project media destination path: " + (dir / "audio/ara-bridge").string());
    EXPECT_TRUE(elsewhere.names().empty());
  }
  {
    ScratchDir dir("ara-media");
    ScratchDir elsewhere("ara-target");
    fs::create_directories(dir / "audio/ara-bridge");
    // A dangling link in the file's place is refused too, and its target is not created.
    fs::create_symlink(elsewhere / "b1.wav", dir / "audio/ara-bridge/b1.wav");
    const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b1", std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, AraBridgeMediaErrorCode::invalid_project_path);
    EXPECT_TRUE(elsewhere.names().empty());
  }
  {
    ScratchDir dir("ara-media");
    // A folder where the file should go is refused, and the folder is left empty.
    fs::create_directories(dir / "audio/ara-bridge/b1.wav");
    const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b1", std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, AraBridgeMediaErrorCode::invalid_project_path);
    EXPECT_EQ(reply.error().message, "unsafe project media destination path: " +
                                         (dir / "audio/ara-bridge/b1.wav").string());
    EXPECT_TRUE(dir.names("audio/ara-bridge/b1.wav").empty());
  }
  {
    // A file where the "audio" folder should be.
    ScratchDir dir("ara-media");
    // A regular file named audio also counts as an invalid project path rather than a filesystem
    // error.
    dir.write("audio", "x");
    const auto reply = prepare_ara_bridge_media(dir / "song.kvp", "b1", std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, AraBridgeMediaErrorCode::invalid_project_path);
  }
}

// Filesystem failures come back under the filesystem code, with the step and the path in the
// message, followed by the OS error text and number.
TEST(AraBridgeMedia, FileSystemFailuresNameTheOperation) {
  // The project's folder is a file: looking at "audio" inside it fails (also for the superuser).
  ScratchDir dir("ara-media");
  dir.write("folder", "not a folder");
  const auto reply = prepare_ara_bridge_media(dir / "folder/song.kvp", "b1", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(daw::json::to_compact(reply.error()),
            R"({"code":"filesystem","message":"inspect bridge media directory )" +
                (dir / "folder/audio").string() + R"x(: Not a directory (os error 20)"})x");
}

}  // namespace
}  // namespace korvanel::ara
