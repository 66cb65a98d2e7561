#pragma once
// Text helpers of the webmail view: byte sizes for people and the Content-Disposition of an
// attachment download. Everything that comes from mail is escaped with ostrel's htmlEscape.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/html_text.h"

namespace kestro::mailservice {

// "812 bytes", "4.0 KB", "5.0 MB" (units of 1024), for lists; exact counts are shown beside.
std::string byteSizeText(std::int64_t bytes);
// "5,242,880"
std::string groupedNumber(std::int64_t value);

// The Content-Disposition value that saves an attachment under its own name:
//   attachment; filename="<ASCII fallback>"; filename*=UTF-8''<percent-encoded name>
// The name loses any folder part ("/" or "\\") and control characters first; the fallback
// keeps printable ASCII other than quotes, backslashes, ";" and "%" and writes "_" for the
// rest. An empty result becomes "attachment". The value never holds a CR, LF or NUL.
std::string attachmentDisposition(std::string_view filename);

// The file name a download is offered under: the last path component of `filename` without
// control characters, "attachment" when nothing is left (or only dots).
std::string downloadFileName(std::string_view filename);

}  // namespace kestro::mailservice
