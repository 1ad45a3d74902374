/*
 * Reads an engine configuration record from an already parsed JSON value and passes on any read
 * error.
 */
#include "korvanel/protocol/engine_config_records.h"

#include "daw/core/json/io.h"

namespace korvanel::protocol {

daw::Result<EngineConfigInput> deserialize_engine_config_input(const daw::json::Value& value) {
  return daw::json::read_parsed<EngineConfigInput>(value);
}

}  // namespace korvanel::protocol
