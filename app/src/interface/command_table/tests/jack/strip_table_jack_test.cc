// Every road by which the page sets a track's strip, heard on the private JACK server of the
// test run and held against the offline mixdown of the project the mirror holds at that
// moment. Each row is a road: the page's commands, through the whole command table, in the
// order the page may send them; each track of the project carries a column's value (fader,
// pan, mute, a send, the output; the solo in its own row) and a frequency of its own, so its
// level, direct path and sends through the return together, is read from our master outputs
// left and right apart. In every row each track's live level lies within 0.1 dB of its
// mixdown level, or both are silent. Some rows take the program's own JACK server away under
// the running engine and bring it back (own_jack_server.h): the device dying and returning.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/json/io.h"
#include "derivation_support.h"
#include "jack_test_client.h"
#include "oracle_project.h"
#include "own_jack_server.h"
#include "page_on_jack.h"
#include "scratch_dir.h"
#include "tone_levels.h"

namespace korvanel::testing {
namespace {

enum class Act : std::uint8_t {
  kReset,           // plugin_runtime_reset_for_project_load for the project
  kInstall,         // project_mirror_install_snapshot
  kCreateSynth,     // plugin_instance_create of K's synth
  kRemoveSynth,     // plugin_instance_remove of K's synth
  kRegisterClips,   // register_audio_clip of every audio clip, with its track's strip
  kPlay,            // transport_play
  kFirstClip,       // a batch adding n's first clip, then its register_audio_clip
  kSendByCommand,   // set_track_send of n, then the same sends as a batch
  kSendByBatch,     // n's sends as a batch
  kRestart,         // audio_set_engine_config at 1024 frames: the runtime restarts
  kAtBeatOneAndAQuarter,
  kOutputByBatch,   // a batch naming l's output changed, to the master it has
  kInputOfOTrackSource,  // set_track_input of o with its own content
  kInputOfOFromReturn,   // set_track_input of o from the return's output
  kInputOfORemoved,      // remove_track_input_runtime of o
  kFolderFader,          // a batch lowering the folder bus to -10 dB
  kFolderMuted,          // a batch muting the folder bus
  kFolderSoloed,         // a batch soloing the folder bus
  // Every clip's registration built, then a batch moving o to the master, then the
  // registrations sent: jobs that land after the page moved their track.
  kRegisterAcrossAMoveOfO,
  kServerGone,      // the JACK server stops: the engine's device is gone
  kServerBack,      // the JACK server starts again
  kServerBackFull,  // the JACK server starts again with no room for our ports: a stream on it
                    // cannot open
  kFadersMoved,     // set_track_gain of a to -12 dB, then a batch: a at -12 dB, K at -9 dB,
                    // p panned to 0.25
  kRestartRefused,  // audio_set_engine_config at 1024 frames, whose restart does not start
};

struct Step {
  Act act;
  std::optional<float> send_db;  // the send of n to the return; none: no send
};

constexpr Step step(Act act) { return {act, std::nullopt}; }
constexpr Step send_step(Act act, std::optional<float> db) { return {act, db}; }

struct Road {
  const char* name;
  const char* what;
  void (*prepare)(project::Project&);  // the project some rows open instead
  std::vector<Step> steps;
};

// A row by its name in the test's parameter lists.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

void solo_p(project::Project& project) { solo_track(project, "p"); }
void n_without_send(project::Project& project) { clear_sends(project, "n"); }
void o_by_folder_bus_id(project::Project& project) { folder_by_folder_bus_id(project, "o"); }

// The opening the other roads start from: the synth created, the snapshot installed, the
// clips registered, the transport started; then the road's own steps.
std::vector<Step> opened_and_playing(std::vector<Step> then) {
  std::vector<Step> steps = {step(Act::kCreateSynth), step(Act::kInstall),
                             step(Act::kRegisterClips), step(Act::kPlay)};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

const std::vector<Road>& roads() {
  static const std::vector<Road> table = {
      {"CreateThenInstall", "opened: synth created, snapshot installed, clips registered",
       nullptr, opened_and_playing({})},
      {"ResetCreateInstall", "opened: runtime reset, synth created, snapshot installed",
       nullptr,
       {step(Act::kReset), step(Act::kCreateSynth), step(Act::kInstall),
        step(Act::kRegisterClips), step(Act::kPlay)}},
      {"ResetInstallCreate", "opened: runtime reset, snapshot installed, synth created",
       nullptr,
       {step(Act::kReset), step(Act::kInstall), step(Act::kCreateSynth),
        step(Act::kRegisterClips), step(Act::kPlay)}},
      {"InstallThenCreate", "opened: snapshot installed, synth created", nullptr,
       {step(Act::kInstall), step(Act::kCreateSynth), step(Act::kRegisterClips),
        step(Act::kPlay)}},
      {"SoloedTrackOpened", "opened as CreateThenInstall with track p soloed", &solo_p,
       opened_and_playing({})},
      {"NewTracksFirstClip", "n's first clip added and registered with n's send", nullptr,
       opened_and_playing({step(Act::kFirstClip)})},
      {"SendAddedByItsCommand", "n's first clip without a send, then a send by set_track_send",
       &n_without_send, opened_and_playing({step(Act::kFirstClip),
                                            send_step(Act::kSendByCommand, 0.0f)})},
      {"SendAddedByBatch", "n's first clip without a send, then a send by a batch",
       &n_without_send, opened_and_playing({step(Act::kFirstClip),
                                            send_step(Act::kSendByBatch, 0.0f)})},
      {"SendLoweredByBatch", "n's send lowered to -6 dB by a batch", nullptr,
       opened_and_playing({step(Act::kFirstClip), send_step(Act::kSendByBatch, -6.0f)})},
      {"SendRemovedByItsCommand", "n's send removed by set_track_send", nullptr,
       opened_and_playing({step(Act::kFirstClip), send_step(Act::kSendByCommand, std::nullopt)})},
      {"SendRemovedByBatch", "n's send removed by a batch", nullptr,
       opened_and_playing({step(Act::kFirstClip), send_step(Act::kSendByBatch, std::nullopt)})},
      {"SendRemovedAndRestored", "n's send removed, then restored, each by a batch", nullptr,
       opened_and_playing({step(Act::kFirstClip), send_step(Act::kSendByBatch, std::nullopt),
                           send_step(Act::kSendByBatch, 0.0f)})},
      {"InstrumentRemovedThenCreated", "K's playing synth removed, a new one created", nullptr,
       opened_and_playing({step(Act::kRemoveSynth), step(Act::kCreateSynth)})},
      {"InstrumentCreatedUnderItsId", "a new synth created under the playing one's id", nullptr,
       opened_and_playing({step(Act::kCreateSynth)})},
      {"EngineRestartClipsRegisteredAgain",
       "another buffer size while playing, then the synth and the clips again, and play",
       nullptr,
       opened_and_playing({step(Act::kRestart), step(Act::kCreateSynth),
                           step(Act::kRegisterClips), step(Act::kPlay)})},
      {"RouteEditUnderSendLane", "at beat 1.25 a batch names l's output changed", nullptr,
       opened_and_playing({step(Act::kAtBeatOneAndAQuarter), step(Act::kOutputByBatch)})},
      // A track's input comes and goes; the track stays in its folder (o by "folderBusId").
      {"InputToTrackSourceInFolder", "o's input set to its own content, then the folder lowered",
       &o_by_folder_bus_id,
       opened_and_playing({step(Act::kInputOfOTrackSource), step(Act::kFolderFader)})},
      {"InputFromReturnAndBackInFolder",
       "o's input from the return, back to its own content, then the folder muted",
       &o_by_folder_bus_id,
       opened_and_playing({step(Act::kInputOfOFromReturn), step(Act::kInputOfOTrackSource),
                           step(Act::kFolderMuted)})},
      {"InputRemovedInFolder", "o's input removed, then the folder soloed", &o_by_folder_bus_id,
       opened_and_playing({step(Act::kInputOfORemoved), step(Act::kFolderSoloed)})},
      {"InputFromReturnRemovedInFolder",
       "o's input from the return, then removed, then the folder lowered", &o_by_folder_bus_id,
       opened_and_playing({step(Act::kInputOfOFromReturn), step(Act::kInputOfORemoved),
                           step(Act::kFolderFader)})},
      // A registration built before the page moved its track lands after the move.
      {"RegistrationLandsAfterAFolderMove",
       "the clips' registrations built, o moved to the master, then the registrations sent",
       nullptr,
       {step(Act::kCreateSynth), step(Act::kInstall), step(Act::kRegisterAcrossAMoveOfO),
        step(Act::kPlay)}},
      {"FadersMovedWhileTheDeviceIsGone",
       "the server gone, faders and a pan moved, the server back, a restart, then the synth "
       "and the clips again, and play",
       nullptr,
       opened_and_playing({step(Act::kServerGone), step(Act::kFadersMoved),
                           step(Act::kServerBack), step(Act::kRestart), step(Act::kCreateSynth),
                           step(Act::kRegisterClips), step(Act::kPlay)})},
      {"RestartRefusedThenStarted",
       "the server gone, faders and a pan moved, the server back without room for our ports, "
       "a restart that does not start, the server back in full, a restart, then the synth and "
       "the clips again, and play",
       nullptr,
       opened_and_playing({step(Act::kServerGone), step(Act::kFadersMoved),
                           step(Act::kServerBackFull), step(Act::kRestartRefused),
                           step(Act::kServerGone), step(Act::kServerBack), step(Act::kRestart),
                           step(Act::kCreateSynth), step(Act::kRegisterClips),
                           step(Act::kPlay)})},
  };
  return table;
}

// n's sends as the page writes them in its project, and as the send command takes them.
std::vector<project::SendAmount> sends_of_n(std::optional<float> db) {
  if (!db) return {};
  return {project::SendAmount{"ret", *db, true}};
}
std::string send_command_of_n(std::optional<float> db) {
  const std::string sends = db ? "[[1," + std::to_string(*db) + ",true]]" : "[]";
  return R"({"trackId":"n","trackKind":"audio","sends":)" + sends + "}";
}

// set_track_input of o, in folder slot 0 as the page knows it.
std::string input_of_o(const std::string& input) {
  return R"({"args":{"trackId":"o","input":)" + input +
         R"(,"trackKind":"audio","folderIndex":0}})";
}

// The folder buses as the page holds them, edited, as a batch's change of the list.
template <typename Edit>
std::string folder_edit(const mirror::ProjectMirror& page, Edit edit) {
  std::vector<project::FolderBusTrack> folders = page.project()->model.folder_buses;
  for (project::FolderBusTrack& folder : folders) edit(folder);
  return mirror::testing::field_edit<mirror::ProjectField::folder_buses>(
      page, daw::json::to_compact(folders));
}

void take(PageOnJack& page, const project::Project& project, const std::filesystem::path& folder,
          const Step& s) {
  namespace mt = mirror::testing;
  switch (s.act) {
    case Act::kReset:
      page.reset_for(project);
      break;
    case Act::kInstall:
      page.install(project);
      break;
    case Act::kCreateSynth:
      page.create_synth();
      break;
    case Act::kRemoveSynth:
      page.remove_synth();
      break;
    case Act::kRegisterClips:
      page.register_clips();
      break;
    case Act::kPlay:
      page.play();
      break;
    case Act::kFirstClip:
      page.commit(mt::list({mt::clip_change("arr", "audioClips", "n-c1", "", "n", "",
                                            daw::json::to_compact(oracle_first_clip(folder)),
                                            "0")}));
      page.register_clips("n");
      break;
    case Act::kSendByCommand:
      page.expect_resolved("set_track_send", send_command_of_n(s.send_db));
      [[fallthrough]];
    case Act::kSendByBatch:
      page.commit(mt::list({mt::track_edit(page.page(), "n", R"(["sends"])", [&](auto& track) {
        track.sends = sends_of_n(s.send_db);
      })}));
      break;
    case Act::kRestart:
      page.configure(1024);
      break;
    case Act::kAtBeatOneAndAQuarter:
      page.wait_for_beat(1.25);
      break;
    case Act::kOutputByBatch:
      page.commit(mt::list({mt::track_fields(page.page(), "l", R"(["outputBusId"])")}));
      break;
    case Act::kInputOfOTrackSource:
      page.expect_resolved("set_track_input", input_of_o(R"({"kind":"trackSource"})"));
      break;
    case Act::kInputOfOFromReturn:
      page.expect_resolved(
          "set_track_input",
          input_of_o(R"({"kind":"mixerOutput","sourceKind":"return","sourceId":"return-1"})"));
      break;
    case Act::kInputOfORemoved:
      page.expect_resolved("remove_track_input_runtime",
                           R"({"args":{"trackId":"o","trackKind":"audio"}})");
      break;
    case Act::kFolderFader:
      page.commit(mt::list({folder_edit(page.page(), [](auto& f) { f.gain_db = -10.0f; })}));
      break;
    case Act::kFolderMuted:
      page.commit(mt::list({folder_edit(page.page(), [](auto& f) { f.mute = true; })}));
      break;
    case Act::kFolderSoloed:
      page.commit(mt::list({folder_edit(page.page(), [](auto& f) { f.solo = true; })}));
      break;
    case Act::kRegisterAcrossAMoveOfO: {
      const auto built = page.registrations();
      page.commit(mt::list({mt::track_edit(page.page(), "o", R"(["outputBusId","folderBusId"])",
                                           [](auto& track) {
                                             track.output_bus_id.reset();
                                             track.folder_bus_id.reset();
                                           })}));
      page.register_clips(built);
      break;
    }
    case Act::kServerGone:
      ASSERT_TRUE(stop_own_jack_server()) << "the program runs no JACK server of its own";
      page.device_gone();
      break;
    case Act::kServerBack:
      ASSERT_TRUE(start_own_jack_server()) << "the JACK server did not come back";
      break;
    case Act::kServerBackFull:
      ASSERT_TRUE(start_own_jack_server(JackPortRoom::kNone))
          << "the JACK server did not come back";
      break;
    case Act::kFadersMoved:
      page.expect_resolved("set_track_gain", R"({"trackId":"a","gainDb":-12})");
      page.commit(mt::list({
          mt::track_edit(page.page(), "a", R"(["gainDb"])", [](auto& t) { t.gain_db = -12.0f; }),
          mt::track_edit(page.page(), "K", R"(["gainDb"])", [](auto& t) { t.gain_db = -9.0f; }),
          mt::track_edit(page.page(), "p", R"(["pan"])", [](auto& t) { t.pan = 0.25f; }),
      }));
      break;
    case Act::kRestartRefused:
      page.configure_rejected(1024);
      break;
  }
}

std::string decibels(double level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", level);
  return text;
}

class StripTableOnJack : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (!private_jack_server_configured() || !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
  }
};

TEST_P(StripTableOnJack, EveryTrackPlaysAtItsMixdownLevel) {
  const Road& road = GetParam();
  ScratchDir scratch("strip-table");
  project::Project project = oracle_project(scratch.path());
  if (road.prepare != nullptr) road.prepare(project);
  PageOnJack page(scratch.path());
  ASSERT_FALSE(HasFailure()) << "the engine or the recorder did not start";
  for (const Step& s : road.steps) {
    ASSERT_NO_FATAL_FAILURE(take(page, project, scratch.path(), s));
  }
  const std::vector<OracleTone>& tones = oracle_tones();
  const std::vector<ToneLevels> live = page.live_levels(tones);
  const std::vector<ToneLevels> offline = page.mixdown_levels(tones);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const OracleTone& tone = tones[i];
    for (const bool left : {true, false}) {
      const double heard = left ? live[i].left_db : live[i].right_db;
      const double rendered = left ? offline[i].left_db : offline[i].right_db;
      const bool silent = heard < kSilentDb && rendered < kSilentDb;
      // The figures of every row, for the record of what each road does.
      std::printf("[ levels   ] %-34s %s %-5s live %8.2f dB  mixdown %8.2f dB  difference %+7.2f dB%s\n",
                  road.name, tone.track_id.c_str(), left ? "left" : "right", heard, rendered,
                  heard - rendered, silent ? "  (silent)" : "");
      if (silent) continue;
      EXPECT_NEAR(heard, rendered, 0.1)
          << road.name << " (" << road.what << "), track " << tone.track_id << " ("
          << tone.columns << "), " << (left ? "left" : "right") << ": live " << decibels(heard)
          << ", mixdown " << decibels(rendered);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, StripTableOnJack, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace korvanel::testing
