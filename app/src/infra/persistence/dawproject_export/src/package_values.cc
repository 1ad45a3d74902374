/*
 * Builds the text forms written inside the package. Numbers go through the shared shortest-decimal
 * formatter, with non-finite values mapped to "0". Ids are a prefix and a number joined by a dash.
 * Entry names exist for audio and presets. An audio entry name joins a hash prefix to a cleaned
 * copy of the reference's last path component. The same content under the same file name therefore
 * always yields the same entry name.
 */
#include "korvanel/dawproject/package_values.h"

#include <cmath>

#include "daw/core/file_name_sanitizers.h"
#include "daw/core/number_text.h"
#include "daw/core/utf8.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::dawproject {

std::string format_dawproject_number(double value) {
  // NaN and both infinities become "0" before they reach the formatter.
  if (!std::isfinite(value)) return "0";
  return daw::number_text(value);
}

std::string dawproject_id(std::string_view prefix, std::uint64_t number) {
  std::string id(prefix);
  id += '-';
  id += std::to_string(number);
  return id;
}

std::string sanitize_dawproject_file_name(std::string_view reference_path) {
  const std::string_view name = project::audio_path_file_name(reference_path);
  // A path that ends in a separator, or is only a drive prefix, has no name. Cleaning can also
  // leave nothing; both cases fall back to "audio.bin".
  if (name.empty() || !daw::is_valid_utf8(name)) return "audio.bin";
  std::string cleaned = daw::sanitize_portable_name(name);
  return cleaned.empty() ? "audio.bin" : cleaned;
}

std::string dawproject_audio_entry_name(std::string_view sha256_hex,
                                        std::string_view reference_path) {
  std::string name = "audio/";
  // substr clamps its length, so a shorter hash is used whole. For example, a hash starting
  // "a1b2c3d4e5f60718" with reference "C:\takes\kick.wav" gives "audio/a1b2c3d4e5f60718-kick.wav".
  name += sha256_hex.substr(0, 16);
  name += '-';
  name += sanitize_dawproject_file_name(reference_path);
  return name;
}

std::string dawproject_preset_entry_name(std::string_view state_id) {
  std::string name = "plugins/";
  name += state_id;
  name += ".vstpreset";
  return name;
}

}  // namespace korvanel::dawproject
