// ARA document archives of the largest allowed size (64 MiB): building the record (SHA-256,
// strict Base64, compact JSON) and verifying it, against hand-written loops over OpenSSL's
// one-shot digest and Base64 block codec on the same bytes, which bound what is reachable.
// The bridge configuration command's body over a project of 64 bindings, half of them with a
// live runtime and 48 MiB of last-good archives, against the validation alone.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/page_event_emitter.h"
#include "daw/core/runtime_id.h"
#include "daw/core/sha256.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"
#include "korvanel/project/ara_document_archive.h"

namespace {

using korvanel::project::AraArchiveIdentity;
using korvanel::project::kMaxAraArchiveBytes;

const AraArchiveIdentity kIdentity{"com.example.ara", "doc-archive-1", "Melody Editor",
                                   "Example", "https://example.com", "1.0"};

// Builds the archive once, on first call, and reuses it for every benchmark, so generating it is
// never timed. The bytes are deterministic: each is the top 8 bits of a 32-bit linear congruential
// state advanced once per byte. Unsigned arithmetic wraps, so the overflow in the step is well
// defined.
const std::vector<std::uint8_t>& archive_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kMaxAraArchiveBytes);
    std::uint32_t state = 0x12345678;
    for (auto& b : out) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
  }();
  return bytes;
}

// Expects exactly 32 digest bytes and writes 64 lowercase hex characters, high nibble first; a
// byte 0xa7 becomes "a7".
std::string hex(const unsigned char* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[static_cast<std::size_t>(2 * i)] = kDigits[digest[i] >> 4];
    out[static_cast<std::size_t>(2 * i + 1)] = kDigits[digest[i] & 15];
  }
  return out;
}

// Counts the archive's input bytes, not the JSON's length, so its throughput lines up with the
// OpenSSL loop below on the same basis.
void BM_ArchiveEncode_korvanel(benchmark::State& state) {
  const auto& bytes = archive_bytes();
  for (auto _ : state) {
    auto record = korvanel::project::encode_ara_document_archive(kIdentity, bytes);
    std::string json = daw::json::to_compact(*record);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Digest, Base64 and the record's JSON text assembled by hand (the identity needs no escaping).
void BM_ArchiveEncode_openssl(benchmark::State& state) {
  const auto& bytes = archive_bytes();
  for (auto _ : state) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL,
    // hence the +1. For 4 bytes: (4+2)/3 = 2 groups, 8 characters, 9 allocated. Its return value
    // leaves out the NUL, so the resize trims it.
    std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                        bytes.data(), static_cast<int>(bytes.size()));
    base64.resize(static_cast<std::size_t>(written));
    std::string json;
    // The 512 extra bytes cover the keys, the identity and the digest, so the appends below do not
    // regrow a string the size of the Base64 text.
    json.reserve(base64.size() + 512);
    json += R"({"factoryId":")" + kIdentity.factory_id + R"(","documentArchiveId":")" +
            kIdentity.document_archive_id + R"(","pluginName":")" + kIdentity.plugin_name +
            R"(","manufacturerName":")" + kIdentity.manufacturer_name +
            R"(","informationUrl":")" + kIdentity.information_url + R"(","pluginVersion":")" +
            kIdentity.plugin_version + R"(","byteLength":)" + std::to_string(bytes.size()) +
            R"(,"sha256":")" + hex(digest) + R"(","dataBase64":")";
    json += base64;
    json += "\"}";
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Encoded once and shared by both verify benchmarks, so they check the same record and encoding
// stays outside the timing.
const korvanel::project::AraDocumentArchive& stored_record() {
  static const auto record =
      korvanel::project::encode_ara_document_archive(kIdentity, archive_bytes()).value();
  return record;
}

void BM_ArchiveVerify_korvanel(benchmark::State& state) {
  const auto& record = stored_record();
  for (auto _ : state) {
    auto bytes = korvanel::project::verify_ara_document_archive(record);
    if (!bytes) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.byte_length));
}

// Decode (OpenSSL's block decoder is lenient: it only checks the alphabet) and digest compare.
void BM_ArchiveVerify_openssl(benchmark::State& state) {
  const auto& record = stored_record();
  for (auto _ : state) {
    // EVP_DecodeBlock yields three bytes for every four characters, padding included. The 64 MiB
    // archive takes 89478488 characters, which decode to 67108866 bytes. The resize to byte_length
    // then drops the 2 bytes produced by the padding.
    std::vector<std::uint8_t> bytes(3 * (record.data_base64.size() / 4));
    const int decoded = EVP_DecodeBlock(
        bytes.data(), reinterpret_cast<const unsigned char*>(record.data_base64.data()),
        static_cast<int>(record.data_base64.size()));
    if (decoded < 0) state.SkipWithError("decode failed");
    bytes.resize(record.byte_length);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    // The comparison only succeeds when the record's digest is in the same lowercase form hex()
    // produces; otherwise every iteration reports a mismatch.
    if (hex(digest) != record.sha256) state.SkipWithError("digest mismatch");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.byte_length));
}

constexpr std::size_t kBindings = 64;
constexpr std::size_t kLiveRuntimes = 32;
constexpr std::size_t kLastGoodBytes = 48 * 1024 * 1024;

using korvanel::protocol::AraBridgeProjectProjection;

// Every binding valid, each with its own instrument track, bridge track, effect and clip.
AraBridgeProjectProjection bench_projection() {
  const daw::plugin::PluginIdentifier plugin =
      daw::plugin::Vst3PluginIdentifier{"/usr/lib/vst3/Melody.vst3", "0123456789ABCDEF"};
  AraBridgeProjectProjection p;
  p.project_name = "Benchmark song";
  // Binding i gets matching names everywhere. For i = 3: binding-3, instrument-binding-3,
  // bridge-binding-3 with effect-binding-3, and clip-binding-3 on that bridge track at
  // ara-bridge/binding-3.wav. Every reference in the projection therefore resolves.
  for (std::size_t i = 0; i < kBindings; ++i) {
    const std::string id = "binding-" + std::to_string(i);
    korvanel::project::AraExtensionBinding binding;
    binding.id = id;
    binding.plugin_identifier = plugin;
    binding.instrument_track_id = "instrument-" + id;
    binding.bridge_audio_track_id = "bridge-" + id;
    binding.audio_clip_id = "clip-" + id;
    p.bindings.push_back(std::move(binding));
    p.instrument_track_ids.push_back("instrument-" + id);
    p.audio_tracks.push_back({"bridge-" + id, {{"effect-" + id, plugin}}});
    p.audio_clips.push_back({"clip-" + id, "bridge-" + id, "project", "ara-bridge/" + id + ".wav"});
  }
  return p;
}

// A live bridge whose archive store hands out one shared buffer.
class SharedArchiveBridge final : public korvanel::ara::AraBridgeHandle {
 public:
  // Every bridge built in the set-up receives the same buffer. The 32 archives counted toward 48
  // MiB share one 1.5 MiB allocation.
  explicit SharedArchiveBridge(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  // Ignores the timeout and returns the stored buffer at once, so a capture costs no plugin work.
  daw::Result<korvanel::project::AraCapturedArchive> store_archive(
      std::chrono::nanoseconds) override {
    return korvanel::project::AraCapturedArchive{kIdentity, bytes_};
  }
  std::shared_ptr<korvanel::ara::AraMusicalContextSink> musical_context_sink() override {
    return nullptr;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Accepts and discards every page event, so emitting costs nothing in the timing.
class NoPage final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view, std::string_view) override { return {}; }
};

// The registry after a configuration of the projection, with live runtimes on the first half
// of the bindings, each with a committed last-good archive.
struct ConfiguredProject {
  // Members are built in declaration order before the constructor body runs, so the projection and
  // registry exist when the body configures them.
  AraBridgeProjectProjection projection = bench_projection();
  NoPage page;
  korvanel::runtime::AudioEngineState audio{korvanel::runtime::AudioBackendFactory{}};
  korvanel::plugin_instances::PluginInstanceMap instances;
  korvanel::ara::AraBridgeRuntimeRegistry registry;
  korvanel::runtime::Engine engine;  // no thread: engine sends fail and are ignored

  // First configures the projection so the registry holds every binding. Then, for each of the
  // first 32, it plans, commits and confirms a runtime. It captures that runtime's archive and
  // commits that capture as last-good, passing back the capture's generation and sequence.
  ConfiguredProject() {
    korvanel::interface::ara_commands::configure_ara_bridge_project(projection, page, audio,
                                                                    instances, registry, engine);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        kLastGoodBytes / kLiveRuntimes, std::uint8_t{9});
    for (std::size_t i = 0; i < kLiveRuntimes; ++i) {
      const std::string id = "binding-" + std::to_string(i);
      const auto plan =
          registry.desired_plan(id, daw::runtime_id_from_str("effect-" + id)).value();
      auto commit = registry.commit_runtime(plan, std::make_shared<SharedArchiveBridge>(bytes),
                                            korvanel::ara::active_status(id), nullptr);
      registry.runtime_confirmed(commit->key);
      auto captured = registry.capture_archive(id, std::chrono::seconds(1));
      // std::get throws if the capture returned anything but a captured archive, which stops the
      // set-up.
      const auto& fresh = std::get<korvanel::project::AraCaptureCaptured>(captured);
      if (!registry.commit_archive(id, fresh.generation, fresh.sequence, fresh.archive)) {
        daw::fatal("benchmark set-up: the last-good archive was refused");
      }
    }
    // Checks the cache holds 32 × 1572864 = 50331648 bytes, so the benchmark always runs against
    // the full 48 MiB.
    if (registry.last_good_bytes() != kLastGoodBytes) daw::fatal("benchmark set-up: cache size");
  }
};

// Each iteration reconfigures an already configured project with the same projection. The check
// after the loop marks the run as failed if this changed the cached last-good bytes.
void BM_AraConfigure_korvanel(benchmark::State& state) {
  ConfiguredProject project;
  for (auto _ : state) {
    auto statuses = korvanel::interface::ara_commands::configure_ara_bridge_project(
        project.projection, project.page, project.audio, project.instances, project.registry,
        project.engine);
    benchmark::DoNotOptimize(statuses.data());
  }
  if (project.registry.last_good_bytes() != kLastGoodBytes) state.SkipWithError("cache changed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBindings));
}

// Runs only the indexing and validation of the same projection, the part every configuration must
// do, as a floor for the command above.
void BM_AraConfigure_validate(benchmark::State& state) {
  const AraBridgeProjectProjection projection = bench_projection();
  for (auto _ : state) {
    auto outcomes = korvanel::ara::index_and_validate(projection);
    benchmark::DoNotOptimize(outcomes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBindings));
}

}  // namespace

// The configuration benchmarks keep the library's default unit, nanoseconds; the archive
// benchmarks report milliseconds.
BENCHMARK(BM_AraConfigure_korvanel)->Name("BM_AraConfigure/korvanel");
BENCHMARK(BM_AraConfigure_validate)->Name("BM_AraConfigure/validate");
BENCHMARK(BM_ArchiveEncode_korvanel)->Name("BM_ArchiveEncode/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveEncode_openssl)->Name("BM_ArchiveEncode/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveVerify_korvanel)->Name("BM_ArchiveVerify/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveVerify_openssl)->Name("BM_ArchiveVerify/openssl")->Unit(benchmark::kMillisecond);
