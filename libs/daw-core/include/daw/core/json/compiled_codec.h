#pragma once

// A codec compiled in one translation unit instead of in every unit that reads or writes the
// type. For the large records and tagged variants of the project document, whose readers and
// writers pull in the whole tree of records below them; every unit that used them inline spent
// seconds of compile time on the same code.
//
//   header:   template <> struct Codec<Track> : CompiledCodec<Track> {};
//   one .cc:  #include "daw/core/json/compiled_codec_definition.h"
//             template struct daw::json::CompiledCodec<Track>;
//
// It reads and writes exactly as the record's or variant's own declaration says.

#include "daw/core/json/codec.h"

namespace daw::json {

template <typename T>
struct CompiledCodec {
  static bool read(const Value& value, T& out, ReadContext& context);
  static void write(Writer& writer, const T& value);
  // The members alone, for an outer object that holds them (a tagged variant's alternative).
  static void write_members(Writer& writer, const T& value);
};

}  // namespace daw::json
