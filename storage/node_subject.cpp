/*
 * Builds subject texts by filling the header's printf-style templates with the tag and the given
 * fields, and parses subjects with a NamedPattern compiled from the pattern template filled with
 * the six group names.
 */
#include "storage/node_subject.h"

#include <string>

#include "storage/named_pattern.h"

namespace kestro {

namespace {

// Fills each "%s" or "%d" of a printf-style template with the next value, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  // Every placeholder, "%d" included, takes a text, so numbers are turned to text first;
  // placeholders beyond the values stay literal. fill("%s: [p:%s ", {"kestro1", "120"}) gives
  // "kestro1: [p:120 ".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
        value != values.end()) {
      text += *value++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

const NamedPattern& subjectPattern() {
  // Compiled once, at the first parse.
  static const NamedPattern pattern(SUBJECT_PATTERN());
  return pattern;
}

}  // namespace

const std::string& SUBJECT_PATTERN() {
  static const std::string pattern = fill(
      SUBJECT_PATTERN_TEMPLATE, {GMAILFS, "parentid", "nodeid", "nodetype", "nodename", "nodesize", "extrainfo"});
  return pattern;
}

std::string buildSubject(std::string_view parentId, std::string_view nodeId, char type,
                         std::string_view encodedName, std::uint64_t size, std::string_view extraInfo) {
  const std::string sizeText = std::to_string(size);
  // The type character is viewed in place, one byte long; fill copies it into the result before
  // the parameter goes away.
  return fill(BUILD_SUBJECT,
              {GMAILFS, parentId, nodeId, std::string_view(&type, 1), encodedName, sizeText, extraInfo});
}

std::string buildSubjectIdOnly(std::string_view parentId, std::string_view nodeId, char type) {
  return fill(BUILD_SUBJECT_IDONLY, {GMAILFS, parentId, nodeId, std::string_view(&type, 1)});
}

std::string buildSearchChildrenSubject(std::string_view nodeId) {
  return fill(BUILD_SEARCHCHILDREN_SUBJECT, {GMAILFS, nodeId});
}

std::optional<ParsedSubject> parseSubject(std::string_view subject) {
  // A search rather than a full match, so a subject with text around the tagged part still parses.
  auto groups = subjectPattern().search(subject);
  if (!groups) return std::nullopt;
  return ParsedSubject{(*groups)["parentid"], (*groups)["nodeid"],   (*groups)["nodetype"],
                       (*groups)["nodename"], (*groups)["nodesize"], (*groups)["extrainfo"]};
}

}  // namespace kestro
