#pragma once

// Texts that come out of VST3 records and results: fixed-size character arrays, UTF-16
// strings, class ids, sub-category lists, result codes and paths in messages.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "daw/plugin_vst3/vst3_abi.h"

namespace daw::vst3 {

// The bytes up to the first NUL (all of them when there is none) as UTF-8, each ill-formed
// sequence replaced by U+FFFD.
std::string fixed_text_to_string(const char* chars, std::size_t size);
template <std::size_t N>
std::string fixed_text_to_string(const char (&chars)[N]) {
  return fixed_text_to_string(chars, N);
}

// UTF-16 code units up to the first NUL or `max_units`, as UTF-8; unpaired surrogates become
// U+FFFD.
std::string utf16_to_string(const char16* text, std::size_t max_units);
template <std::size_t N>
std::string utf16_to_string(const char16 (&text)[N]) {
  return utf16_to_string(text, N);
}

// The 16 bytes of a class id as 32 upper-case hexadecimal digits, in the order given.
std::string class_id_hex(const int8* cid);

// True when a "|"-separated piece equals "instrument" ignoring ASCII letter case. Pieces are
// not trimmed.
bool has_instrument_subcategory(std::string_view sub_categories);

// "(tresult=N)" with N in signed decimal.
std::string tresult_text(tresult result);

// A path as it appears in messages: its bytes as UTF-8, ill-formed parts replaced.
std::string path_display(const std::filesystem::path& path);

}  // namespace daw::vst3
