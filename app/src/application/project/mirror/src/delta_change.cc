/*
 * Instantiates the compiled JSON codec for a project delta change in this translation unit.
 */
#include "korvanel/mirror/delta_change.h"

#include "daw/core/json/compiled_codec_definition.h"

template struct daw::json::CompiledCodec<korvanel::mirror::ProjectDeltaChange>;
