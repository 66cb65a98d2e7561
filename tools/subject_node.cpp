/*
 * Reads what one stored message's subject tells about a node into a SubjectNode, after undoing the
 * service's "=" escape and search highlighting; parseSubject splits the fields and the node type
 * picks which of them are read. snippetAsUtf8 repairs snippet bytes so that a name taken from them
 * is valid UTF-8.
 */
#include "tools/subject_node.h"

#include <charconv>
#include <iostream>

#include "storage/node_names.h"
#include "storage/node_subject.h"

namespace kestro {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search resumes after the inserted text, so a replacement is never scanned again.
    at += to.size();
  }
}

// Length of the well-formed UTF-8 sequence starting at `at`, or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4;
  // continuation bytes and F8 to FF give 0.
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut short by the end of the text counts as malformed.
  if (length == 0 || at + length > text.size()) return 0;
  return isValidUtf8(text.substr(at, length)) ? length : 0;
}

}  // namespace

std::optional<SubjectNode> _parseNodeFromSubject(std::string_view rawSubject) {
  std::string subject(rawSubject);
  // The service's data writes "=" as the escape "\u003d"; the search marks hits in bold.
  replaceAll(subject, "\\u003d", "=");
  replaceAll(subject, "<b>", "");
  replaceAll(subject, "</b>", "");

  std::optional<ParsedSubject> parsed = parseSubject(subject);
  if (!parsed) return std::nullopt;

  SubjectNode node;
  node.subject = subject;
  node.parent_id = parsed->parentid;
  node.node_id = parsed->nodeid;
  const std::string& type = parsed->nodetype;
  // The type field must be exactly one character, one of the folder, file and data constants.
  if (type.size() != 1 || (type[0] != NODE_TYPE_DIR && type[0] != NODE_TYPE_FILE && type[0] != NODE_TYPE_DATA)) {
    std::cout << "_parseSubNodeFromSubject unknow node type " << type << '\n';
    return std::nullopt;
  }
  if (type[0] != NODE_TYPE_DATA) {
    try {
      node.name = decode_name(parsed->nodename);
    } catch (const std::exception&) {
      // Shown by its path instead; the entry is still judged by its ids.
    }
  }
  // Folders return before the size field is read, so their size stays 0.
  if (type[0] == NODE_TYPE_DIR) return node;

  const std::string& sizeText = parsed->nodesize;
  // from_chars rejects a sign, a leading blank and overflow, and the end check rejects trailing
  // text, so "12a" drops the whole entry.
  const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), node.size);
  if (error != std::errc() || end != sizeText.data() + sizeText.size()) return std::nullopt;
  if (type[0] == NODE_TYPE_FILE) {
    node.data_id = parsed->extrainfo;
  } else {
    node.isdata = true;
    std::uint64_t index = 0;
    const std::string& indexText = parsed->extrainfo;
    const auto [indexEnd, indexError] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    // An index of "0" or "3x" leaves part_index empty, but the data part is still returned.
    if (indexError == std::errc() && indexEnd == indexText.data() + indexText.size() && index > 0) {
      node.part_index = index;
    }
  }
  return node;
}

std::string snippetAsUtf8(std::string_view snippet) {
  if (isValidUtf8(snippet)) return std::string(snippet);
  std::string text;
  for (std::size_t at = 0; at < snippet.size();) {
    const std::size_t length = utf8SequenceLength(snippet, at);
    // The bad byte becomes EF BF BD, the UTF-8 form of U+FFFD, and the next byte is tried as a new
    // lead. Example: "a\xC3" gives "a" followed by U+FFFD.
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++at;
    } else {
      text.append(snippet.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace kestro
