/*
 * Builds the JSON text of single delta changes by concatenating strings, for test tables of
 * batches. Ids are always written inside quotes, while images, indices and field lists go in as
 * raw JSON text. opt turns an empty argument into null, and quoted turns an empty one into null or
 * else wraps the text in quotes. No input is escaped or checked, so each caller supplies text that
 * is already valid JSON.
 */
#include "delta_builders.h"

namespace korvanel::mirror::testing {

std::string given(std::string_view value) {
  // The present form of an optional field value, e.g. given("128") gives {"present": true,
  // "value": 128}; value must already be JSON.
  return R"({"present": true, "value": )" + std::string(value) + "}";
}

std::string field_change(std::string_view field, std::string_view before, std::string_view after) {
  // before and after go in unchanged, so callers pass given(...), kAbsent or kNull.
  return R"({"type": "projectFieldChanged", "field": ")" + std::string(field) + R"(", "before": )" +
         std::string(before) + R"(, "after": )" + std::string(after) + "}";
}

std::string opt(std::string_view json) {
  // An empty argument becomes the JSON literal null, which is how every optional image and index
  // here stands for "none".
  return json.empty() ? "null" : std::string(json);
}

std::string track_change(std::string_view id, std::string_view before, std::string_view after,
                         std::string_view before_index, std::string_view after_index,
                         std::string_view changed_fields) {
  // Writes every key, the optional ones as null when empty, so the output always has the full
  // object shape.
  return R"({"type": "trackChanged", "trackId": ")" + std::string(id) + R"(", "before": )" +
         opt(before) + R"(, "after": )" + opt(after) + R"(, "beforeIndex": )" + opt(before_index) +
         R"(, "afterIndex": )" + opt(after_index) + R"(, "changedFields": )" +
         std::string(changed_fields) + "}";
}

std::string arrangement_change(std::string_view id, std::string_view before,
                               std::string_view after) {
  // changedFields is always the empty list here.
  return R"({"type": "arrangementChanged", "arrangementId": ")" + std::string(id) +
         R"(", "before": )" + opt(before) + R"(, "after": )" + opt(after) +
         R"(, "changedFields": []})";
}

std::string meta_change(std::string_view id, std::string_view fields, std::string_view before,
                        std::string_view after) {
  // fields, before and after go in as given, with no null substitution, so each one must be JSON
  // text.
  return R"({"type": "arrangementMetaChanged", "arrangementId": ")" + std::string(id) +
         R"(", "changedFields": )" + std::string(fields) + R"(, "before": )" + std::string(before) +
         R"(, "after": )" + std::string(after) + "}";
}

std::string note_delta(std::string_view id, std::string_view before, std::string_view after,
                       std::string_view after_index) {
  // beforeIndex is always null; only the after side carries an index.
  return R"({"noteId": ")" + std::string(id) + R"(", "beforeIndex": null, "afterIndex": )" +
         opt(after_index) + R"(, "before": )" + opt(before) + R"(, "after": )" + opt(after) + "}";
}

std::string notes_change(std::string_view arrangement, std::string_view track,
                         std::string_view clip, std::string_view deltas) {
  return R"({"type": "midiClipNotesChanged", "arrangementId": ")" + std::string(arrangement) +
         R"(", "trackId": ")" + std::string(track) + R"(", "clipId": ")" + std::string(clip) +
         R"(", "noteChanges": )" + std::string(deltas) + "}";
}

std::string quoted(std::string_view text) {
  // An empty text stands for no id and gives null; any other text is wrapped in quotes without
  // escaping.
  return text.empty() ? "null" : "\"" + std::string(text) + "\"";
}

std::string clip_change(std::string_view arrangement, std::string_view kind, std::string_view clip,
                        std::string_view before_track, std::string_view after_track,
                        std::string_view before, std::string_view after,
                        std::string_view after_index, std::string_view changed_fields) {
  // Track ids go through quoted, so an empty track id gives null rather than an empty string;
  // beforeIndex is always null.
  return R"({"type": "arrangementClipChanged", "arrangementId": ")" + std::string(arrangement) +
         R"(", "clipId": ")" + std::string(clip) + R"(", "beforeTrackId": )" +
         quoted(before_track) + R"(, "afterTrackId": )" + quoted(after_track) +
         R"(, "beforeIndex": null, "afterIndex": )" + opt(after_index) + R"(, "changedFields": )" +
         std::string(changed_fields) + R"(, "clipKind": ")" + std::string(kind) +
         R"(", "before": )" + opt(before) + R"(, "after": )" + opt(after) + "}";
}

std::string list(std::initializer_list<std::string> changes) {
  // The output starts as "[", so a size above 1 means something has been written and a separator
  // is needed: list({"a", "b"}) gives "[a, b]", and an empty list gives "[]".
  std::string out = "[";
  for (const std::string& change : changes) {
    if (out.size() > 1) out += ", ";
    out += change;
  }
  return out + "]";
}

}  // namespace korvanel::mirror::testing
