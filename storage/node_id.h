#pragma once
// Node ids: decimal texts made from the clock, compared as texts.

#include <string>

namespace kestro {

// floor(seconds since 1970-01-01 UTC, with fraction, × 100) + 100, in decimal
// (1200000000.567 s gives "120000000156"), except that within one process every id is
// greater than the one before: a second id within the same hundredth of a second takes
// the next number instead of repeating one (a fast mailbox answers within that time,
// and two nodes sharing an id would share their children and their deletion).
// Thread-safe.
std::string generateNodeID();

// The clock form alone, for a given time in seconds.
std::string nodeIdForTime(double secondsSinceEpoch);

}  // namespace kestro
