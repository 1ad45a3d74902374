#pragma once

// The JSON form of tempo, time-signature and chord points. The types are the musical-time
// core's own (tempo_map.h, time_signature_map.h, chord.h); their declarations live here, in
// the core's namespace so that the readers find them, and the project model names them as
// its own.
//
// The reader takes any value its JSON type allows: a tempo of 0, a non-finite position, a
// zero time-signature term, a root above 11, points in any order with repeated or empty ids.
// The maps and the load normalization decide what such values mean.

#include <cstddef>

#include "daw/core/chord.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"

namespace daw {

// Named in stored documents; buffered documents may also give the index.
constexpr auto json_enum(TempoCurve*) {
  return json::enumeration<TempoCurve>({"step", "linear"}).with_index();
}

// The names are those of the chord table, in its order.
constexpr auto json_enum(ChordQuality*) {
  json::EnumDeclaration<ChordQuality, kChordQualityCount> declaration{};
  for (std::size_t i = 0; i < kChordQualityCount; ++i) {
    declaration.names[i] = kChordQualities[i].name;
  }
  return declaration.with_index();
}

// The id may be left out of an object but not skipped in the array form, where it comes
// first: [id, beat, bpm] or [id, beat, bpm, curve]. Written without an empty id and without
// a step curve.
constexpr auto json_record(TempoPoint*) {
  using json::field;
  return json::record<TempoPoint>(
      "TempoPoint", field("id", &TempoPoint::id).or_default().skip_if_empty(),
      field("beat", &TempoPoint::beat), field("bpm", &TempoPoint::bpm),
      field("curve", &TempoPoint::curve).or_default().skip_if_default());
}

constexpr auto json_record(TimeSignaturePoint*) {
  using json::field;
  using P = TimeSignaturePoint;
  return json::record<P>("TimeSignaturePoint", field("id", &P::id).or_default().skip_if_empty(),
                         field("bar", &P::bar), field("numerator", &P::numerator),
                         field("denominator", &P::denominator));
}

constexpr auto json_record(TimeSignature*) {
  using json::field;
  return json::record<TimeSignature>("TimeSignature", field("numerator", &TimeSignature::numerator),
                                     field("denominator", &TimeSignature::denominator));
}

// A chord without a slash bass has no "bass" key; null reads as none.
constexpr auto json_record(Chord*) {
  using json::field;
  return json::record<Chord>("Chord", field("root", &Chord::root),
                             field("quality", &Chord::quality),
                             field("bass", &Chord::bass).or_default().skip_if_none());
}

// Every key is required and always written, an empty id included.
constexpr auto json_record(ChordEvent*) {
  using json::field;
  return json::record<ChordEvent>("ChordEvent", field("id", &ChordEvent::id),
                                  field("startBeat", &ChordEvent::start_beat),
                                  field("chord", &ChordEvent::chord));
}

}  // namespace daw

namespace korvanel::project {

using daw::Chord;
using daw::ChordEvent;
using daw::ChordQuality;
using daw::TempoCurve;
using daw::TempoPoint;
using daw::TimeSignature;
using daw::TimeSignaturePoint;

}  // namespace korvanel::project
