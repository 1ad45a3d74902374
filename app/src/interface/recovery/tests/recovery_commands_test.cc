/*
 * Drives recovery sessions through the command harness and the fixture's running engine and test
 * plug-in bundles. The tests check that begin silences the output and emits "loading", that commit
 * and abort give the output back and emit "stopped", and that each failure kind bypasses or clears
 * the slot and mutes the owner as intended. Further tests check that restorable states come back
 * unchanged, that labels and failure events follow the test order, and that a poisoned host or
 * session table still gives the output back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "daw/core/base64.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/persistence/autosave_store.h"
#include "recovery_fixture.h"

namespace korvanel::interface::recovery::testing {
namespace {

using protocol::BrokenPluginFailureKind;

// Entries of event_log() read as the event name, a space and the JSON payload.
const std::string kLoading = R"(audio:status-changed {"status":"loading"})";
const std::string kStopped = R"(audio:status-changed {"status":"stopped"})";

// Version nibble 4 and a variant nibble of 8, 9, a or b; for example "…-4abc-9def-…" matches,
// while a 4 in any other place does not make it one.
bool is_uuid_v4(const std::string& text) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, pattern);
}

class RecoveryCommands : public RecoveryFixture {};

TEST_F(RecoveryCommands, AProjectWithoutPluginsSilencesTheOutputUntilCommit) {
  start_engine_with_a_tone();
  const float playing = output_level();
  // The tone must be audible first, so a zero level later can only come from the session silencing
  // it.
  ASSERT_GT(playing, 0.1f);
  project::Project song = project_named("song");
  song.model.tracks.push_back(audio_track("a1", {}));
  write_autosave(song);

  const auto answer = begin("song");
  const protocol::RecoverySessionReply reply = reply_of(answer);
  EXPECT_TRUE(is_uuid_v4(reply.session_id)) << reply.session_id;
  EXPECT_TRUE(reply.broken_plugins.empty());
  // The load is the autosave as load_autosave answers it; the project is unchanged.
  const auto loaded = harness_.call("load_autosave", R"({"projectId":"song"})");
  ASSERT_TRUE(loaded.resolved()) << loaded.error();
  // The reply embeds the same JSON load_autosave answers, with an empty brokenPlugins list,
  // because no slot was there to change the project.
  EXPECT_EQ(answer.json(), R"({"sessionId":")" + reply.session_id + R"(","load":)" +
                               loaded.json() + R"(,"brokenPlugins":[]})");
  EXPECT_EQ(event_log(), std::vector<std::string>{kLoading});
  EXPECT_EQ(output_level(), 0.0f);
  // While the session is open the transport reports the silent play state, not merely a zero gain.
  EXPECT_EQ(play_state(), "silent");

  EXPECT_EQ(commit(reply.session_id).json(), "null");
  EXPECT_EQ(event_log(), (std::vector<std::string>{kLoading, kStopped}));
  EXPECT_NEAR(output_level(), playing, 1e-6f);
  EXPECT_EQ(play_state(), "stopped");
  // The session is gone: a second commit finds nothing and leaves the output as it is.
  EXPECT_EQ(commit(reply.session_id).error(), "session " + reply.session_id + " not found");
  // The failed second commit added no "stopped" event, because end_session returns before
  // restore_output.
  EXPECT_EQ(event_log().size(), 2u);
}

TEST_F(RecoveryCommands, AbortGivesTheOutputBackAndMayDiscardTheAutosave) {
  start_engine_with_a_tone();
  const float playing = output_level();
  write_autosave(project_named("song"));

  const std::string kept = reply_of(begin("song")).session_id;
  EXPECT_EQ(output_level(), 0.0f);
  EXPECT_EQ(abort(kept, false).json(), "null");
  EXPECT_NEAR(output_level(), playing, 1e-6f);
  // An abort without discard keeps the single autosave generation, which the next begin loads
  // again.
  EXPECT_EQ(persistence::list_autosave_generations(autosave(), "song")->size(), 1u);

  const std::string discarded = reply_of(begin("song")).session_id;
  // Each begin draws a fresh id, even for the same project.
  EXPECT_NE(discarded, kept);
  EXPECT_EQ(abort(discarded, true).json(), "null");
  EXPECT_NEAR(output_level(), playing, 1e-6f);
  EXPECT_TRUE(persistence::list_autosave_generations(autosave(), "song")->empty());
  EXPECT_EQ(event_log(), (std::vector<std::string>{kLoading, kStopped, kLoading, kStopped}));
}

TEST_F(RecoveryCommands, UnknownSessionsLeaveTheOutputAsItIs) {
  start_engine_with_a_tone();
  write_autosave(project_named("song"));
  const std::string open = reply_of(begin("song")).session_id;
  EXPECT_EQ(commit("nope").error(), "session nope not found");
  EXPECT_EQ(abort("nope", true).error(), "session nope not found");
  EXPECT_EQ(output_level(), 0.0f);
  // Unknown ids neither restore the output nor emit anything, so the open session's silence holds.
  EXPECT_EQ(event_log(), std::vector<std::string>{kLoading});
  EXPECT_EQ(persistence::list_autosave_generations(autosave(), "song")->size(), 1u);
  // The target path is accepted and changes nothing.
  EXPECT_EQ(harness_.call("commit_recovery", R"({"sessionId":")" + open +
                                                 R"(","targetPath":"/elsewhere/x.korvanel"})")
                .json(),
            "null");
  // Commit takes no action on the target path: no file appears there.
  EXPECT_FALSE(fs::exists("/elsewhere/x.korvanel"));
}

TEST_F(RecoveryCommands, SessionsStandSideBySide) {
  // No engine is started here, so begin and commit run without any runtime and only the session
  // table is exercised.
  write_autosave(project_named("one"));
  write_autosave(project_named("two"));
  const std::string first = reply_of(begin("one")).session_id;
  const std::string second = reply_of(begin("two")).session_id;
  EXPECT_NE(first, second);
  EXPECT_EQ(commit(second).json(), "null");
  EXPECT_EQ(commit(first).json(), "null");
  // Committing one session leaves the other in place; each id can be committed only once.
  EXPECT_EQ(commit(first).error(), "session " + first + " not found");
}

TEST_F(RecoveryCommands, AnAutosaveThatCannotBeLoadedChangesNothing) {
  start_engine_with_a_tone();
  const float playing = output_level();
  EXPECT_EQ(begin("never-saved").error(), "autosave not found for never-saved");
  // An id that could leave the autosave folder is refused by the loader before the output is
  // touched.
  EXPECT_EQ(begin("../x").error(), "autosave project id is not a usable file name: \"../x\"");
  EXPECT_TRUE(event_log().empty());
  EXPECT_NEAR(output_level(), playing, 1e-6f);
}

TEST_F(RecoveryCommands, AFailedDiscardOnAbortIsOnlyLogged) {
  write_autosave(project_named("song"));
  const std::string session = reply_of(begin("song")).session_id;
  // From here on the app data folder cannot be resolved, so the discard inside abort fails.
  harness_.app().fail_app_data_dir("no home folder");
  EXPECT_EQ(abort(session, true).json(), "null");
  const auto lines = harness_.app().log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[autosave] discard after recovery abort failed: no home folder"),
            lines.end());
}

// One failing slot per case, through the real host and the test bundles; each case is its
// own session over its own autosave.
struct FailureCase {
  // Appears in SCOPED_TRACE so a failing case is named in the output.
  const char* name;
  // A fault for the test bundles to act out while this case's session begins.
  const char* behaviour;
  std::function<void(project::Project&)> place;  // puts slot "s" on track "t"
  BrokenPluginFailureKind kind;
  // Only the start of the message is compared, because the tail of several messages comes from the
  // bundle loader.
  std::string message_start;
  // When false, the case expects both state texts to be cleared and the slot left enabled.
  bool bypassed;        // failed-and-bypass; else the state texts are cleared
  bool owner_muted;
};

void on_audio_track(project::Project& project, project::TrackPlugin plugin) {
  project.model.tracks.push_back(audio_track("t", {std::move(plugin)}));
}

// Each kind from instantiation through restore leads to one BrokenPlugin for slot "s" on track
// "t"; the bool pair shows whether the slot was bypassed and whether its owner was muted.
TEST_F(RecoveryCommands, EachFailureKindChangesTheSlotAndItsOwner) {
  const std::string gain = test_bundle("KvlGainEffect");
  const FailureCase cases[] = {
      {"not found", "", [](project::Project& p) { on_audio_track(p, missing_slot("s")); },
       BrokenPluginFailureKind::not_found,
       "NotFound: audio io error: VST3 bundle not found: /no/such/folder/Missing.vst3", true,
       true},
      {"factory failed", "",
       [](project::Project& p) {
         // The bundle loads but gives no factory, so instantiation fails with FactoryFailed.
         on_audio_track(p, slot("s", test_bundle("KvlNoFactory"), kGainCid));
       },
       BrokenPluginFailureKind::factory_failed, "FactoryFailed: ", true, true},
      {"class id mismatch", "",
       [&](project::Project& p) {
         // A valid hex class id that the gain bundle does not contain.
         on_audio_track(p, slot("s", gain, "00000000000000000000000000000001"));
       },
       BrokenPluginFailureKind::class_id_mismatch,
       "ClassIdMismatch: audio io error: VST3 createInstance failed for class_id "
       "00000000000000000000000000000001",
       true, true},
      {"class id not hex", "",
       [&](project::Project& p) { on_audio_track(p, slot("s", gain, "xyz")); },
       BrokenPluginFailureKind::class_id_mismatch, "InvalidIdentifier: ", true, true},
      {"activate failed", "set-active-fails",
       [](project::Project& p) { on_audio_track(p, gain_slot("s")); },
       BrokenPluginFailureKind::activate_failed,
       "ActivateFailed: VST3 IComponent::setActive(true) failed (tresult=1)", true, true},
      {"state not base64", "",
       [](project::Project& p) {
         auto plugin = gain_slot("s");
         // The "=" in the middle is not allowed by the strict decoder, so the component text is
         // refused before the valid controller text is looked at.
         plugin.state_base64 = "AAAA=A==";
         plugin.controller_state_base64 = gain_state_base64(0.5);
         on_audio_track(p, std::move(plugin));
       },
       BrokenPluginFailureKind::other, "plugin state chunk is invalid base64: invalid base64",
       false, false},
      {"controller state not base64", "",
       [](project::Project& p) {
         auto plugin = gain_slot("s");
         plugin.state_base64 = gain_state_base64(0.5);
         // Two characters without padding are refused by the strict decoder while the valid
         // component text has already been decoded.
         plugin.controller_state_base64 = "QQ";
         on_audio_track(p, std::move(plugin));
       },
       BrokenPluginFailureKind::other,
       "plugin controller state chunk is invalid base64: invalid base64", false, false},
      {"restore refused", "set-state-fails",
       [](project::Project& p) {
         auto plugin = gain_slot("s");
         // A valid state that the bundle, told to fail setState, refuses; the failure comes from
         // the restore, not from decoding.
         plugin.state_base64 = gain_state_base64(0.5);
         on_audio_track(p, std::move(plugin));
       },
       BrokenPluginFailureKind::other, "plugin state bundle restore failed: StateFailed: ", false,
       false},
      {"instrument not found", "",
       [](project::Project& p) {
         auto track = instrument_track("t");
         track.instrument = missing_slot("s");
         p.model.tracks.push_back(std::move(track));
       },
       BrokenPluginFailureKind::not_found, "NotFound: ", true, true},
      {"MIDI processor not found", "",
       [](project::Project& p) {
         auto track = instrument_track("t");
         // Not found on a MIDI processor bypasses the slot but leaves the track unmuted.
         track.midi_processors.push_back(missing_slot("s"));
         p.model.tracks.push_back(std::move(track));
       },
       BrokenPluginFailureKind::not_found, "NotFound: ", true, false},
      {"MIDI processor without a factory", "",
       [](project::Project& p) {
         auto track = instrument_track("t");
         // Any other failure of a MIDI processor still mutes the track.
         track.midi_processors.push_back(slot("s", test_bundle("KvlNoFactory"), kGainCid));
         p.model.tracks.push_back(std::move(track));
       },
       BrokenPluginFailureKind::factory_failed, "FactoryFailed: ", true, true},
      {"already bypassed", "",
       [](project::Project& p) {
         auto plugin = missing_slot("s");
         // A slot that was already bypassed is tested anyway and reported like any other slot.
         plugin.bypassed = true;
         on_audio_track(p, std::move(plugin));
       },
       BrokenPluginFailureKind::not_found, "NotFound: ", true, true},
  };
  int index = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own project id and autosave, so no slot or marker carries over from one
    // case to the next.
    const std::string id = "case-" + std::to_string(index++);
    project::Project project = project_named(id);
    c.place(project);
    write_autosave(project);
    const std::size_t events_before = harness_events().size();
    protocol::RecoverySessionReply reply;
    {
      // The behaviour applies only while begin runs; the commit below runs without it.
      const ScopedBehaviour behaviour(c.behaviour);
      reply = reply_of(begin(id));
    }
    ASSERT_EQ(reply.broken_plugins.size(), 1u);
    const protocol::BrokenPlugin& broken = reply.broken_plugins[0];
    EXPECT_EQ(broken.instance_id, "s");
    EXPECT_EQ(broken.track_id, "t");
    EXPECT_EQ(broken.failure_kind, c.kind);
    EXPECT_TRUE(broken.message.starts_with(c.message_start)) << broken.message;

    const project::Track& track = reply.load.project.model.tracks.at(0);
    const project::TrackPlugin* tested = nullptr;
    bool muted = false;
    if (const auto* audio = std::get_if<project::AudioTrack>(&track)) {
      tested = &audio->effects.at(0);
      muted = audio->mute;
    } else {
      const auto& instrument = std::get<project::InstrumentTrack>(track);
      // An instrument track case places its slot either as the instrument or as the first MIDI
      // processor.
      tested = instrument.instrument ? &*instrument.instrument : &instrument.midi_processors.at(0);
      muted = instrument.mute;
    }
    EXPECT_EQ(tested->bypassed, c.bypassed);
    EXPECT_EQ(muted, c.owner_muted);
    if (!c.bypassed) {
      EXPECT_FALSE(tested->state_base64);
      EXPECT_FALSE(tested->controller_state_base64);
    }
    // "loading", then the failure as its event.
    const auto events = harness_events();
    // Each case adds exactly two events: "loading" and then its one failure. No "stopped" event
    // comes until the commit.
    ASSERT_EQ(events.size(), events_before + 2);
    EXPECT_EQ(events[events_before].name, "audio:status-changed");
    EXPECT_EQ(events[events_before + 1].name, "recovery:plugin-failed");
    EXPECT_EQ(events[events_before + 1].payload, broken_plugin_json(broken));
    EXPECT_EQ(commit(reply.session_id).json(), "null");
  }
}

TEST_F(RecoveryCommands, StatesThatRestoreAreKept) {
  // The gain plug-in with both states, with only its controller state, and with none.
  project::Project project = project_named("song");
  // Three gain slots: both states, the controller state only, and no state; they run beside an
  // instrument without any state.
  auto both = gain_slot("both");
  both.state_base64 = gain_state_base64(0.5);
  both.controller_state_base64 = gain_state_base64(0.5);
  auto controller_only = gain_slot("controller");
  controller_only.controller_state_base64 = gain_state_base64(0.25);
  auto synth = instrument_track("synth");
  synth.instrument = slot("instrument", test_bundle("KvlSynth"), kSynthCid);
  project.model.tracks.push_back(audio_track("t", {both, controller_only, gain_slot("none")}));
  project.model.tracks.push_back(synth);
  write_autosave(project);
  const auto journal = fs::path(harness_.app().root()) / "journal.txt";
  // The test bundles append each call they receive to this journal while begin runs.
  setenv("KORVANEL_TEST_PLUGIN_JOURNAL", journal.c_str(), 1);
  const protocol::RecoverySessionReply reply = reply_of(begin("song"));
  unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
  EXPECT_TRUE(reply.broken_plugins.empty());
  const auto& effects = std::get<project::AudioTrack>(reply.load.project.model.tracks[0]).effects;
  // The slots that restored cleanly come back equal to what was saved: nothing is cleared or
  // bypassed.
  EXPECT_EQ(effects[0], both);
  EXPECT_EQ(effects[1], controller_only);
  EXPECT_FALSE(std::get<project::AudioTrack>(reply.load.project.model.tracks[0]).mute);
  // Only the slot with a component state restored one; the controller-only slot reached the
  // controller alone.
  std::ifstream file(journal);
  std::string line;
  int component_restores = 0;
  int controller_restores = 0;
  while (std::getline(file, line)) {
    component_restores += line.ends_with("GainProcessor:IComponent::setState") ? 1 : 0;
    controller_restores += line.find("IEditController::setState") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(component_restores, 1);
  // One component restore for "both"; controller restores for "both" and for the controller-only
  // slot, which reached the controller alone.
  EXPECT_EQ(controller_restores, 2);
  EXPECT_EQ(event_log(), std::vector<std::string>{kLoading});
}

TEST_F(RecoveryCommands, AZamBundlesSavedStateRestoresCleanly) {
  const std::string bundle = "/usr/lib/vst3/ZamComp.vst3";
  // Runs only where this third-party bundle is installed, so it checks a real plug-in's own saved
  // state against the restore path.
  if (!fs::exists(bundle)) GTEST_SKIP() << "zam-plugins is not installed";
  auto classes = daw::vst3::scan_vst3_bundle(bundle);
  ASSERT_TRUE(classes && !classes->empty());
  const daw::plugin::PluginIdentifier identifier = (*classes)[0].identifier;
  // The state a live instance reports, as a project saves it.
  daw::vst3::Vst3Host host;
  auto instance = host.instantiate(identifier);
  ASSERT_TRUE(instance) << instance.error().to_string();
  ASSERT_TRUE((*instance)->activate(48000, 512));
  // The state is captured from a live, activated instance, so it is what a saved project would
  // hold.
  auto bundle_state = (*instance)->capture_state_bundle();
  ASSERT_TRUE(bundle_state) << bundle_state.error().to_string();
  (void)(*instance)->destroy();
  instance->reset();

  project::Project project = project_named("song");
  project::TrackPlugin comp;
  comp.id = "comp";
  comp.identifier = identifier;
  // A controller state is stored only when the plug-in reported one, in the same way a project
  // saves it.
  comp.state_base64 = daw::base64_encode(bundle_state->component);
  if (bundle_state->controller) {
    comp.controller_state_base64 = daw::base64_encode(*bundle_state->controller);
  }
  project.model.master_bus.effects.push_back(comp);
  write_autosave(project);
  const protocol::RecoverySessionReply reply = reply_of(begin("song"));
  EXPECT_TRUE(reply.broken_plugins.empty());
  EXPECT_EQ(reply.load.project.model.master_bus.effects.at(0), comp);
  EXPECT_FALSE(reply.load.project.model.master_bus.mute);
}

TEST_F(RecoveryCommands, LabelsFollowTheOwnersAndTheTestOrder) {
  project::Project project = project_named("song");
  // Slots on every kind of owner, all failing, so the failure list shows every label and the order
  // of the test.
  auto keys = instrument_track("keys");
  keys.instrument = missing_slot("k-inst", "Synth");
  // The display name is not blank and is used with its spaces kept.
  keys.instrument->display_name = "  Grand ";
  keys.midi_processors = {missing_slot("k-mp0", "Arp"), missing_slot("k-mp1", "Chord")};
  keys.effects = {missing_slot("k-fx0", "Verb")};
  auto blank = missing_slot("a-fx0", "Comp");
  // A blank display name falls back to the bundle's last component, "Comp.vst3".
  blank.display_name = " \t ";
  // The trailing slash is ignored when the last component is taken.
  auto trailing = slot("a-fx1", "/no/such/folder/Trailing.vst3/", kGainCid);
  project.model.tracks.push_back(keys);
  project.model.tracks.push_back(audio_track("drums", {blank, trailing}));
  project::MidiTrack midi;
  midi.id = "midi";
  midi.name = "midi";
  midi.color = "#808080";
  // A MIDI track has no slots: it adds no failure and stays unmuted.
  project.model.tracks.push_back(midi);
  // A path ending in ".." has no last component, so its label shows the whole path.
  auto dots = slot("m-fx1", "/no/such/folder/..", kGainCid);
  auto named = missing_slot("m-fx0", "Limiter");
  named.display_name = "Brick";
  project.model.master_bus.effects = {named, dots};
  project::BusTrack ret;
  ret.id = "__return_0__";
  ret.name = "Return A";
  ret.color = "#808080";
  ret.role = project::BusRoleReturn{0};
  ret.effects = {missing_slot("r-fx0", "Delay"), missing_slot("r-fx1", "Echo")};
  project.model.return_buses.push_back(ret);
  project::FolderBusTrack folder;
  folder.id = "__folder_0__";
  folder.name = "Folder";
  folder.color = "#808080";
  folder.effects = {missing_slot("f-fx0", "Glue")};
  project.model.folder_buses.push_back(folder);
  write_autosave(project);

  const protocol::RecoverySessionReply reply = reply_of(begin("song"));
  std::vector<std::string> labels;
  for (const auto& broken : reply.broken_plugins) {
    labels.push_back(broken.track_id + " " + broken.instance_id + " " + broken.display_label);
  }
  const std::vector<std::string> expected = {
      "keys k-inst instrument:   Grand ",
      "keys k-mp0 midi-fx-0: Arp.vst3",
      "keys k-mp1 midi-fx-1: Chord.vst3",
      "keys k-fx0 fx-0: Verb.vst3",
      "drums a-fx0 fx-0: Comp.vst3",
      "drums a-fx1 fx-1: Trailing.vst3",
      "__master__ m-fx0 master-fx-0: Brick",
      "__master__ m-fx1 master-fx-1: /no/such/folder/..",
      "__return_0__ r-fx0 return-fx-0: Delay.vst3",
      "__return_0__ r-fx1 return-fx-1: Echo.vst3",
      "__folder_0__ f-fx0 folder-fx-0: Glue.vst3",
  };
  // Tracks in order (instrument, then MIDI processors, then effects), then master, return and
  // folder buses, each counting its labels from 0.
  EXPECT_EQ(labels, expected);
  const project::ProjectModel& model = reply.load.project.model;
  EXPECT_TRUE(std::get<project::InstrumentTrack>(model.tracks[0]).mute);
  EXPECT_TRUE(std::get<project::AudioTrack>(model.tracks[1]).mute);
  EXPECT_FALSE(std::get<project::MidiTrack>(model.tracks[2]).mute);
  EXPECT_TRUE(model.master_bus.mute);
  EXPECT_TRUE(model.return_buses[0].mute);
  EXPECT_TRUE(model.folder_buses[0].mute);
  // Both master effects were bypassed, whichever name their label took.
  EXPECT_TRUE(model.master_bus.effects[0].bypassed && model.master_bus.effects[1].bypassed);

  // "loading", then one event per failure in the same order.
  const auto events = harness_events();
  ASSERT_EQ(events.size(), 1 + reply.broken_plugins.size());
  for (std::size_t i = 0; i < reply.broken_plugins.size(); ++i) {
    EXPECT_EQ(events[i + 1].name, "recovery:plugin-failed");
    EXPECT_EQ(events[i + 1].payload, broken_plugin_json(reply.broken_plugins[i]));
  }
}

TEST_F(RecoveryCommands, APoisonedHostGivesTheOutputBack) {
  start_engine_with_a_tone();
  const float playing = output_level();
  write_autosave(project_named("song"));
  try {
    // A holder that throws while it holds the lock leaves the host state poisoned.
    auto held = host_state_->lock().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(begin("song").error(), "host state poisoned");
  // "loading" was already sent when the host lock failed, so "stopped" follows it and the output
  // comes back.
  EXPECT_EQ(event_log(), (std::vector<std::string>{kLoading, kStopped}));
  EXPECT_NEAR(output_level(), playing, 1e-6f);
  EXPECT_EQ(play_state(), "stopped");
}

TEST_F(RecoveryCommands, APoisonedSessionTableGivesTheOutputBack) {
  start_engine_with_a_tone();
  const float playing = output_level();
  write_autosave(project_named("song"));
  try {
    // Poisons the session table in the same way, so begin gets past the plug-in test and fails
    // only when it tries to store the session.
    auto held = sessions_->sessions().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(begin("song").error(), "recovery state poisoned");
  EXPECT_EQ(event_log(), (std::vector<std::string>{kLoading, kStopped}));
  EXPECT_NEAR(output_level(), playing, 1e-6f);
  // commit and abort fail at the table lock before ending anything.
  EXPECT_EQ(commit("any").error(), "recovery state poisoned");
  EXPECT_EQ(abort("any", true).error(), "recovery state poisoned");
  // The failed abort never reached the discard, so the autosave remains.
  EXPECT_EQ(persistence::list_autosave_generations(autosave(), "song")->size(), 1u);
}

}  // namespace
}  // namespace korvanel::interface::recovery::testing
