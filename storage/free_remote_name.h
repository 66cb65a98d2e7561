#pragma once
// How an upload whose remote name is taken finds a free one: the rule both front ends
// show their users ("report.pdf" -> "report (1).pdf"). A pure function; the caller says
// what "taken" means.

#include <functional>
#include <string>
#include <string_view>

namespace kestro {

using NameTaken = std::function<bool(const std::string&)>;

// A remote name that `taken` does not know: `remoteName` itself when it is free,
// otherwise the first free "stem (N).ext" (N = 1, 2, ...) where stem and ext are the
// parts of the last path component before and after its last "." ("stem (N)" when it
// has no "."). A name inside a folder ("dir.v2/readme") is numbered in its last
// component only, so it stays in that folder.
std::string freeRemoteName(std::string_view remoteName, const NameTaken& taken);

}  // namespace kestro
