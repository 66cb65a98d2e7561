/*
 * Turns the date texts a thread list or message shows into the latest moment they can stand for,
 * and reads creation moments out of node ids. latestMomentOfDateText first passes the text through
 * _parseNodeSentDate, where any exception yields nothing, then tries four sscanf patterns in a
 * fixed order; the first that matches and consumes the whole text decides. The helpers monthIndex
 * and hour24 report unknown input as -1, which localMoment's range check then rejects.
 * isAtLeastThisOld builds on latestMomentOfDateText, so an unreadable text never counts as old.
 */
#include "tools/part_age.h"

#include <ctime>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "storage/node_date.h"

namespace kestro {

namespace {

const char* const MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Case-insensitive match against the lower-case table gives 0 to 11; any other text, including a
// longer or empty one, gives -1.
int monthIndex(std::string month) {
  for (char& c : month) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int m = 0; m < 12; ++m) {
    if (month == MONTHS[m]) return m;
  }
  return -1;
}

int hour24(int hour12, std::string meridiem) {
  for (char& c : meridiem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hour12 < 1 || hour12 > 12 || (meridiem != "am" && meridiem != "pm")) return -1;
  const bool pm = meridiem == "pm";
  // 12 am maps to 0, 12 pm to 12 and 1 pm to 13; the range check above returns -1 for "13 pm" or
  // "2 xm", and localMoment then rejects that hour.
  return hour12 % 12 + (pm ? 12 : 0);
}

std::tm localDate(SystemTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// Fields are checked before mktime, which would otherwise normalise them: month 12 would quietly
// become January of the next year. Seconds are not checked, since every caller passes 59. tm_isdst
// = -1 lets mktime work out daylight saving for that date.
std::optional<SystemTime> localMoment(int year, int month, int day, int hour, int minute, int second) {
  if (month < 0 || month > 11 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
    return std::nullopt;
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(when);
}

}  // namespace

std::optional<SystemTime> latestMomentOfDateText(std::string_view rawText, SystemTime now) {
  std::string text;
  try {
    text = _parseNodeSentDate(rawText);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::tm today = localDate(now);
  int hour = 0, minute = 0, day = 0, month = 0, year = 0, used = 0;
  char meridiem[3] = {}, monthName[4] = {}, weekday[4] = {};
  // %n stores how many characters the pattern consumed; requiring that to equal the length rejects
  // trailing text such as "2:03 pm x".
  auto whole = [&](int consumed) { return consumed == static_cast<int>(text.size()); };
  // "2:03 pm": a moment of today. One that would lie most of a day ahead is last
  // evening's, still shown as a time of day by a service whose clock has not yet passed
  // midnight; a few hours ahead is another zone's today and stays so.
  if (std::sscanf(text.c_str(), "%2d:%2d %2[apmAPM]%n", &hour, &minute, meridiem, &used) == 3 && whole(used)) {
    auto moment = localMoment(today.tm_year + 1900, today.tm_mon, today.tm_mday, hour24(hour, meridiem), minute, 59);
    // Example: at 00:30, "11:50 pm" gives today 23:50:59, about 23 hours ahead, so it moves back
    // to yesterday. "3:00 am" is only 2.5 hours ahead and stays today.
    if (moment && *moment - now > std::chrono::hours(22)) *moment -= std::chrono::hours(24);
    return moment;
  }
  // "Wed, Dec 16, 2026 at 2:03 PM": a message's own date.
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %3[A-Za-z] %2d, %4d at %2d:%2d %2[AMP]%n", weekday, monthName, &day,
                  &year, &hour, &minute, meridiem, &used) == 7 &&
      whole(used)) {
    // The weekday is read only to match the pattern; it is never checked against the date.
    return localMoment(year, monthIndex(monthName), day, hour24(hour, meridiem), minute, 59);
  }
  // "Dec 15": a day of this year; one that would lie ahead is last year's.
  if (std::sscanf(text.c_str(), "%3[A-Za-z] %2d%n", monthName, &day, &used) == 2 && whole(used)) {
    auto moment = localMoment(today.tm_year + 1900, monthIndex(monthName), day, 23, 59, 59);
    // The day's end may lie up to 24 hours ahead and still count as this year. Example: on Jan 3,
    // "Dec 15" this year lies months ahead, so it is taken as last year's.
    if (moment && *moment - now > std::chrono::hours(24)) {
      // tm_year counts from 1900, so adding 1899 gives the previous year.
      moment = localMoment(today.tm_year + 1899, monthIndex(monthName), day, 23, 59, 59);
    }
    return moment;
  }
  // "12/15/25": a day of another year.
  if (std::sscanf(text.c_str(), "%2d/%2d/%2d%n", &month, &day, &year, &used) == 3 && whole(used)) {
    // The text's month is 1-based and its year has two digits: "12/15/25" gives month index 11,
    // year 2025, at 23:59:59.
    return localMoment(2000 + year, month - 1, day, 23, 59, 59);
  }
  return std::nullopt;
}

// Every character must be a digit, the random tail as well, but only the first twelve form the
// clock. Twelve digits fit easily in int64.
std::optional<SystemTime> nodeIdClockTime(std::string_view nodeId, SystemTime now) {
  constexpr std::size_t CLOCK_DIGITS = 12;
  if (nodeId.size() < CLOCK_DIGITS) return std::nullopt;
  std::int64_t hundredths = 0;
  for (std::size_t i = 0; i < nodeId.size(); ++i) {
    if (nodeId[i] < '0' || nodeId[i] > '9') return std::nullopt;
    if (i < CLOCK_DIGITS) hundredths = hundredths * 10 + (nodeId[i] - '0');
  }
  if (nodeId.front() == '0') return std::nullopt;
  // Example: "100000000100" holds 100000000100 hundredths; taking off 100 leaves 100000000000
  // hundredths, and times 10 ms that is 10^9 seconds after the epoch.
  const SystemTime made{std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds((hundredths - 100) * 10))};
  if (made - now > std::chrono::hours(24)) return std::nullopt;
  return made;
}

bool isAtLeastThisOld(std::string_view dateText, std::chrono::seconds age, SystemTime now) {
  // A zero or negative age passes without reading the text, so even an unreadable date counts.
  if (age <= std::chrono::seconds(0)) return true;
  const std::optional<SystemTime> latest = latestMomentOfDateText(dateText, now);
  return latest && now - *latest >= age;
}

}  // namespace kestro
