/*
 * Finds a bundle's moduleinfo.json and turns its audio-effect classes into plugin info records.
 * The file is read as raw bytes and checked as UTF-8. It is then relaxed by dropping line comments
 * and trailing commas before the JSON reader parses it into ModuleInfo.
 */
#include "daw/plugin_vst3/module_info.h"

#include <cstdio>

#include "daw/core/json/io.h"
#include "daw/core/utf8.h"
#include "daw/plugin_vst3/vst3_abi.h"
#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {

namespace {

// Length of the Unicode white-space character at `i`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  const std::size_t n = utf8_sequence_length(p, end);
  // Returns 0 for an invalid sequence or a non-white-space character, which ends the caller's
  // scan.
  if (n == 0 || !is_unicode_white_space(utf8_decode(p, n))) return 0;
  return n;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[16384];
  std::size_t got = 0;
  // The file is read in fixed chunks until fread returns 0. ferror then tells a read error apart
  // from end of file.
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change; other bytes, including UTF-8 sequences, pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Text inside strings is copied as-is, "//" comments are dropped up to the newline, and a comma
// followed only by white space before } or ] is dropped. Example: "[1, 2,\n]" becomes "[1, 2\n]".
std::string relax_module_info_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      // An escape copies the backslash and the next character together, so an escaped quote does
      // not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t line_end = text.find('\n', i);
      // i lands on the newline itself, so the newline is kept in the output.
      i = line_end == std::string_view::npos ? text.size() : line_end;
    } else if (c == ',') {
      std::size_t after = i + 1;
      while (after < text.size()) {
        const std::size_t n = white_space_at(text, after);
        if (n == 0) break;
        after += n;
      }
      // Unicode white space is skipped to find the next real character; only } or ] makes the
      // comma trailing.
      const bool closes = after < text.size() && (text[after] == '}' || text[after] == ']');
      if (!closes) out.push_back(',');
      // The white space after the comma is copied whether or not the comma was kept.
      out.append(text.substr(i + 1, after - i - 1));
      i = after;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::optional<ModuleInfo> read_module_info(const std::filesystem::path& bundle) {
  // Two locations are tried in order. The first file that reads, is valid UTF-8, parses and lists
  // at least one class wins.
  const std::filesystem::path places[] = {
      bundle / "Contents" / "Resources" / "moduleinfo.json",
      bundle / "Contents" / "moduleinfo.json",
  };
  for (const std::filesystem::path& place : places) {
    const std::optional<std::string> text = read_file(place);
    if (!text || !is_valid_utf8(*text)) continue;
    auto info = json::read_text<ModuleInfo>(relax_module_info_text(*text));
    // A file with no classes counts as a miss, so the next location is still tried.
    if (!info || info->classes.empty()) continue;
    return std::move(info).value();
  }
  return std::nullopt;
}

std::vector<plugin::PluginInfo> module_info_to_plugin_infos(const ModuleInfo& info,
                                                            const std::filesystem::path& bundle) {
  std::vector<plugin::PluginInfo> plugins;
  const std::string path = path_display(bundle);
  for (const ModuleInfoClass& entry : info.classes) {
    // Only classes whose category contains the audio-effect class text become plugin records.
    if (entry.category.find(kVstAudioEffectClass) == std::string::npos) continue;
    plugin::PluginInfo plugin;
    // The class id is upper-cased in ASCII so it matches regardless of how the file spelled its
    // letters.
    plugin.identifier = plugin::Vst3PluginIdentifier{path, ascii_upper(entry.cid)};
    plugin.name = entry.name;
    // A class without a vendor takes the factory's vendor.
    plugin.vendor = entry.vendor.empty() ? info.factory_info.vendor : entry.vendor;
    plugin.version = entry.version;
    // Subcategories are joined with '|'; for example, {"Fx", "Delay"} becomes "Fx|Delay".
    for (std::size_t i = 0; i < entry.sub_categories.size(); ++i) {
      if (i != 0) plugin.category += '|';
      plugin.category += entry.sub_categories[i];
    }
    plugin.is_instrument = has_instrument_subcategory(plugin.category);
    plugins.push_back(std::move(plugin));
  }
  return plugins;
}

}  // namespace daw::vst3
