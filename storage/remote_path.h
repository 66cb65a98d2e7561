#pragma once
// Remote paths: "/"-separated, with every "\" read as "/" wherever a caller gives a path.

#include <string>
#include <string_view>

namespace kestro {

inline constexpr char PATH_SEP = '/';

// `path` with every "\" replaced by "/".
std::string normalizePathSeparators(std::string_view path);

// The last component of a path (the whole text when it has no separator). Works for
// local paths too.
std::string _path_to_name(std::string_view path);

// The UTF-8 bytes of a path, as written to a message body.
std::string _path_to_body(std::string_view path);

}  // namespace kestro
