/*
 * Decides the warp mode a clip really plays with. The requested mode falls back to off when there
 * is no warp, when follow lacks a finite positive source tempo, or when markers has fewer than two
 * markers.
 */
#include "korvanel/project/audio_clip_warp.h"

#include <cmath>

namespace korvanel::project {

WarpMode effective_warp_mode(const std::optional<AudioClipWarp>& warp) {
  if (!warp) return WarpMode::off;
  switch (warp->mode) {
    case WarpMode::off:
      return WarpMode::off;
    case WarpMode::follow: {
      const bool usable_tempo =
          warp->source_bpm && std::isfinite(*warp->source_bpm) && *warp->source_bpm > 0.0;
      return usable_tempo ? WarpMode::follow : WarpMode::off;
    }
    case WarpMode::markers:
      // One marker pins nothing to stretch between.
      return warp->markers && warp->markers->size() >= 2 ? WarpMode::markers : WarpMode::off;
  }
  return WarpMode::off;
}

}  // namespace korvanel::project
