/*
 * Formats a count of seconds since the epoch in the service's local time zone, using localtime_r
 * and fixed English month and day names.
 */
#include "mailservice/date_text.h"

#include <ctime>

#include <fmt/format.h>

namespace kestro::mailservice {

namespace {
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::tm local(std::int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// For example, hours 0 and 12 show as 12, and 13 shows as 1.
int hour12(const std::tm& t) { return t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12; }
}  // namespace

std::string threadListDate(std::int64_t when, std::int64_t now) {
  std::tm t = local(when);
  std::tm today = local(now);
  // Today means the same year and the same day of the year in local time.
  if (t.tm_year == today.tm_year && t.tm_yday == today.tm_yday)
    return fmt::format("{}:{:02} {}", hour12(t), t.tm_min, t.tm_hour < 12 ? "am" : "pm");
  if (t.tm_year == today.tm_year) return fmt::format("{} {}", MONTHS[t.tm_mon], t.tm_mday);
  // tm_year counts from 1900, so 2025 gives 125 and then 25; {:02} shows 2005 as 05.
  return fmt::format("{}/{}/{:02}", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
}

std::string fullDate(std::int64_t when) {
  std::tm t = local(when);
  return fmt::format("{}, {} {}, {} at {}:{:02} {}", DAYS[t.tm_wday], MONTHS[t.tm_mon], t.tm_mday,
                     t.tm_year + 1900, hour12(t), t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace kestro::mailservice
