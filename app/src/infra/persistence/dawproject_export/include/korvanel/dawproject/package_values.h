#pragma once

// The value forms of a DAWproject package as we write it: numbers, ids and the names of the
// audio entries.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::dawproject {

// The shortest decimal that reads back to the same double, positional (never an exponent),
// "-0" for negative zero, no decimal point when whole; "0" for NaN and infinities. 32-bit
// values are widened by the caller first, so 99.9f is written 99.9000015258789.
std::string format_dawproject_number(double value);

// "{prefix}-{number}", e.g. "track-1".
std::string dawproject_id(std::string_view prefix, std::uint64_t number);

// The last component of an audio reference path written on any system ("/" and "\\" separate,
// a drive prefix is no name), cleaned to ASCII letters, digits, ".", "-" and "_" with one "_"
// per other character; "audio.bin" when there is no component, it is not UTF-8 or nothing
// remains.
std::string sanitize_dawproject_file_name(std::string_view reference_path);

// "audio/" + the first 16 digits of the content's SHA-256 (lower-case hex) + "-" + the cleaned
// file name of the reference path.
std::string dawproject_audio_entry_name(std::string_view sha256_hex,
                                        std::string_view reference_path);

// "plugins/{state id}.vstpreset".
std::string dawproject_preset_entry_name(std::string_view state_id);

}  // namespace korvanel::dawproject
