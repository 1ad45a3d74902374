/*
 * Parses mapping scopes from text and reads and writes a MIDI channel selector in JSON, either the
 * string "all" or a channel number up to 255.
 */
#include "korvanel/project/midi_mapping_definition.h"

namespace korvanel::project {

MappingScope mapping_scope_from_text(std::string_view text) {
  // Any text but "global", empty included, gives the project scope.
  return text == "global" ? MappingScope::global : MappingScope::project;
}

}  // namespace korvanel::project

namespace daw::json {

bool Codec<korvanel::project::MidiChannelSelector>::read(
    const Value& value, korvanel::project::MidiChannelSelector& out, ReadContext& context) {
  switch (value.kind()) {
    case Kind::string:
      if (value.as_string() != "all") return context.fail(value, R"(expected "all")");
      out = korvanel::project::MidiChannelSelector::all();
      return true;
    case Kind::unsigned_integer:
      // Numbers above 255 fail instead of being wrapped by the cast, e.g. 256 is rejected.
      if (value.as_unsigned() > 255) return context.fail(value, "channel out of u8 range");
      out = korvanel::project::MidiChannelSelector::only(
          static_cast<std::uint8_t>(value.as_unsigned()));
      return true;
    case Kind::negative_integer:
      return context.fail(value, "channel out of u8 range");
    default:
      return context.fail(value,
                          invalid_type(value, R"(a channel number (u8) or the string "all")"));
  }
}

void Codec<korvanel::project::MidiChannelSelector>::write(
    Writer& writer, const korvanel::project::MidiChannelSelector& value) {
  // Writing mirrors reading: a set channel becomes a number, otherwise "all", so the value
  // survives a round trip.
  if (value.channel) {
    writer.unsigned_value(*value.channel);
  } else {
    writer.string_value("all");
  }
}

}  // namespace daw::json
