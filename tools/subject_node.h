#pragma once
// SubjectNode: what the file system doctor learns of one stored message from its
// subject alone (the tree is not consulted): folder and file entries, and data parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

struct SubjectNode {
  // The subject after the clean-up of _parseNodeFromSubject; searching for it again
  // finds the message for deletion.
  std::string subject;
  std::string parent_id;
  // For data parts: the data id shared by all parts of one file's data.
  std::string node_id;
  // File entries: the id of the file's data (the extra field). Nothing otherwise.
  std::optional<std::string> data_id;
  // The thread's snippet: the start of the entry's path in the tree, or for a data part
  // the start of the local path it was uploaded from.
  std::optional<std::string> body;
  bool isdata = false;
  // The size field for file entries and data parts; 0 for folders.
  std::uint64_t size = 0;
  // The decoded name field of an entry; nothing for data parts and for a name that does
  // not decode.
  std::optional<std::string> name;
  // Data parts: the 1-based part index (the extra field); nothing when it is not a
  // positive decimal number.
  std::optional<std::uint64_t> part_index;
  // The thread the message was read from, and its date text as the thread list shows it.
  std::string thread_id;
  std::string date_text;

  bool isFolder() const { return !isdata && !data_id; }
  bool isFile() const { return !isdata && data_id.has_value(); }
};

// Turns "\u003d" back into "=" and drops the search's "<b>"/"</b>" highlighting, then
// reads the entry pattern. Nothing when the pattern is not found, when the type is not
// "d", "f" or "a" (a console line says so), or when the size field does not fit a
// 64-bit number.
std::optional<SubjectNode> _parseNodeFromSubject(std::string_view subject);

// The snippet as UTF-8 text: valid UTF-8 passes unchanged; otherwise every byte that
// does not start or continue a well-formed sequence becomes U+FFFD, so a name taken
// from it can be stored and shown.
std::string snippetAsUtf8(std::string_view snippet);

}  // namespace kestro
