#pragma once

// Small routines on plug-in class-id texts shared by the VST3 class-id parser and the plug-in
// relocation's cache update.

#include <span>
#include <string>
#include <string_view>

#include "daw/plugin_api/plugin_info.h"

namespace korvanel::persistence {

// The text without "-", "{" and "}"; every other byte, non-ASCII included, is kept in order.
// "{0123-ABCD}" gives "0123ABCD".
std::string strip_guid_punctuation(std::string_view text);

// True when no class of a cached bundle entry (its `plugins`) has a class id whose ASCII
// lower-case form equals `class_id` byte for byte. The given id is compared as it stands, so
// callers pass it in lower case; an empty id matches only a class with an empty id.
bool bundle_entry_lacks_class_id(std::span<const daw::plugin::PluginInfo> classes,
                                 std::string_view class_id);

}  // namespace korvanel::persistence
