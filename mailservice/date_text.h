#pragma once
// Date texts as a webmail thread list and conversation show them, in the service's local time.

#include <cstdint>
#include <string>

namespace kestro::mailservice {

// The time for a moment of today ("2:03 pm"), the month and day for this year ("Dec 15"),
// else the numeric date ("12/15/25"). `now` says what today is.
std::string threadListDate(std::int64_t when, std::int64_t now);

// The full date of a message: "Wed, Dec 16, 2026 at 2:03 PM".
std::string fullDate(std::int64_t when);

}  // namespace kestro::mailservice
