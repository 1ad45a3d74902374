#include "korvanel/persistence/project_checksum.h"

#include "daw/core/fatal.h"
#include "daw/core/json/codec.h"
#include "daw/core/json/writer.h"
#include "daw/core/sha256.h"

namespace korvanel::persistence {
namespace {

// The compact text goes into the digest in pieces of this size, never held whole.
constexpr std::size_t kDigestPieceBytes = 256 * 1024;

class DigestSink final : public daw::json::ByteSink {
 public:
  daw::Status write(std::string_view bytes) override {
    digest_.update(bytes);
    return {};
  }
  daw::Sha256Digest finish() { return digest_.finish(); }

 private:
  daw::Sha256Stream digest_;
};

}  // namespace

std::string project_checksum(const project::Project& project) {
  DigestSink sink;
  daw::json::Writer writer(sink, daw::json::Layout::compact, kDigestPieceBytes);
  daw::json::Codec<project::Project>::write(writer, project);
  writer.finish();
  if (!writer.ok()) daw::fatal("Project serialization must remain valid");
  return daw::lower_hex(sink.finish());
}

}  // namespace korvanel::persistence
