#pragma once

// Reading and writing whole values of declared types.
//
//   read_buffered<T>(value)  a value of a buffered document (project file, page records)
//   read_parsed<T>(value)    a value parsed with sorted keys (command arguments)
//   read_text<T>(text)       JSON text; errors end in " at line L column C"
//   to_compact(value), to_pretty(value), write_pretty(sink, value)

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"

namespace daw::json {

template <typename T>
Result<T> read_value(const Value& value, ReadMode mode) {
  ReadContext context(mode);
  T out{};
  if (!Codec<T>::read(value, out, context)) return fail(std::move(context.error));
  return out;
}

template <typename T>
Result<T> read_buffered(const Value& value) {
  return read_value<T>(value, ReadMode::buffered);
}

template <typename T>
Result<T> read_parsed(const Value& value) {
  return read_value<T>(value, ReadMode::parsed);
}

template <typename T>
Result<T> read_text(std::string_view text) {
  auto document = Document::parse(text);
  if (!document) return fail(std::move(document).error());
  ReadContext context(ReadMode::text);
  T out{};
  if (!Codec<T>::read(document->root(), out, context)) {
    return fail(with_text_position(std::move(context.error), text, context.error_position));
  }
  return out;
}

// One value in a batch (Writer::Batch): over a plain string its tokens go straight into it.
template <typename T>
void write(Writer& writer, const T& value) {
  Writer::Batch batch(writer);
  Codec<T>::write(writer, value);
}

template <typename T>
std::string to_compact(const T& value) {
  std::string out;
  out.reserve(128);
  Writer writer(out, Layout::compact);
  write(writer, value);
  return out;
}

template <typename T>
std::string to_pretty(const T& value) {
  std::string out;
  Writer writer(out, Layout::pretty);
  write(writer, value);
  return out;
}

// The pretty layout into a capped sink; the first refused piece is the error.
template <typename T>
Status write_pretty(CappedDocumentWriter& sink, const T& value) {
  Writer writer(sink, Layout::pretty);
  Codec<T>::write(writer, value);
  return writer.status();
}

}  // namespace daw::json
