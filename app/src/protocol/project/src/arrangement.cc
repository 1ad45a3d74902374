/*
 * Looks up and edits clips within arrangements, and settles each MIDI clip's render contract
 * version after loading. Lookups return pointers or spans into the arrangement passed in, or
 * nullptr or an empty span when nothing matches. Clips sit in SharedRecord entries; reads go
 * through the shared values, and mutate() is called only once a change is certain, as in
 * edit_midi_clip and assign_legacy_versions. settle_render_contract_versions either fills in
 * version 1 for older formats or rejects unsupported versions for newer ones.
 */
#include "korvanel/project/arrangement.h"

#include <algorithm>
#include <string>

#include "daw/core/json/compiled_codec_definition.h"
#include "korvanel/project/render_contract_version.h"

namespace korvanel::project {

namespace {

// A clip without rendered content needs no version, so it stays unversioned even in old formats.
bool lacks_render_contract_version(const MidiClip& clip) {
  return !clip.render_contract_version && has_render_fields(clip);
}

// Gives every clip of the entry that lacks a version but holds rendered content version 1.
void assign_legacy_versions(SharedRecord<ArrangementClipsForTrack>& entry) {
  const auto& clips = entry->midi_clips;
  // Checks first so that an entry with nothing to version is never mutated.
  if (std::none_of(clips.begin(), clips.end(), [](const SharedRecord<MidiClip>& clip) {
        return lacks_render_contract_version(*clip);
      })) {
    return;
  }
  for (SharedRecord<MidiClip>& clip : entry.mutate().midi_clips) {
    if (lacks_render_contract_version(*clip)) clip.mutate().render_contract_version = 1;
  }
}

}  // namespace

// Returns the first arrangement with the id, as a pointer into arrangements.
const Arrangement* find_active_arrangement(std::span<const Arrangement> arrangements,
                                           std::string_view active_id) {
  const auto found =
      std::find_if(arrangements.begin(), arrangements.end(),
                   [&](const Arrangement& arrangement) { return arrangement.id == active_id; });
  return found == arrangements.end() ? nullptr : &*found;
}

const ArrangementClipsForTrack* find_track_clips(const Arrangement& arrangement,
                                                 std::string_view track_id) {
  for (const SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
    // Only the first entry for a track is returned, whereas track_midi_cc_automation_clips scans
    // every entry with the id.
    if (entry->track_id == track_id) return &entry.get();
  }
  return nullptr;
}

std::span<const SharedRecord<MidiClip>> track_midi_clips(const Arrangement& arrangement,
                                                         std::string_view track_id) {
  const ArrangementClipsForTrack* entry = find_track_clips(arrangement, track_id);
  if (entry == nullptr) return {};
  return entry->midi_clips;
}

std::vector<const AutomationClip*> track_midi_cc_automation_clips(const Arrangement& arrangement,
                                                                  std::string_view track_id) {
  std::vector<const AutomationClip*> clips;
  for (const SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
    if (entry->track_id != track_id) continue;
    for (const AutomationClip& clip : entry->automation_clips) {
      // Clips with no points are left out.
      if (clip.target.kind == automation_kind::kMidiCc && !clip.points.empty()) {
        clips.push_back(&clip);
      }
    }
  }
  return clips;
}

const AutomationClip* find_automation_clip(const Arrangement& arrangement,
                                           std::string_view clip_id) {
  // Clip ids are searched across all tracks, and the first match wins.
  for (const SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
    for (const AutomationClip& clip : entry->automation_clips) {
      if (clip.id == clip_id) return &clip;
    }
  }
  return nullptr;
}

MidiClip* edit_midi_clip(Arrangement& arrangement, std::string_view track_id,
                         std::string_view clip_id) {
  // Found through the shared values first, so that a miss copies nothing.
  for (SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
    if (entry->track_id != track_id) continue;
    const auto& clips = entry->midi_clips;
    const auto found =
        std::find_if(clips.begin(), clips.end(),
                     [&](const SharedRecord<MidiClip>& clip) { return clip->id == clip_id; });
    // A later entry for the same track is still searched when this one lacks the clip.
    if (found == clips.end()) continue;
    const auto index = static_cast<std::size_t>(found - clips.begin());
    // Only a hit mutates the entry and then the clip, in that order, through the index found while
    // reading.
    return &entry.mutate().midi_clips[index].mutate();
  }
  return nullptr;
}

daw::Status settle_render_contract_versions(std::vector<Arrangement>& arrangements,
                                            std::uint32_t format_version) {
  // Older formats get version 1 on every rendered clip lacking one, and this branch cannot fail.
  if (format_version < kRenderContractCheckedFromFormat) {
    for (Arrangement& arrangement : arrangements) {
      for (SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
        assign_legacy_versions(entry);
      }
    }
    return {};
  }
  for (const Arrangement& arrangement : arrangements) {
    for (const SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
      for (const SharedRecord<MidiClip>& clip : entry->midi_clips) {
        const auto& version = clip->render_contract_version;
        // In newer formats a missing version is allowed; only a present, unsupported one fails,
        // stopping at the first such clip.
        if (version && !is_supported_render_contract_version(*version)) {
          return daw::fail("MIDI clip " + clip->id + " has unsupported renderContractVersion " +
                           std::to_string(*version));
        }
      }
    }
  }
  return {};
}

}  // namespace korvanel::project

// Instantiates the compiled Arrangement codec in this unit from the definitions in
// compiled_codec_definition.h.
template struct daw::json::CompiledCodec<korvanel::project::Arrangement>;
