// Reading and writing command records: a 20 MB argument text of audio clip registrations,
// media collect plans and audio peaks, read into typed records the way a command takes its
// argument (parse with sorted keys, then the typed read) against the bare parse of the same
// text, and written from the typed records against the core writer over the parsed tree.
// The typed read should run at least half as fast as the bare parse, the typed write at least
// as fast as the tree writer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/protocol/media_records.h"

namespace {

namespace protocol = korvanel::protocol;
namespace project = korvanel::project;

// 20 << 20 is 20,971,520 bytes; corpus() accepts between 90 and 110 percent of it.
constexpr std::size_t kTargetBytes = 20u << 20;

// One argument object holding the three kinds of records.
struct RecordBatch {
  std::vector<protocol::RegisterAudioClipInput> registrations;
  std::vector<protocol::MediaCollectPlan> plans;
  std::vector<protocol::AudioPeaks> peaks;
};

// Tells the daw::json reader and writer the three fields of RecordBatch; only the parameter's type
// matters, as it is unnamed.
constexpr auto json_record(RecordBatch*) {
  using daw::json::field;
  return daw::json::record<RecordBatch>(
      "RecordBatch", field("registrations", &RecordBatch::registrations),
      field("plans", &RecordBatch::plans), field("peaks", &RecordBatch::peaks));
}

// Ids as the page makes them: UUID-length texts.
std::string id(const char* prefix, std::size_t n) {
  // Prefix, 8 hex digits, a fixed middle and 12 hex digits: for example id("clip", 1) gives
  // "clip-00000001-4c1e-9a2b-000000001eef", since 7919 is 0x1eef. The longest prefix used, "tempo"
  // or "track", needs 37 characters, within the 48 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "%s-%08zx-4c1e-9a2b-%012zx", prefix, n, n * 7919);
  return text;
}

std::string sha(std::mt19937_64& random) {
  // Each snprintf writes 16 hex digits and a terminator into 17 bytes; the next chunk overwrites
  // that terminator, and the last one lands at index 64, hence 65 bytes for a 64-character text.
  char text[65];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(text + i * 16, 17, "%016llx", static_cast<unsigned long long>(random()));
  }
  return std::string(text, 64);
}

protocol::RegisterAudioClipInput registration(std::mt19937_64& random, std::size_t n) {
  std::uniform_real_distribution<double> beats(0.0, 512.0);
  protocol::RegisterAudioClipInput r;
  r.clip_id = id("clip", n);
  r.track_id = id("track", n % 24);
  r.audio_file = {"project", "audio/recordings/take " + std::to_string(n) + ".wav", sha(random)};
  // Rounded to a quarter beat: 100.37 × 4 = 401.48, rounded to 401, gives 100.25.
  r.start_beat = std::round(beats(random) * 4.0) / 4.0;
  r.length_beats = 4.0 + static_cast<double>(n % 13);
  // Offsets fall in [-4800, 91199], so some are negative.
  r.source_offset_samples = static_cast<std::int64_t>(random() % 96000) - 4800;
  r.gain_db = -3.5f;
  r.fade_in_samples = 480;
  r.fade_out_samples = 960;
  r.fade_out_curve = project::FadeCurve::equal_power;
  r.gain_envelope = std::vector<project::AudioClipGainPoint>{
      {id("gain", n), 0.0, 0.0f}, {id("gain", n + 1), 1.5, -6.25f}, {"", 3.0, -1.0f}};
  r.track_gain_db = -1.5f;
  r.track_pan = 0.25f;
  r.track_sends = {{0, -12.0f, true}, {1, -18.5f, false}};
  r.folder_index = static_cast<std::uint8_t>(n % 4);
  r.bpm = 123.5f;
  r.tempo_map = {{"", 0.0, 123.5, daw::TempoCurve::step},
                 {id("tempo", 1), 64.0, 96.0, daw::TempoCurve::linear}};
  r.project_path = "/home/user/Music/Projects/Long Song/Long Song.korvanel";
  // Only every third registration carries a warp, so the field appears both filled and empty
  // across the batch.
  if (n % 3 == 0) {
    project::AudioClipWarp warp;
    warp.mode = project::WarpMode::follow;
    warp.source_bpm = 120.0;
    r.warp = warp;
  }
  r.crossfade_in_beats = 0.5;
  return r;
}

protocol::MediaCollectPlan plan(std::mt19937_64& random, std::size_t n) {
  protocol::MediaCollectPlan p;
  // Of the twelve items, i % 4 makes six copies (0 and 1), three deduplications (2) and three
  // factory skips (3).
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string name = "sample " + std::to_string(n * 12 + i) + ".wav";
    protocol::MediaCollectItem item;
    item.source_ref = {"absolute", "/home/user/Samples/Drums/" + name, std::nullopt};
    switch (i % 4) {
      case 0:
      case 1: {
        item.content_hash = sha(random);
        item.canonical_path = item.source_ref.path;
        // The destination name starts with the first 12 characters of the content hash.
        item.destination_path = "media/" + item.content_hash->substr(0, 12) + "-" + name;
        item.size_bytes = random() % 50'000'000;
        item.action = protocol::MediaCollectAction::copy;
        ++p.copy_file_count;
        // Only copied items add to copy_bytes; deduplicated ones have a size but are just counted.
        p.copy_bytes += *item.size_bytes;
        break;
      }
      case 2:
        item.content_hash = sha(random);
        item.canonical_path = item.source_ref.path;
        item.destination_path = "media/" + item.content_hash->substr(0, 12) + "-" + name;
        item.size_bytes = random() % 50'000'000;
        item.action = protocol::MediaCollectAction::deduplicate;
        item.detail = "same content as absolute:/home/user/Samples/Drums/kick.wav";
        ++p.deduplicated_count;
        break;
      default:
        // Factory items get no hash, canonical path, destination or size, so those optional fields
        // are left out of the text.
        item.source_ref.source = "factory";
        item.source_ref.path = "kits/" + name;
        item.action = protocol::MediaCollectAction::skip_factory;
        item.detail = "factory media is supplied by the application";
        break;
    }
    p.items.push_back(std::move(item));
  }
  return p;
}

protocol::AudioPeaks peaks(std::mt19937_64& random) {
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  protocol::AudioPeaks p;
  p.source_sample_rate = 48000;
  p.frame_count = 2'880'000;
  p.interleaved.reserve(512);
  // 256 pairs of a negative and a positive level, 512 floats in all, matching the reserve.
  for (int i = 0; i < 256; ++i) {
    p.interleaved.push_back(-level(random));
    p.interleaved.push_back(level(random));
  }
  return p;
}

struct Corpus {
  RecordBatch batch;
  std::string text;
  daw::json::Document document;  // the text parsed as a command argument is
};

const Corpus& corpus() {
  // Built on the first call and never destroyed, so the reference stays valid until the process
  // ends.
  static const Corpus* instance = [] {
    auto* c = new Corpus;
    // A fixed seed makes the text the same on every run.
    std::mt19937_64 random(29);
    // In the proportions of their sizes: about a third of the bytes each.
    for (std::size_t n = 0; n < 8'000; ++n)
      c->batch.registrations.push_back(registration(random, n));
    for (std::size_t n = 0; n < 1'600; ++n)
      c->batch.plans.push_back(plan(random, n));
    for (std::size_t n = 0; n < 800; ++n)
      c->batch.peaks.push_back(peaks(random));
    c->text = daw::json::to_compact(c->batch);
    // A text far from 20 MB would change what the byte rates mean, so the run stops there.
    if (c->text.size() < kTargetBytes * 9 / 10 || c->text.size() > kTargetBytes * 11 / 10) {
      std::fprintf(stderr, "argument text is %zu bytes, not about 20 MB\n", c->text.size());
      std::abort();
    }
    // Parsed with the same object order as read_typed, so the value-tree writer gets the tree a
    // command would hold.
    auto parsed = daw::json::Document::parse(c->text, daw::json::ObjectOrder::sorted_unique);
    if (!parsed) {
      std::fprintf(stderr, "argument text does not parse: %s\n", parsed.error().c_str());
      std::abort();
    }
    c->document = std::move(parsed).value();
    return c;
  }();
  return *instance;
}

daw::Result<RecordBatch> read_typed(const std::string& text) {
  auto document = daw::json::Document::parse(text, daw::json::ObjectOrder::sorted_unique);
  if (!document) return daw::fail(std::move(document).error());
  // The typed read walks the parsed tree; a parse failure comes back as the error.
  return daw::json::read_parsed<RecordBatch>(document->root());
}

void BM_ReadRecordsKorvanel(benchmark::State& state) {
  const Corpus& c = corpus();
  {
    // Registrations and plans are compared whole, but peaks only by count.
    auto warm = read_typed(c.text);  // also checks that the text reads back whole
    if (!warm || warm->registrations != c.batch.registrations || warm->plans != c.batch.plans ||
        warm->peaks.size() != c.batch.peaks.size()) {
      state.SkipWithError("typed read does not give the written records back");
      return;
    }
  }
  for (auto _ : state) {
    auto records = read_typed(c.text);
    benchmark::DoNotOptimize(records);
  }
  // Bytes are the argument text's size per iteration, as in the bare parse, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

void BM_ReadRecordsBareParse(benchmark::State& state) {
  const Corpus& c = corpus();
  // One untimed parse first, as the typed read gets its warm-up run.
  benchmark::DoNotOptimize(
      daw::json::Document::parse(c.text, daw::json::ObjectOrder::sorted_unique));
  for (auto _ : state) {
    auto document = daw::json::Document::parse(c.text, daw::json::ObjectOrder::sorted_unique);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// Both writers fill one string reserved up front and reused, as a reply buffer grows once.
template <typename Write>
void write_into(benchmark::State& state, Write write) {
  std::string out;
  // Twice the corpus text, so the compact output, close to the text's size, does not need to grow
  // during the timed runs.
  out.reserve(corpus().text.size() * 2);
  auto once = [&] {
    // clear keeps the reserved capacity; each run starts from an empty string in the same buffer.
    out.clear();
    daw::json::Writer writer(out, daw::json::Layout::compact);
    write(writer);
  };
  once();  // warm-up, touches the reserved pages
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(out.data());
  }
  // out holds the last run's output, so the rate is measured in bytes written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_WriteRecordsKorvanel(benchmark::State& state) {
  const RecordBatch& batch = corpus().batch;
  // Writes from the typed records through their json_record descriptions.
  write_into(state, [&](daw::json::Writer& writer) { daw::json::write(writer, batch); });
}

void BM_WriteRecordsValueTree(benchmark::State& state) {
  const daw::json::Value& root = corpus().document.root();
  // Writes the parsed tree from corpus(), whose objects follow the order the parse gave them.
  write_into(state, [&](daw::json::Writer& writer) { daw::json::write_value(writer, root); });
}

}  // namespace

BENCHMARK(BM_ReadRecordsKorvanel)->Name("BM_ReadRecords/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsBareParse)
    ->Name("BM_ReadRecords/bare_parse")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecordsKorvanel)->Name("BM_WriteRecords/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecordsValueTree)
    ->Name("BM_WriteRecords/value_tree")
    ->Unit(benchmark::kMillisecond);
