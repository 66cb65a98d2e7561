#pragma once
// Local date and time as text.

#include <string>
#include <string_view>

namespace kestro {

// The current local date and time formatted with strftime directives
// (for example "Today %H:%M:%S"). Thread-safe.
std::string getCurrentDateTimeStr(std::string_view format);

}  // namespace kestro
