#pragma once

// Readers of the tag values the plug-in records and their neighbours use: each reads one JSON
// string from `text` at `position` (whitespace before it is skipped) and yields the index of
// the name it equals, whole and byte for byte, in the order given below. On success
// `position` is moved past the string; on failure it is left alone and the error text ends
// with " at line L column C" within `text`.
//
// Failures: "EOF while parsing a value" at the end of the input; "invalid type: <found>,
// expected variant identifier" for a value that is not a string; "unknown variant `<s>`,
// expected ..." for a string that names nothing; the JSON reader's own text for a malformed
// value.

#include <cstddef>
#include <string_view>

#include "daw/core/expected.h"

namespace daw::plugin {

// "format" of a plug-in identifier: "vst3".
Result<std::size_t> deserialize_plugin_format(std::string_view text, std::size_t& position);

// "status" of a discovery reply: "success", "failure".
Result<std::size_t> deserialize_discovery_status(std::string_view text, std::size_t& position);

// "status" of a probe outcome: "success", "error".
Result<std::size_t> deserialize_probe_status(std::string_view text, std::size_t& position);

// "status" of a tempo analysis: "ok", "tooShort".
Result<std::size_t> deserialize_tempo_analysis_status(std::string_view text, std::size_t& position);

}  // namespace daw::plugin
