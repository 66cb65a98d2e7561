#pragma once
// The date a node shows in the file list: taken from the date text of the service's
// thread list, or "Today %H:%M:%S" for a node made since the last listing.

#include <string>
#include <string_view>

namespace kestro {

inline constexpr std::string_view FILEDATE_PATTERN_TEMPLATE = "<b>(?P<%s>[\\S ]+)</b>";
// FILEDATE_PATTERN: the template filled with the group name "filedate".
const std::string& FILEDATE_PATTERN();

// The date text of a thread, as shown: the part between "<b>" and "</b>" when present,
// "\u" escapes decoded, "<b\>" and "</b\>" removed. Throws StoredFormatError when the
// text is not UTF-8 or holds a bad "\u" escape.
std::string _parseNodeSentDate(std::string_view sentDate);

// The date of a node made now: the local time as "Today %H:%M:%S".
std::string newNodeDate();

}  // namespace kestro
