/*
 * Formats a save time as ISO 8601 text in UTC with an explicit "+00:00" offset, giving the
 * fraction of a second only as many digits as it needs.
 */
#include "korvanel/protocol/project_file_records.h"

#include <cstdio>

namespace korvanel::protocol {

std::string saved_at_iso(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  // The time of day is the offset from midnight of the same day, which keeps hours within 0 to 23.
  const hh_mm_ss<nanoseconds> clock(time - day);
  const auto nanos = static_cast<unsigned long>(clock.subseconds().count());

  char fraction[11] = "";
  // The fraction uses the shortest of three, six or nine digits that shows the nanoseconds
  // exactly. For example, 250'000'000 ns gives ".250", 1'500'000 ns gives ".001500", 7 ns gives
  // ".000000007", and zero leaves no fraction at all. The buffer of 11 holds the dot, nine digits
  // and the terminator.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lu", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lu", nanos / 1'000);
  } else if (nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%09lu", nanos);
  }
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld%s+00:00", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
      static_cast<long>(clock.seconds().count()), fraction);
  // The result is cut to the length that snprintf reports.
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace korvanel::protocol
