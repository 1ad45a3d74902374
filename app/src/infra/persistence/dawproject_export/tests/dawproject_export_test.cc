// The whole export against real files: packages checked by unzip, zipinfo, sha256sum and
// xmllint; failures leave the target as it was and no temporary file behind.

#include "korvanel/dawproject/dawproject_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export_test_support.h"
#include "korvanel/dawproject/package_zip.h"

namespace korvanel::dawproject {
namespace {

using namespace testing;

// Builds an audio track with the given id, a name derived from that id and a fixed colour. Mute,
// solo, pan and gain keep their defaults.
project::AudioTrack audio_track(std::string id) {
  project::AudioTrack track;
  track.id = std::move(id);
  track.name = "Audio " + track.id;
  track.color = "#ff8800";
  return track;
}

class DawprojectExport : public ::testing::Test {
 protected:
  // Each test works in its own scratch folder. The project file sits in song/, so project clips
  // resolve under song/audio, and app clips resolve under app-audio, which SetUp creates.
  ScratchDir dir_{"dawproject-export"};
  project::AudioFolders folders_;

  void SetUp() override {
    folders_.project_file = dir_ / "song/song.korvanel";
    folders_.app_audio_dir = dir_ / "app-audio";
    fs::create_directories(*folders_.app_audio_dir);
  }

  // Names in the target's folder: what a failed export must leave untouched.
  std::vector<std::string> folder_names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DawprojectExport, PackageHoldsEntriesInOrderWithAudioUnchanged) {
  // Three clips come from the project, app and absolute locations, and two of them hold identical
  // bytes.
  const fs::path kick = make_wav(dir_ / "song/audio/Kick 01 (soft).wav", 48000, 2, 0.5, 440);
  const fs::path copy = dir_ / "app-audio/kick copy.wav";
  fs::copy_file(kick, copy);
  const fs::path loop = make_wav(dir_ / "elsewhere/loop.wav", 44100, 1, 0.25, 220);

  project::Project p = base_project("Song");
  p.model.tracks.emplace_back(audio_track("a1"));
  auto& clips = clips_of(p, "a1").audio_clips;
  clips.push_back(audio_clip("c1", "project", "Kick 01 (soft).wav"));
  clips.push_back(audio_clip("c2", "app", "kick copy.wav"));  // same bytes: one entry
  clips.push_back(audio_clip("c3", "absolute", loop.string()));

  const fs::path target = dir_ / "out/new/song.dawproject";  // parent folders are created
  auto warnings = export_dawproject_job(target, p, folders_);
  ASSERT_TRUE(warnings.has_value()) << warnings.error();
  EXPECT_TRUE(warnings->empty());

  const std::string kick_hash = sha256sum(kick);
  const std::string loop_hash = sha256sum(loop);
  // The entry name is the first 16 hex digits of the digest followed by the first clip's file
  // name, with its spaces and brackets replaced.
  const std::string kick_entry = "audio/" + kick_hash.substr(0, 16) + "-Kick_01__soft_.wav";
  const std::string loop_entry = "audio/" + loop_hash.substr(0, 16) + "-loop.wav";
  // Audio entries follow project.xml and metadata.xml in the order their clips were first met, and
  // the duplicate adds none.
  EXPECT_EQ(check_package(target),
            (std::vector<std::string>{"project.xml", "metadata.xml", kick_entry, loop_entry}));
  // Only the package remains beside the target, so no temporary file was left behind.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"song.dawproject"});

  ScratchDir unpacked("dawproject-unpacked");
  const auto unzip = run_tool({"unzip", "-q", target.string(), "-d", unpacked.path().string()});
  ASSERT_EQ(unzip.exit_code, 0) << unzip.output;
  EXPECT_EQ(sha256sum(unpacked / kick_entry), kick_hash);
  EXPECT_EQ(sha256sum(unpacked / loop_entry), loop_hash);

  const std::string project_xml = unzip_entry(target, "project.xml");
  EXPECT_NE(project_xml.find("<File path=\"" + kick_entry + "\"/>"), std::string::npos);
  // The copy's name never reaches the XML because its bytes share the kick's entry.
  EXPECT_EQ(project_xml.find("kick_copy"), std::string::npos);
  EXPECT_NE(project_xml.find("<Audio channels=\"1\" duration=\"0.25\" sampleRate=\"44100\">"),
            std::string::npos);
}

TEST_F(DawprojectExport, PresetEntriesFollowTheXmlAndExportingTwiceReplaces) {
  project::Project p = base_project("Presets");
  project::InstrumentTrack track;
  track.id = "i1";
  track.name = "Keys";
  track.color = "#123456";
  project::TrackPlugin slot;
  slot.id = "inst";
  slot.identifier = daw::plugin::Vst3PluginIdentifier{"/x.vst3", std::string(32, 'A')};
  slot.state_base64 = "AAECAw==";
  track.instrument = slot;
  p.model.tracks.emplace_back(track);

  const fs::path target = dir_ / "presets.dawproject";
  // Both the older file at the target and the first export's package are replaced, leaving only
  // the new entries.
  dir_.write("presets.dawproject", "an older package");
  ASSERT_TRUE(export_dawproject_job(target, p, folders_).has_value());
  ASSERT_TRUE(export_dawproject_job(target, p, folders_).has_value());
  // The name state-3 follows from the shared counter: the track takes 1, the instrument device
  // takes 2 and its state takes 3.
  EXPECT_EQ(check_package(target),
            (std::vector<std::string>{"project.xml", "metadata.xml", "plugins/state-3.vstpreset"}));
  const std::string preset = unzip_entry(target, "plugins/state-3.vstpreset");
  // Only the preset's first four bytes are checked here.
  EXPECT_EQ(preset.substr(0, 4), "VST3");
}

TEST_F(DawprojectExport, EmptyProjectHasTwoEntries) {
  const fs::path target = dir_ / "empty.dawproject";
  // A project with no tracks and an empty name still writes both XML entries and no other file.
  auto warnings = export_dawproject_job(target, base_project(""), folders_);
  ASSERT_TRUE(warnings.has_value()) << warnings.error();
  EXPECT_EQ(check_package(target), (std::vector<std::string>{"project.xml", "metadata.xml"}));
}

// Each bad input fails with its text before the target changes; no temporary file remains.
TEST_F(DawprojectExport, BadInputLeavesTargetUntouched) {
  const fs::path mp3 = dir_.write(
      "song/audio/song.mp3", std::string("ID3\x04\0\0\0\0\0\0", 10) + std::string(512, '\xFF'));
  fs::create_directories(dir_ / "song/audio/folder.wav");
  make_wav(dir_ / "song/audio/ok.wav");
  dir_.write("blocker", "a file where a folder should be");

  struct Case {
    const char* name;
    void (*change)(project::Project&);
    fs::path target;
    std::string error;
  };
  const fs::path target = dir_ / "out/song.dawproject";
  const std::string audio = (dir_ / "song/audio").string();
  const Case cases[] = {
      {"mp3 on a take lane of another arrangement",
       [](project::Project& p) {
         // This failure shows that sources are checked even for a clip on a take lane of a
         // non-active arrangement, which the XML writer itself skips.
         project::Arrangement other;
         other.id = "scratch";
         project::ArrangementClipsForTrack list;
         list.track_id = "a1";
         auto clip = audio_clip("mp3", "project", "song.mp3");
         clip.take_lane_id = "take";
         list.audio_clips.push_back(clip);
         other.clips_by_track.emplace_back(list);
         p.model.arrangements.push_back(other);
       },
       target, mp3.string() + ": not a RIFF/WAVE file"},
      {"folder",
       [](project::Project& p) {
         clips_of(p, "a1").audio_clips.push_back(audio_clip("f", "project", "folder.wav"));
       },
       target, "audio source is not a regular file: " + audio + "/folder.wav"},
      {"missing",
       [](project::Project& p) {
         clips_of(p, "a1").audio_clips.push_back(audio_clip("m", "project", "missing.wav"));
       },
       target, "audio io error: audio file not found in project: " + audio + "/missing.wav"},
      {"unreadable (a regular file whose first byte cannot be read, even by the superuser)",
       [](project::Project& p) {
         // /proc/self/mem opens as a regular file, but reading its first byte fails, so the error
         // text comes from the read.
         clips_of(p, "a1").audio_clips.push_back(audio_clip("u", "absolute", "/proc/self/mem"));
       },
       target, "read /proc/self/mem: Input/output error"},
      {"duplicate track id",
       [](project::Project& p) { p.model.tracks.emplace_back(audio_track("a1")); }, target,
       "duplicate track id: a1"},
      {"unwritable folder", [](project::Project&) {}, dir_ / "blocker/song.dawproject",
       "Not a directory (os error 20)"},
      {"no parent", [](project::Project&) {}, fs::path("song.dawproject"),
       "export path has no parent"},
  };
  // Before each case the out folder is recreated holding only an old package, so every failure can
  // be compared against it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    dir_.write("out/song.dawproject", "the previous package");
    project::Project p = base_project();
    p.model.tracks.emplace_back(audio_track("a1"));
    clips_of(p, "a1").audio_clips.push_back(audio_clip("ok", "project", "ok.wav"));
    // Each case starts from a valid project with one good clip and breaks one thing.
    c.change(p);
    auto result = export_dawproject_job(c.target, p, folders_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // The old package keeps its contents and no temporary file stays in out, even in the cases
    // that target another path.
    EXPECT_EQ(folder_names(dir_ / "out"), std::vector<std::string>{"song.dawproject"});
    EXPECT_EQ(ScratchDir::read(target), "the previous package");
  }
}

TEST_F(DawprojectExport, UnreadableFileFailsWithTheSystemText) {
  // The superuser ignores permission bits, so the open cannot be made to fail when running as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const fs::path wav = make_wav(dir_ / "song/audio/locked.wav");
  fs::permissions(wav, fs::perms::none);
  project::Project p = base_project();
  p.model.tracks.emplace_back(audio_track("a1"));
  clips_of(p, "a1").audio_clips.push_back(audio_clip("l", "project", "locked.wav"));
  auto result = export_dawproject_job(dir_ / "out/x.dawproject", p, folders_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open " + wav.string() + ": Permission denied");
  // The failure comes before the target's parent folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A file that vanishes between measuring and writing fails in the archive writer; the
// temporary file is gone and the target unchanged.
TEST_F(DawprojectExport, ArchiveWriterFailureLeavesNoTemporary) {
  const fs::path wav = make_wav(dir_ / "gone.wav");
  const fs::path archive = dir_ / "out/.x.tmp";
  fs::create_directories(archive.parent_path());
  DawprojectPackageFile file;
  file.entry_name = "audio/x-gone.wav";
  file.source_file = wav;
  file.source_size = fs::file_size(wav);
  // The size is measured before the file is removed, so only the archive writer can notice that
  // the file is gone.
  fs::remove(wav);
  auto written = write_dawproject_entries(archive, "<a/>", "<b/>", {file});
  ASSERT_FALSE(written.has_value());
  // The failed write removes its temporary archive.
  EXPECT_TRUE(fs::is_empty(archive.parent_path()));

  file.source_file.reset();
  file.entry_name = "project.xml";
  // An added file named project.xml collides with the built-in entry of that name.
  auto duplicate = write_dawproject_entries(archive, "<a/>", "<b/>", {file});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), "duplicate DAWproject ZIP entry: project.xml");
  // A name that leads outside the archive root is also refused.
  file.entry_name = "../escape.wav";
  EXPECT_FALSE(write_dawproject_entries(archive, "<a/>", "<b/>", {file}).has_value());
  EXPECT_TRUE(fs::is_empty(archive.parent_path()));
}

TEST_F(DawprojectExport, EntryPast4GiBIsRefusedBeforeWriting) {
  DawprojectPackageFile file;
  file.entry_name = "audio/x-huge.wav";
  file.source_file = dir_ / "huge.wav";
  // 5 << 30 is 5 GiB, which is over the single-entry limit. The source file never exists, so the
  // refusal comes from the recorded size before any read.
  file.source_size = std::uint64_t{5} << 30;
  const fs::path archive = dir_ / "huge.tmp";
  auto written = write_dawproject_entries(archive, "<a/>", "<b/>", {file});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "DAWproject ZIP entry is larger than 4 GiB: audio/x-huge.wav");
  // Two entries of 3 GiB pass one at a time but total 6 GiB, which is over the package limit.
  file.source_size = std::uint64_t{3} << 30;
  std::vector<DawprojectPackageFile> files{file, file};
  files[1].entry_name = "audio/y-huge.wav";
  EXPECT_EQ(write_dawproject_entries(archive, "<a/>", "<b/>", files).error(),
            "DAWproject package would be larger than 4 GiB");
  // Neither refusal creates the archive file.
  EXPECT_FALSE(fs::exists(archive));
}

TEST(DawprojectTemporaryPath, DotNameUuidTmpBesideTheTarget) {
  const fs::path temporary = dawproject_temporary_path("/x/y/song.dawproject");
  EXPECT_EQ(temporary.parent_path(), "/x/y");
  const std::string name = temporary.filename().string();
  EXPECT_TRUE(name.starts_with(".song.dawproject.")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // The extra length is 36 characters of UUID text plus 4 for .tmp.
  EXPECT_EQ(name.size(), std::string(".song.dawproject.").size() + 36 + 4);
  // A file name whose bytes are not valid text falls back to the fixed stem checked here.
  EXPECT_TRUE(dawproject_temporary_path("/x/\xff.dawproject")
                  .filename()
                  .string()
                  .starts_with(".project.dawproject."));
}

}  // namespace
}  // namespace korvanel::dawproject
