#include "daw/core/runtime_id.h"

namespace daw {

std::uint64_t runtime_id_from_str(std::string_view text) noexcept {
  SipHasher13 hasher(0, 0);
  hasher.write(text);
  // The terminator keeps ids built from several texts in a row unambiguous.
  hasher.write_u8(0xFF);
  return runtime_id_from_hash(hasher.finish());
}

}  // namespace daw
