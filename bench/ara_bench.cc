// ARA document archives of the largest allowed size (64 MiB): building the record (SHA-256,
// strict Base64, compact JSON) and verifying it, against hand-written loops over OpenSSL's
// one-shot digest and Base64 block codec on the same bytes, which bound what is reachable.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/sha256.h"
#include "korvanel/project/ara_document_archive.h"

namespace {

using korvanel::project::AraArchiveIdentity;
using korvanel::project::kMaxAraArchiveBytes;

const AraArchiveIdentity kIdentity{"com.example.ara", "doc-archive-1", "Melody Editor",
                                   "Example", "https://example.com", "1.0"};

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

std::string hex(const unsigned char* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[static_cast<std::size_t>(2 * i)] = kDigits[digest[i] >> 4];
    out[static_cast<std::size_t>(2 * i + 1)] = kDigits[digest[i] & 15];
  }
  return out;
}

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
    std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                        bytes.data(), static_cast<int>(bytes.size()));
    base64.resize(static_cast<std::size_t>(written));
    std::string json;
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
    std::vector<std::uint8_t> bytes(3 * (record.data_base64.size() / 4));
    const int decoded = EVP_DecodeBlock(
        bytes.data(), reinterpret_cast<const unsigned char*>(record.data_base64.data()),
        static_cast<int>(record.data_base64.size()));
    if (decoded < 0) state.SkipWithError("decode failed");
    bytes.resize(record.byte_length);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    if (hex(digest) != record.sha256) state.SkipWithError("digest mismatch");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.byte_length));
}

}  // namespace

BENCHMARK(BM_ArchiveEncode_korvanel)->Name("BM_ArchiveEncode/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveEncode_openssl)->Name("BM_ArchiveEncode/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveVerify_korvanel)->Name("BM_ArchiveVerify/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveVerify_openssl)->Name("BM_ArchiveVerify/openssl")->Unit(benchmark::kMillisecond);
