/*
 * Parses numbers from DAWproject attribute text and checks the range of imported values. The
 * failure texts name the element and attribute. parse_f64_text wraps std::from_chars, adding one
 * optional leading plus and turning out-of-range input into a signed infinity or zero. The
 * required readers fail on an absent or unreadable attribute, while the optional reader treats
 * both as nothing. The checks reject non-finite values and values below or at zero. The audio clip
 * wrappers label their own messages.
 */
#include <charconv>

#include "import_context.h"
#include "import_text.h"

namespace korvanel::dawproject {

std::optional<double> parse_f64_text(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes "-" but not "+"; one "+" before a number is the same notation.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // "+5" reads as 5, but "++5" and "+-5" are refused.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::nullopt;
  }
  // This catches both the empty text and a lone "+".
  if (digits.empty()) return std::nullopt;
  double value = 0.0;
  // The general format accepts fixed and scientific forms, along with inf and nan, and the whole
  // text must be used.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  // Out of range still reads (as infinity or zero), like the usual float parsers.
  if (error == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (error == std::errc::result_out_of_range) {
    const bool negative = digits.front() == '-';
    // Tiny numbers go to zero, huge ones to infinity; the exponent's sign tells which.
    const auto e = digits.find_first_of("eE");
    // For example, "1e-400" becomes 0, "1e400" becomes infinity and "-1e400" becomes minus
    // infinity.
    const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) value = -value;
  }
  return value;
}

daw::Result<double> required_f64_attribute(const DawprojectXmlElement& element,
                                           std::string_view attribute) {
  const std::string* text = element.attribute(attribute);
  if (text == nullptr)
    return daw::fail(concat("DAWproject ", element.name, " is missing ", attribute));
  const auto value = parse_f64_text(*text);
  if (!value) return daw::fail(concat("invalid DAWproject ", element.name, ".", attribute));
  return *value;
}

daw::Result<std::uint32_t> required_u32_attribute(const DawprojectXmlElement& element,
                                                  std::string_view attribute) {
  const std::string* text = element.attribute(attribute);
  if (text == nullptr)
    return daw::fail(concat("DAWproject ", element.name, " is missing ", attribute));
  std::string_view digits = *text;
  // One leading plus is stripped. A second sign after it is then caught by the check below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This refuses the empty text, "-0", trailing text, and values above 4294967295, such as
  // "4294967296", which from_chars reports as out of range. "+48000" reads as 48000.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+' || error != std::errc{} ||
      end != digits.data() + digits.size()) {
    return daw::fail(concat("invalid DAWproject ", element.name, ".", attribute));
  }
  return value;
}

std::optional<double> optional_f64_attribute(const DawprojectXmlElement& element,
                                             std::string_view attribute) {
  const std::string* text = element.attribute(attribute);
  // Unreadable text gives nothing, just as an absent attribute does, so a caller cannot tell the
  // two apart.
  return text == nullptr ? std::nullopt : parse_f64_text(*text);
}

daw::Result<double> finite_non_negative(double value, std::string_view label) {
  // NaN and both infinities fail the isfinite test. -0.0 passes, because it is not less than 0.0.
  if (!std::isfinite(value) || value < 0.0)
    return daw::fail(concat(label, " must be finite and non-negative"));
  return value;
}

daw::Result<double> finite_positive(double value, std::string_view label) {
  // Written as !(value > 0.0), so zero fails here.
  if (!std::isfinite(value) || !(value > 0.0))
    return daw::fail(concat(label, " must be finite and positive"));
  return value;
}

daw::Result<double> validate_audio_clip_duration(double value) {
  return finite_positive(value, "audio clip duration");
}

daw::Result<double> validate_audio_clip_time(double value) {
  return finite_non_negative(value, "audio clip time");
}

std::string_view effective_time_unit(const DawprojectXmlElement& element,
                                     std::string_view inherited) {
  // Only the element's own attribute is consulted. No ancestors are searched beyond the inherited
  // value the caller passes in.
  const std::string* unit = element.attribute("timeUnit");
  return unit != nullptr ? std::string_view(*unit) : inherited;
}

}  // namespace korvanel::dawproject
