/*
 * Finds the file entries that name a data id. A subject search narrows the threads; each thread's
 * subject, or else its first message's, is unquoted and parsed, and only file entries whose extra
 * field equals the id exactly are kept.
 */
#include "storage/data_references.h"

#include "storage/mailbox_operations.h"
#include "webmail/escape_decoding.h"

namespace kestro {

namespace {

// Nothing when the subject's escapes cannot be decoded; otherwise parseSubject's own optional
// result passes through unchanged.
std::optional<ParsedSubject> parsedSubjectOf(const std::string& subject) {
  try {
    return parseSubject(unquote(subject));
  } catch (const EscapeDecodingError&) {
    return std::nullopt;  // not a subject this store wrote
  }
}

}  // namespace

std::string buildDataReferenceSearch(const std::string& dataId) { return " ex:" + dataId + "]"; }

std::vector<ParsedSubject> entriesNamingData(Mailbox& session, const std::string& dataId) {
  GmailSearchResult found =
      getMessagesByQuerySubject(session, buildDataReferenceSearch(dataId), "Look up entries of data " + dataId + ":");
  std::vector<ParsedSubject> entries;
  for (GmailThread& thread : found) {
    // As a listing does: the thread's subject, else its first message's.
    std::optional<ParsedSubject> parsed = parsedSubjectOf(thread.subject);
    if (!parsed) {
      if (GmailMessage* first = thread.message(0)) parsed = parsedSubjectOf(first->subject);
    }
    // The search only narrows the threads, so each match is checked again: a folder entry, or an
    // entry whose extra field merely contains the id, is dropped.
    if (parsed && parsed->nodetype == std::string(1, NODE_TYPE_FILE) && parsed->extrainfo == dataId) {
      entries.push_back(std::move(*parsed));
    }
  }
  return entries;
}

}  // namespace kestro
