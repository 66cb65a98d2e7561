/*
 * Extracts a node's display date from the service's date text, using a NamedPattern compiled once
 * from FILEDATE_PATTERN, and stamps new nodes with the local time.
 */
#include "storage/node_date.h"

#include "ostrel/date_time.h"
#include "storage/named_pattern.h"
#include "storage/node_names.h"
#include "storage/stored_format_error.h"
#include "webmail/escape_decoding.h"

namespace kestro {

namespace {

void removeAll(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

}  // namespace

const std::string& FILEDATE_PATTERN() {
  static const std::string pattern = [] {
    std::string text(FILEDATE_PATTERN_TEMPLATE);
    // Gives <b>(?P<filedate>[\S ]+)</b>; only the first "%s" is replaced.
    return text.replace(text.find("%s"), 2, "filedate");
  }();
  return pattern;
}

std::string _parseNodeSentDate(std::string_view sentDate) {
  static const NamedPattern pattern(FILEDATE_PATTERN());
  if (!isValidUtf8(sentDate)) throw StoredFormatError("date text is not UTF-8");
  std::string date(sentDate);
  // Without a bold part, the whole text is kept. The group is greedy and its class admits "<" and
  // ">", so with two bold parts it spans from the first <b> to the last </b>.
  if (auto groups = pattern.search(sentDate)) date = (*groups)["filedate"];
  try {
    date = unquoteUStrUnicode(date);
  } catch (const EscapeDecodingError& error) {
    throw StoredFormatError(std::string("date text: ") + error.what());
  }
  removeAll(date, "<b\\>");
  removeAll(date, "</b\\>");
  return date;
}

std::string newNodeDate() { return getCurrentDateTimeStr("Today %H:%M:%S"); }

}  // namespace kestro
