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

// Whether a name taken from the mailbox may become one local path component: names that
// are empty, "." or "..", or hold "/", "\" or NUL could climb out of the chosen folder.
bool isSafeLocalName(std::string_view name);

// The UTF-8 bytes of a path, as written to a message body.
std::string _path_to_body(std::string_view path);

}  // namespace kestro
