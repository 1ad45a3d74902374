#pragma once

// Bodies of the three commands that tell the page where the audio folders are: the
// application audio folder (takes under "recordings", reversed clips under "bounces"), the
// factory audio folder shipped with the application, and a project's audio folder. Each
// answers the folder as text, anything that is not UTF-8 replaced by U+FFFD.

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/audio/media/app_folders.h"

namespace korvanel::audio::media {

// The data folder's "audio", created with its missing parents first.
daw::Result<std::string> app_audio_dir(const AppBaseFolders& resolver);

// The resource folder's "resources/audio"; nothing is created.
daw::Result<std::string> factory_audio_dir(const AppBaseFolders& resolver);

// "audio" beside the project file (a bare file name gives "audio"); "project path has no
// parent" for an empty text or a root. Nothing is created.
daw::Result<std::string> project_audio_dir(std::string_view project_path);

}  // namespace korvanel::audio::media
