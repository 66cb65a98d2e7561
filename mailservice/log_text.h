#pragma once
// Text from a request on its way into the log: a user name or a path may hold line feeds
// or terminal escapes, which would forge log lines or mislead whoever reads them.

#include <string>
#include <string_view>

namespace kestro::mailservice {

// `text` with every control byte, every byte above 0x7e and the backslash written as
// "\xNN", cut after `maxBytes` input bytes (marked with "...").
std::string loggable(std::string_view text, std::size_t maxBytes = 200);

}  // namespace kestro::mailservice
