#pragma once
// The web client's reading of a data page, written out independently for these tests:
// page-wide escape decoding (percent, "\x", "\u"), the line filter, the collapsing of comma
// runs and the literal grammar. A text the service writes must come out of it unchanged.
// Throws std::runtime_error where the client would fail to parse.

#include <string>

#include "webmail/data_pack_value.h"

namespace kestro::testing {

std::string unquotePage(const std::string& page);
DataPackItems readDataPage(const std::string& page);

}  // namespace kestro::testing
