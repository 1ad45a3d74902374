// JSON reading and writing over a project-like document of about 50 MB: our parser and
// writers against Boost.JSON (its fastest mode, a monotonic resource per parse) and
// nlohmann::json, all over the same text.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"

namespace {

// 50 shifted left by 20 bits is 52,428,800 bytes. Tracks are added until the text passes this
// size.
constexpr std::size_t kTargetBytes = 50u << 20;

// Draws three random numbers in a fixed order, so a given seed always writes the same notes.
void write_note(daw::json::Writer& w, std::mt19937& random, std::uint64_t id, double start) {
  w.begin_object();
  w.key("id");
  w.unsigned_value(id);
  w.key("pitch");
  // 24 plus 0..83, which gives pitches 24 to 107.
  w.unsigned_value(24 + random() % 84);
  w.key("velocity");
  w.f32_value(static_cast<float>(random() % 128) / 127.0f);
  w.key("startBeat");
  w.f64_value(start);
  w.key("lengthBeats");
  // Lengths run from 0.25 to 4 beats in quarter-beat steps.
  w.f64_value(0.25 * static_cast<double>(1 + random() % 16));
  w.end_object();
}

void write_track(daw::json::Writer& w, std::mt19937& random, std::size_t index) {
  // The names contain quotes, a tab, a backslash, a slash and non-ASCII bytes, so the string
  // escaping of both writer and parser is exercised.
  static const char* const kNames[] = {"Lead \"synth\"", "Drums\tkit",    "B\xc3\xa4sse",
                                       "Pad / strings",  "Keys \\ piano", "Vox"};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  w.begin_object();
  w.key("id");
  w.string_value("track-" + std::to_string(index));
  w.key("name");
  w.string_value(std::string(kNames[index % 6]) + " " + std::to_string(index));
  w.key("kind");
  w.string_value(index % 4 == 0 ? "audio" : "midi");
  w.key("gain");
  w.f32_value(static_cast<float>(unit(random)));
  w.key("pan");
  w.f32_value(static_cast<float>(unit(random) * 2.0 - 1.0));
  w.key("muted");
  w.bool_value(index % 7 == 0);
  w.key("solo");
  w.bool_value(false);
  w.key("color");
  w.unsigned_value(random() & 0xffffff);
  w.key("plugin");
  w.null_value();
  w.key("automation");
  w.begin_array();
  for (int i = 0; i < 32; ++i) {
    w.begin_object();
    w.key("beat");
    w.f64_value(unit(random) * 512.0);  // full-precision doubles
    w.key("value");
    w.f64_value(unit(random));
    w.end_object();
  }
  w.end_array();
  w.key("clips");
  w.begin_array();
  // Note ids start at index × 100,000 and rise by one per note, 512 per track, so no two tracks
  // share an id.
  std::uint64_t note_id = index * 100000;
  for (int clip = 0; clip < 8; ++clip) {
    w.begin_object();
    w.key("id");
    w.string_value("clip-" + std::to_string(index) + "-" + std::to_string(clip));
    w.key("startBeat");
    w.f64_value(clip * 16.0);
    w.key("lengthBeats");
    w.f64_value(16.0);
    w.key("notes");
    w.begin_array();
    for (int note = 0; note < 64; ++note)
      write_note(w, random, note_id++, note * 0.25);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// One text and its two parsed trees, so the write benchmarks get their input without parsing
// inside the timed loop.
struct Corpus {
  std::string text;
  daw::json::Document document;
  boost::json::value boost_value;
};

const Corpus& corpus() {
  // Built on first use only, and allocated with new and never deleted, so the corpus outlives
  // static destruction.
  static const Corpus* instance = [] {
    auto* c = new Corpus;
    // A fixed seed, so every run builds the same document.
    std::mt19937 random(42);
    daw::json::Writer w(c->text);
    w.begin_object();
    w.key("version");
    w.unsigned_value(3);
    w.key("name");
    w.string_value("Benchmark project");
    w.key("bpm");
    w.f32_value(128.0f);
    w.key("tracks");
    w.begin_array();
    // The size is checked only between tracks, so the text ends past 50 MiB by at most one track.
    for (std::size_t i = 0; c->text.size() < kTargetBytes; ++i)
      write_track(w, random, i);
    w.end_array();
    w.end_object();

    // Our parser must accept what our writer produced. If it does not, no parse or write figure
    // would mean anything, so the process aborts.
    auto parsed = daw::json::Document::parse(c->text);
    if (!parsed) {
      std::fprintf(stderr, "benchmark document does not parse: %s\n", parsed.error().c_str());
      std::abort();
    }
    c->document = std::move(parsed).value();
    c->boost_value = boost::json::parse(c->text);
    return c;
  }();
  return *instance;
}

void BM_ParseKorvanel(benchmark::State& state) {
  const std::string& text = corpus().text;
  // One untimed parse first, so page faults and first-use costs stay outside the timed loop.
  benchmark::DoNotOptimize(daw::json::Document::parse(text));  // warm-up
  for (auto _ : state) {
    auto document = daw::json::Document::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseBoost(benchmark::State& state) {
  const std::string& text = corpus().text;
  {
    boost::json::monotonic_resource warm;
    benchmark::DoNotOptimize(boost::json::parse(text, &warm));
  }
  for (auto _ : state) {
    // A new monotonic resource for each parse. All of its memory is released at once when the
    // iteration ends, inside the timed region.
    boost::json::monotonic_resource resource;
    auto value = boost::json::parse(text, &resource);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = corpus().text;
  benchmark::DoNotOptimize(nlohmann::json::parse(text));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Writes the parsed tree into one string reserved up front and reused.
void write_korvanel(benchmark::State& state, daw::json::Layout layout) {
  const daw::json::Value& root = corpus().document.root();
  std::string out;
  // out is cleared but keeps its capacity, so any growth past the reserve happens in the warm-up
  // write and is not timed.
  out.reserve(corpus().text.size() * 2);
  auto write = [&] {
    out.clear();
    daw::json::Writer w(out, layout);
    daw::json::write_value(w, root);
  };
  write();  // warm-up, touches the reserved pages
  for (auto _ : state) {
    write();
    benchmark::DoNotOptimize(out.data());
  }
  // The byte count is the size of the output, so the compact and pretty rates are measured over
  // different numbers of bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_WriteCompactKorvanel(benchmark::State& state) {
  write_korvanel(state, daw::json::Layout::compact);
}

void BM_WritePrettyKorvanel(benchmark::State& state) {
  write_korvanel(state, daw::json::Layout::pretty);
}

// Boost's serializer filling one preallocated buffer.
void BM_WriteCompactBoost(benchmark::State& state) {
  const boost::json::value& value = corpus().boost_value;
  // Sized to twice the text up front, and each read writes into whatever space is left after
  // `written`.
  std::string out(corpus().text.size() * 2, '\0');
  boost::json::serializer serializer;
  std::size_t written = 0;
  auto write = [&] {
    serializer.reset(&value);
    written = 0;
    // read returns the span it filled, so written advances by that span's size until the
    // serializer reports done.
    while (!serializer.done())
      written += serializer.read(out.data() + written, out.size() - written).size();
  };
  write();
  for (auto _ : state) {
    write();
    benchmark::DoNotOptimize(out.data());
  }
  // written holds the compact output size from the last write.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

}  // namespace

// Reported in milliseconds per iteration, since one pass over about 50 MB is measured in
// milliseconds.
BENCHMARK(BM_ParseKorvanel)->Name("BM_Parse/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBoost)->Name("BM_Parse/boost")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmann)->Name("BM_Parse/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactKorvanel)->Name("BM_WriteCompact/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactBoost)->Name("BM_WriteCompact/boost")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyKorvanel)->Name("BM_WritePretty/korvanel")->Unit(benchmark::kMillisecond);
