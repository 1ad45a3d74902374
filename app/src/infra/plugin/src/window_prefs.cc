/*
 * Parses the text of a plugin window preferences file into its version-one form, returning the
 * JSON reader's error when the text does not fit that form.
 */
#include "korvanel/infra/plugin/window_prefs.h"

#include "daw/core/json/io.h"

namespace korvanel::infra::plugin {

daw::Result<PrefsFileV1> read_plugin_window_prefs(std::string_view text) {
  return daw::json::read_text<PrefsFileV1>(text);
}

}  // namespace korvanel::infra::plugin
