#pragma once
// Text placed in HTML pages: the service's own pages and the window's HTML views build
// their markup from mail and network text, which must never become markup itself.

#include <string>
#include <string_view>

namespace kestro {

// `text` safe inside HTML element content and inside quoted attribute values: & < > " ' are
// written as character references, NUL as U+FFFD; every other byte passes unchanged (none of
// the five can occur inside a UTF-8 sequence, so multi-byte characters survive).
std::string htmlEscape(std::string_view text);

}  // namespace kestro
