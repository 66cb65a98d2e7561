#pragma once
// Node ids: decimal texts, compared as texts, never as numbers.

#include <string>

namespace kestro {

// Digits of randomness after the clock form of a new id.
inline constexpr int NODE_ID_RANDOM_DIGITS = 8;

// A new id: the clock form (below) followed by NODE_ID_RANDOM_DIGITS random decimal
// digits ("120000000156" + "40718253"). The clock form keeps ids of one process apart:
// within a process it only grows (a second id within the same hundredth of a second
// takes the next number, so a burst of nodes runs it ahead of the clock). The random
// digits keep apart ids of different processes and machines on one account (the window
// and kestro-cli side by side, a second computer, the next run after a burst), whose
// clock forms may well meet. Ids made before the random digits were added are plain
// clock forms; both kinds are decimal texts that the subject grammar and every peer
// accept. Thread-safe.
std::string generateNodeID();

// The clock form alone, for a given time in seconds:
// floor(seconds since 1970-01-01 UTC, with fraction, × 100) + 100, in decimal
// (1200000000.567 s gives "120000000156").
std::string nodeIdForTime(double secondsSinceEpoch);

}  // namespace kestro
