/*
 * Wraps a PageAssetTable whose entries hold keys, Brotli-compressed payloads and decompressed
 * sizes. The constructor checks once that the keys are strictly ascending, which lets find
 * binary-search them. get decompresses a found entry into a buffer of exactly its recorded size
 * and stops the program if the data does not decode to that size. compressed_bytes sums the
 * payload sizes. Equality compares every entry field by field, plus the bundle_missing flag.
 */
#include "korvanel/bootstrap/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "daw/core/fatal.h"

namespace korvanel::bootstrap {

EmbeddedAssetSet::EmbeddedAssetSet(const PageAssetTable& table) : table_(table) {
  const auto entries = table_.entries;
  // Requiring each key to be strictly less than the next one rejects both misordered and repeated
  // keys; the lower_bound in find gives wrong answers without this.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].key < entries[i].key)) {
      daw::fatal("embedded page assets: keys not sorted or repeated at " +
                 std::string(entries[i].key));
    }
  }
}

const EmbeddedAsset* EmbeddedAssetSet::find(std::string_view key) const {
  const auto entries = table_.entries;
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const EmbeddedAsset& entry, std::string_view wanted) { return entry.key < wanted; });
  // lower_bound lands on the first key not less than the wanted one, so a different key there
  // means the key is absent.
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetSet::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // `decoded` carries the buffer capacity in and the written count out, so output that is too long
  // fails the call and output that is too short fails the size check below.
  std::string bytes(entry->size, '\0');
  std::size_t decoded = bytes.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->compressed.size(), reinterpret_cast<const std::uint8_t*>(entry->compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
    daw::fatal("embedded page assets: entry does not decompress: " + std::string(key));
  }
  return bytes;
}

std::size_t EmbeddedAssetSet::compressed_bytes() const {
  std::size_t total = 0;
  for (const EmbeddedAsset& entry : table_.entries)
    total += entry.compressed.size();
  return total;
}

bool EmbeddedAssetSet::operator==(const EmbeddedAssetSet& other) const {
  // The four-iterator std::equal also returns false when the tables have different numbers of
  // entries.
  return std::equal(table_.entries.begin(), table_.entries.end(), other.table_.entries.begin(),
                    other.table_.entries.end(),
                    [](const EmbeddedAsset& a, const EmbeddedAsset& b) {
                      return a.key == b.key && a.compressed == b.compressed && a.size == b.size;
                    }) &&
         table_.bundle_missing == other.table_.bundle_missing;
}

}  // namespace korvanel::bootstrap
