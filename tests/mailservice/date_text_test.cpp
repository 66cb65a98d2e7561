// Date texts of the thread list and the conversation, read in a fixed time zone.

#include "mailservice/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestro::mailservice {
namespace {

// timegm reads the fields as UTC whatever TZ holds, so utc(1970, 1, 1, 0, 1) is 60; unset fields
// such as seconds stay 0.
std::int64_t utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&t));
}

class DateText : public ::testing::Test {
 protected:
  // The date texts are checked as if the local zone were UTC on every machine; any earlier TZ is
  // kept so it can be restored.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // tzset must run again so later code in the process sees the restored zone rather than UTC.
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> savedTz_;
};

// With now at Dec 16 2026 14:30, the same day shows a 12-hour time and another day of that year
// shows the month and day. An earlier year shows m/d/yy without leading zeros, as 2009-03-05 gives
// "3/5/09".
TEST_F(DateText, ThreadListShowsTheTimeTodayTheDayThisYearElseTheDate) {
  const std::int64_t now = utc(2026, 12, 16, 14, 30);
  struct Case { std::int64_t when; const char* text; };
  for (const Case& c : {Case{utc(2026, 12, 16, 0, 5), "12:05 am"}, Case{utc(2026, 12, 16, 12, 0), "12:00 pm"},
                        Case{utc(2026, 12, 16, 23, 59), "11:59 pm"}, Case{utc(2026, 12, 15, 23, 59), "Dec 15"},
                        Case{utc(2026, 1, 1, 0, 0), "Jan 1"}, Case{utc(2025, 12, 16, 14, 30), "12/16/25"},
                        Case{utc(2009, 3, 5, 8, 0), "3/5/09"}}) {
    EXPECT_EQ(threadListDate(c.when, now), c.text) << c.when;
  }
}

TEST_F(DateText, ConversationShowsTheFullDate) {
  EXPECT_EQ(fullDate(utc(2026, 12, 16, 14, 3)), "Wed, Dec 16, 2026 at 2:03 PM");
  EXPECT_EQ(fullDate(utc(2027, 1, 1, 0, 0)), "Fri, Jan 1, 2027 at 12:00 AM");
}

}  // namespace
}  // namespace kestro::mailservice
