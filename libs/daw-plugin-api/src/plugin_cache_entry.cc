/*
 * Writes one plug-in cache bundle entry as JSON into a writer the caller owns, or through a pretty
 * writer into a capped sink; a writer that has already failed is left as it is.
 */
#include "daw/plugin_api/plugin_cache_entry.h"

#include <string_view>

#include "daw/core/json/io.h"
#include "daw/core/utf8.h"

namespace daw::plugin {

Status write_bundle_entry(daw::json::Writer& writer, const PluginCacheBundleEntry& entry) {
  if (!writer.ok()) return writer.status();  // an earlier failure stands
  // The path is checked before anything is written, so a bad path leaves the output exactly as it
  // was.
  if (!is_valid_utf8(entry.path)) return fail(std::string(kInvalidUtf8PathError));
  daw::json::write(writer, entry);
  return writer.status();
}

Status write_bundle_entry_pretty(daw::json::CappedDocumentWriter& sink,
                                 const PluginCacheBundleEntry& entry) {
  daw::json::Writer writer(sink, daw::json::Layout::pretty);
  return write_bundle_entry(writer, entry);
}

}  // namespace daw::plugin
