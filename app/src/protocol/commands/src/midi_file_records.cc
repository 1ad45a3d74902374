/*
 * Reads the MIDI export options from a parsed JSON value. MidiExportRegion gets its own codec, so
 * a region travels as a two-element array of start and end beats instead of an object.
 */
#include "korvanel/protocol/midi_file_records.h"

#include "daw/core/json/io.h"
#include "daw/core/json/read_error.h"

namespace korvanel::protocol {

daw::Result<ExportProjectMidiOptions> deserialize_export_midi_options(
    const daw::json::Value& value) {
  return daw::json::read_parsed<ExportProjectMidiOptions>(value);
}

}  // namespace korvanel::protocol

namespace daw::json {

using korvanel::protocol::MidiExportRegion;

// Only an array of exactly two entries is accepted. For example, [0, 16] reads as start 0 and end
// 16, while [0] fails with an invalid length. Each entry must read as a double, and the first bad
// entry stops the read. The two values are taken in the order given.
bool Codec<MidiExportRegion>::read(const Value& value, MidiExportRegion& out,
                                   ReadContext& context) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!value.is_array()) return context.fail(value, invalid_type(value, kExpected));
  if (value.size() != 2) return context.fail(value, invalid_length(value.size(), kExpected));
  // The values go into a scratch array and are copied into `out` only after both have read, so a
  // failed read leaves `out` untouched.
  double bounds[2] = {0.0, 0.0};
  std::size_t index = 0;
  for (const Value& item : value.items()) {
    if (!Codec<double>::read(item, bounds[index++], context)) return false;
  }
  out = MidiExportRegion{bounds[0], bounds[1]};
  return true;
}

// Writes the same two-element array that read accepts, start first.
void Codec<MidiExportRegion>::write(Writer& writer, const MidiExportRegion& value) {
  writer.begin_array();
  writer.f64_value(value.start_beat);
  writer.f64_value(value.end_beat);
  writer.end_array();
}

}  // namespace daw::json
