#pragma once
// How old a stored message is, read from the date text the service shows for it. The
// thread list writes a time of day for today ("2:03 pm"), the month and day for this
// year ("Dec 15") and the numeric date for earlier years ("12/15/25"); a message's own
// date is written in full ("Wed, Dec 16, 2026 at 2:03 PM"). Texts are read in the local
// time zone: the service is taken to show dates in the user's zone.

#include <chrono>
#include <optional>
#include <string_view>

namespace kestro {

using SystemTime = std::chrono::system_clock::time_point;

// The latest moment the date text can stand for (the end of its minute, or of its day),
// or nothing when the text is not one of the forms above. `now` tells today's date and
// the current year.
std::optional<SystemTime> latestMomentOfDateText(std::string_view dateText, SystemTime now);

// The moment a node id was made, read from its clock form: new ids begin with the
// hundredths of a second since 1970 plus 100, twelve digits from 2001 to 2286, and may
// go on with random digits. Nothing for ids that do not begin so (reserved ids, ids
// of other writers) or whose moment lies more than a day ahead of `now`.
std::optional<SystemTime> nodeIdClockTime(std::string_view nodeId, SystemTime now);

// True when the message is certainly at least `age` old at `now`; false when it may be
// younger or its date text cannot be read.
bool isAtLeastThisOld(std::string_view dateText, std::chrono::seconds age, SystemTime now);

}  // namespace kestro
