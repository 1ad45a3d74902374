/*
 * Declares the page's bridge media command. The body hands the project path, the binding ID and
 * the optional sample rate to media preparation. The dispatch entry binds those three JSON keys by
 * name.
 */
#pragma once

// The page's bridge media command:
//   ara_prepare_bridge_media {projectPath, bindingId, sampleRate?}  sync -> AraBridgeMediaReply
// rejected with {"code", "message"}.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "korvanel/ara/bridge_media.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::ara_commands {

// A failure comes back as a JSON document built from the preparation's error record, not as plain
// rejection text.
daw::Expected<ara::AraBridgeMediaReply, daw::json::Document> ara_prepare_bridge_media_body(
    std::string project_path, std::string binding_id, std::optional<std::uint32_t> sample_rate);

// sampleRate is bound with optional_arg, so the page may leave it out.
inline constexpr auto kAraPrepareBridgeMedia = interface::dispatch::sync_command(
    "ara_prepare_bridge_media", &ara_prepare_bridge_media_body,
    interface::dispatch::arg<std::string>("projectPath"),
    interface::dispatch::arg<std::string>("bindingId"),
    interface::dispatch::optional_arg<std::uint32_t>("sampleRate"));

}  // namespace korvanel::interface::ara_commands
