#include "korvanel/persistence/post_load_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/core/log.h"
#include "korvanel/persistence/project_load.h"
#include "load_test_support.h"

namespace korvanel::persistence {
namespace {

using testing::parse_document;

// A current-format document around the given tracks, arrangements and bindings.
std::string document(const std::string& tracks, const std::string& arrangements = "[]",
                     const std::string& bindings = "[]") {
  return R"({"formatVersion":20,"id":"p","name":"x","bpm":120,"lengthBars":4,)"
         R"("timeSignature":{"numerator":4,"denominator":4},"tracks":)" + tracks +
         R"(,"mixerRouting":{"outputs":{}},"arrangements":)" + arrangements +
         R"(,"araExtensionBindings":)" + bindings + "}";
}

std::string load_error(const std::string& text) {
  auto loaded = load_project_document(text, {});
  return loaded ? "<loaded>" : loaded.error();
}

std::string plugin(int i) {
  return R"({"id":"mp)" + std::to_string(i) +
         R"(","identifier":{"format":"vst3","path":"/p.vst3","classId":"00"}})";
}

std::string instrument_with(int processors) {
  std::string list = "[";
  for (int i = 0; i < processors; ++i) list += (i ? "," : "") + plugin(i);
  list += "]";
  return R"({"trackKind":"instrument","id":"inst","name":"I","color":"#fff","midiProcessors":)" +
         list + "}";
}

TEST(AraArchiveSizes, LimitsAndCountedSizes) {
  struct Case {
    std::optional<std::uint64_t> declared;
    std::uint64_t base64;
    std::uint64_t total_before;
    const char* error;  // nullptr: passes
    std::uint64_t total_after;
  };
  const Case cases[] = {
      {67108864, 89478488, 0, nullptr, 67108864},
      {67108865, 0, 0, "ARA archive 'b' declares 67108865 bytes; maximum is 67108864 bytes", 0},
      {std::nullopt, 89478489, 0,
       "ARA archive 'b' base64 is 89478489 bytes; maximum is 89478488 bytes", 0},
      // The declared length agrees with the text: it counts.
      {10, 16, 5, nullptr, 15},
      // Disagreeing lengths count the larger size.
      {10, 40, 0, nullptr, 30},
      {100, 8, 0, nullptr, 100},
      {std::nullopt, 5, 0, nullptr, 6},
      {std::nullopt, 0, 0, nullptr, 0},
      {0, 4, 0, nullptr, 3},
      {40000000, 53333336, 40000000,
       "ARA archives declare up to 80000000 bytes in total; Project maximum is 67108864 bytes",
       40000000},
  };
  for (const Case& c : cases) {
    std::uint64_t total = c.total_before;
    const daw::Status checked = check_ara_archive_sizes("b", c.declared, c.base64, total);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.base64;
      EXPECT_EQ(checked.error(), c.error);
    }
    EXPECT_EQ(total, c.total_after) << c.base64;
  }
}

TEST(AraArchiveSizes, TheLoaderChecksEveryBindingOfTheDocument) {
  const auto archive = [](const char* id, std::uint64_t declared) {
    return std::string(R"({"id":)") + id + R"(,"documentArchive":{"byteLength":)" +
           std::to_string(declared) + "}}";
  };
  EXPECT_EQ(load_error(document("[]", "[]", "[" + archive(R"("a")", 67108865) + "]")),
            "ARA archive 'a' declares 67108865 bytes; maximum is 67108864 bytes");
  EXPECT_EQ(load_error(document("[]", "[]", "[" + archive("7", 67108865) + "]")),
            "ARA archive '<unknown>' declares 67108865 bytes; maximum is 67108864 bytes");
  EXPECT_EQ(load_error(document("[]", "[]",
                                "[" + archive(R"("a")", 40000000) + "," +
                                    archive(R"("b")", 40000000) + "]")),
            "ARA archives declare up to 80000000 bytes in total; Project maximum is 67108864 bytes");
  // Archives that are not objects are not counted; the caps come before the version's steps.
  EXPECT_EQ(load_error(R"({"formatVersion":3,"araExtensionBindings":[{"documentArchive":"x"},)"
                       R"({"id":"big","documentArchive":{"byteLength":67108865}}]})"),
            "ARA archive 'big' declares 67108865 bytes; maximum is 67108864 bytes");
}

TEST(AraArchiveSizes, ABase64TextOnePastItsCapRefusesTheLoad) {
  std::string text = document("[]", "[]", R"([{"id":"big","documentArchive":{"dataBase64":")");
  text.pop_back();  // the root's closing brace comes back below
  text += std::string(89478489, 'A') + R"("}}]})";
  EXPECT_EQ(load_error(std::move(text)),
            "ARA archive 'big' base64 is 89478489 bytes; maximum is 89478488 bytes");
}

TEST(MidiProcessorLimit, SixteenLoadSeventeenRefuse) {
  EXPECT_EQ(load_error(document("[" + instrument_with(16) + "]")), "<loaded>");
  EXPECT_EQ(load_error(document("[" + instrument_with(17) + "]")),
            "Instrument track 'inst' has 17 MIDI processors; maximum is 16");
}

TEST(ClipKindsMatchTracks, Texts) {
  const std::string tracks =
      R"([{"trackKind":"midi","id":"m","name":"M","color":"#fff"},)"
      R"({"trackKind":"audio","id":"a","name":"A","color":"#fff"},)"
      R"({"trackKind":"instrument","id":"i","name":"I","color":"#fff"}])";
  const std::string midi_clip = R"({"id":"c","startBeat":0,"lengthBeats":1,"notes":[]})";
  const std::string audio_clip =
      R"({"id":"ac","startBeat":0,"lengthBeats":1,"audioFile":{"source":"project",)"
      R"("path":"a.wav","hash":"h"}})";
  const auto arrangement = [](const std::string& entries) {
    return R"([{"id":"arr","name":"A","kind":"main","clipsByTrack":)" + entries + "}]";
  };
  EXPECT_EQ(load_error(document(tracks, arrangement(R"([{"trackId":"m","audioClips":[)" +
                                                    audio_clip + "," + audio_clip + "]}]"))),
            "Track 'm' is MIDI but has 2 audio clips in arrangement 'arr'");
  EXPECT_EQ(load_error(document(tracks, arrangement(R"([{"trackId":"a","midiClips":[)" +
                                                    midi_clip + "]}]"))),
            "Track 'a' is Audio but has 1 MIDI clips in arrangement 'arr'");
  EXPECT_EQ(load_error(document(tracks, arrangement(R"([{"trackId":"i","audioClips":[)" +
                                                    audio_clip + "]}]"))),
            "Track 'i' is Instrument but has 1 audio clips in arrangement 'arr'");
  EXPECT_EQ(load_error(document(
                tracks, arrangement(R"([{"trackId":"gone","audioClips":[)" + audio_clip +
                                    R"(]},{"trackId":"i","midiClips":[)" + midi_clip +
                                    R"(]},{"trackId":"a","audioClips":[)" + audio_clip + "]}]"))),
            "<loaded>");
}

TEST(InputPortIds, BlankIdsAreRefused) {
  const auto track = [](const char* kind, const std::string& input) {
    return std::string(R"({"trackKind":")") + kind + R"(","id":"t","name":"T","color":"#fff",)"
           R"("mixerInput":)" + input + "}";
  };
  EXPECT_EQ(load_error(document("[" + track("audio", R"({"kind":"inputPort","inputPortId":""})") +
                                "]")),
            "Track 't' has an empty logical inputPortId");
  EXPECT_EQ(load_error(document(
                "[" + track("instrument", R"({"kind":"inputPort","inputPortId":"  \u2003 "})") +
                "]")),
            "Track 't' has an empty logical inputPortId");
  EXPECT_EQ(load_error(document("[" + track("audio", R"({"kind":"inputPort","inputPortId":" p "})") +
                                "]")),
            "<loaded>");
  EXPECT_EQ(load_error(document("[" + track("audio", R"({"kind":"trackSource"})") + "]")),
            "<loaded>");
}

TEST(SanitizeRoutingCycles, BreaksACycleAndLogsWhatIsLeft) {
  const auto track = [](const char* id, const char* source) {
    return std::string(R"({"trackKind":"audio","id":")") + id +
           R"(","name":"T","color":"#fff","mixerInput":{"kind":"mixerOutput",)"
           R"("sourceKind":"track","sourceId":")" + source + R"("}})";
  };
  daw::LogCapture log;
  auto loaded = load_project_document(
      document("[" + track("a", "b") + "," + track("b", "a") + "," + track("c", "gone") + "]"), {});
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& tracks = loaded->project.model.tracks;
  // The cycle is [a, b, a]: the second to last, b, takes its own source again.
  EXPECT_EQ(std::get<project::AudioTrack>(tracks[1]).mixer_input,
            project::MixerInput(project::TrackSourceInput{}));
  EXPECT_TRUE(std::get<project::AudioTrack>(tracks[0]).mixer_input.has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             R"([project] mixer_input warning: TrackMissing { track_id: "c", )"
                             R"(source_id: "gone" })"});
  EXPECT_TRUE(loaded->diagnostics.empty());
}

}  // namespace
}  // namespace korvanel::persistence
