#pragma once
// Node subjects: every folder, file entry and data part is one self-addressed message
// whose subject carries parent id, node id, type, encoded name, size and one extra
// field, for example
//   kestro1: [p:0 n:120000000156 t:d nm:RG9jcw== sz:0 ex:0]
// Subjects are the stored format: the texts built here are written to mailboxes and
// must be read back by every later version. Ids are decimal texts compared as texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// The file-system tag: the fixed word and the format version.
inline constexpr std::string_view VERSION = "1";
inline constexpr std::string_view GMAILFS = "kestro1";

inline constexpr char NODE_TYPE_DIR = 'd';
inline constexpr char NODE_TYPE_FILE = 'f';
inline constexpr char NODE_TYPE_DATA = 'a';

// Reserved ids and the name of every node without a parent.
inline constexpr std::string_view ROOT_NODE_ID = "0";
inline constexpr std::string_view DATA_ROOT_NODE_ID = "1";
inline constexpr std::string_view NO_PARENT_ID = "-1";
inline constexpr std::string_view ROOT_NAME = "ROOT";

// printf-style templates of the three subject forms and of the two patterns.
inline constexpr std::string_view BUILD_SUBJECT = "%s: [p:%s n:%s t:%s nm:%s sz:%d ex:%s]";
inline constexpr std::string_view BUILD_SUBJECT_IDONLY = "%s: [p:%s n:%s t:%s";
inline constexpr std::string_view BUILD_SEARCHCHILDREN_SUBJECT = "%s: [p:%s ";
inline constexpr std::string_view SUBJECT_PATTERN_TEMPLATE =
    "%s: \\[p:(?P<%s>\\S+) n:(?P<%s>\\S+) t:(?P<%s>\\S+) nm:(?P<%s>\\S+) sz:(?P<%s>\\d+) ex:(?P<%s>\\S+)\\]";

// SUBJECT_PATTERN: the template filled with the tag and the six group names.
const std::string& SUBJECT_PATTERN();

// The full subject.
std::string buildSubject(std::string_view parentId, std::string_view nodeId, char type,
                         std::string_view encodedName, std::uint64_t size, std::string_view extraInfo);
// The id-only prefix: finds a node's own messages, and every part of a data node.
std::string buildSubjectIdOnly(std::string_view parentId, std::string_view nodeId, char type);
// The children-search prefix (ends in one blank): finds every child of a folder.
std::string buildSearchChildrenSubject(std::string_view nodeId);

// The six fields of a subject, as texts; `nodename` still encoded.
struct ParsedSubject {
  std::string parentid;
  std::string nodeid;
  std::string nodetype;
  std::string nodename;
  std::string nodesize;
  std::string extrainfo;
};

// Searches the pattern anywhere in `subject` (text before the tag and after the closing
// bracket is allowed); nothing when it is not found.
std::optional<ParsedSubject> parseSubject(std::string_view subject);

}  // namespace kestro
