#include "korvanel/protocol/midi_file_records.h"

#include "daw/core/json/io.h"
#include "daw/core/json/read_error.h"

namespace korvanel::protocol {

daw::Result<ExportProjectMidiOptions> deserialize_export_midi_options(
    const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<ExportProjectMidiOptions>("export_project_midi",
                                                                    "options", arguments);
}

}  // namespace korvanel::protocol

namespace daw::json {

using korvanel::protocol::MidiExportRegion;

bool Codec<MidiExportRegion>::read(const Value& value, MidiExportRegion& out,
                                   ReadContext& context) {
  // Read as a tuple is: element by element, a short array failing where it ends, and the
  // surplus test only after both bounds were read.
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!value.is_array()) return context.fail(value, invalid_type(value, kExpected));
  const auto items = value.items();
  double bounds[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= items.size()) return context.fail(value, invalid_length(i, kExpected));
    if (!Codec<double>::read(items[i], bounds[i], context)) return false;
  }
  if (items.size() > 2) return fail_surplus_elements(value, 2, context);
  out = MidiExportRegion{bounds[0], bounds[1]};
  return true;
}

void Codec<MidiExportRegion>::write(Writer& writer, const MidiExportRegion& value) {
  writer.begin_array();
  writer.f64_value(value.start_beat);
  writer.f64_value(value.end_beat);
  writer.end_array();
}

}  // namespace daw::json
