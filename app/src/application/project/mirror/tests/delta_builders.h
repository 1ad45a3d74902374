/*
 * Declares the test builders for the JSON of single delta changes, plus three forms of an optional
 * field value: kAbsent, kNull and given(value). Optional arguments default to empty strings, which
 * the builders write as null, and changed-field lists default to "[]". The JSON returned is meant
 * to be embedded in a batch's change list, often through list.
 */
#pragma once

// The JSON of single changes, for tables of batches.

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvanel::mirror::testing {

std::string given(std::string_view value);
// kAbsent has present false and no value, while kNull is present with a null value, so the two
// stay distinct when read.
inline const std::string kAbsent = R"({"present": false})";
inline const std::string kNull = R"({"present": true, "value": null})";

std::string field_change(std::string_view field, std::string_view before, std::string_view after);

// `json`, or null when it is empty.
std::string opt(std::string_view json);

// Left at their defaults, both indices are written as null and changedFields as an empty list.
std::string track_change(std::string_view id, std::string_view before, std::string_view after,
                         std::string_view before_index = "", std::string_view after_index = "",
                         std::string_view changed_fields = "[]");

std::string arrangement_change(std::string_view id, std::string_view before,
                               std::string_view after);

std::string meta_change(std::string_view id, std::string_view fields, std::string_view before,
                        std::string_view after);

std::string note_delta(std::string_view id, std::string_view before, std::string_view after,
                       std::string_view after_index = "");

std::string notes_change(std::string_view arrangement, std::string_view track,
                         std::string_view clip, std::string_view deltas);

// `text` in quotes, or null when it is empty.
std::string quoted(std::string_view text);

// Left at their defaults, the after index is written as null and changedFields as an empty list.
std::string clip_change(std::string_view arrangement, std::string_view kind, std::string_view clip,
                        std::string_view before_track, std::string_view after_track,
                        std::string_view before, std::string_view after,
                        std::string_view after_index = "", std::string_view changed_fields = "[]");

// Changes joined into a batch's list.
std::string list(std::initializer_list<std::string> changes);

}  // namespace korvanel::mirror::testing
