/*
 * Routes reading and writing a project delta batch as JSON through the generic record codec, so a
 * batch is encoded field by field like any other record.
 */
#include "korvanel/mirror/delta_batch.h"

namespace daw::json {

bool Codec<korvanel::mirror::ProjectDeltaBatch>::read(const Value& value,
                                                      korvanel::mirror::ProjectDeltaBatch& out,
                                                      ReadContext& context) {
  return RecordCodec<korvanel::mirror::ProjectDeltaBatch>::read(value, out, context);
}

void Codec<korvanel::mirror::ProjectDeltaBatch>::write(
    Writer& writer, const korvanel::mirror::ProjectDeltaBatch& value) {
  RecordCodec<korvanel::mirror::ProjectDeltaBatch>::write(writer, value);
}

}  // namespace daw::json
