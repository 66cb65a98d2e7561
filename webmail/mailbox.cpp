/*
 * Implements the lazy parts of the mailbox model. Attachments and threads keep a Mailbox pointer
 * and call back into it to fetch bytes or conversations on first use, caching only non-empty
 * results. A thread's constructor copies four required texts out of its record by fixed positions
 * and throws GmailError if any is absent or not text. The other accessors return pointers into the
 * kept record.
 */
#include "webmail/mailbox.h"

#include <cctype>
#include <thread>

#include "webmail/protocol_constants.h"

namespace kestro {

void Mailbox::pauseBeforeRetry(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

GmailAttachment::GmailAttachment(Mailbox* account, std::string threadId, std::string messageId,
                                 std::string id, std::string filename, std::string mimetype,
                                 std::int64_t filesize)
    : id(std::move(id)),
      filename(std::move(filename)),
      mimetype(std::move(mimetype)),
      filesize(filesize),
      threadId(std::move(threadId)),
      messageId(std::move(messageId)),
      account_(account) {}

const std::optional<std::string>& GmailAttachment::content() {
  // Only a non-empty fetch is cached. An empty or missing result leaves content_ unset, so the
  // next call asks the mailbox again.
  if (!content_) {
    auto fetched = account_->fetchAttachment(*this);
    if (fetched && !fetched->empty()) content_ = std::move(fetched);
  }
  return content_;
}

namespace {

const std::string& textField(const DataPackRecord& info, std::size_t position, const char* what) {
  // Rejects both a record too short for the position and a value at that position that is not
  // text.
  if (position >= info.size() || !info[position].isText())
    throw GmailError(std::string("thread record without ") + what);
  return info[position].text();
}

}  // namespace

GmailThread::GmailThread(Mailbox* account, DataPackRecord info)
    : account_(account), info_(std::move(info)) {
  id = textField(info_, T_THREADID, "thread id");
  sent_date = textField(info_, T_DATE_HTML, "date");
  subject = textField(info_, T_SUBJECT_HTML, "subject");
  snippet = textField(info_, T_SNIPPET_HTML, "snippet");
}

const DataPackValue* GmailThread::field(std::size_t position) const {
  return position < info_.size() ? &info_[position] : nullptr;
}
const DataPackValue* GmailThread::unread() const { return field(T_UNREAD); }
const DataPackValue* GmailThread::star() const { return field(T_STAR); }
const DataPackValue* GmailThread::date() const { return field(T_DATE_HTML); }
const DataPackValue* GmailThread::authors() const { return field(T_AUTHORS_HTML); }
const DataPackValue* GmailThread::flags() const { return field(T_FLAGS); }
const DataPackValue* GmailThread::categories() const { return field(T_CATEGORIES); }
const DataPackValue* GmailThread::attach() const { return field(T_ATTACH_HTML); }
const DataPackValue* GmailThread::matching_msgid() const { return field(T_MATCHING_MSGID); }
const DataPackValue* GmailThread::extra_snippet() const { return field(T_EXTRA_SNIPPET); }

std::size_t GmailThread::length() const {
  const DataPackValue* a = authors();
  if (!a || !a->isText()) return 1;
  const std::string& text = a->text();
  // "(" digits ")" as the very last characters.
  if (text.size() < 3 || text.back() != ')') return 1;
  std::size_t pos = text.size() - 1;
  std::size_t digitsEnd = pos;
  while (pos > 0 && std::isdigit(static_cast<unsigned char>(text[pos - 1]))) --pos;
  // No digits, digits reaching the start of the text, or no '(' before them all count as one
  // message; "(0)" does yield 0.
  if (pos == digitsEnd || pos == 0 || text[pos - 1] != '(') return 1;
  std::size_t n = 0;
  for (std::size_t i = pos; i < digitsEnd; ++i) n = n * 10 + static_cast<std::size_t>(text[i] - '0');
  return n;
}

std::vector<GmailMessage>& GmailThread::messages() {
  // An empty list reads as not yet fetched, so a conversation with no messages is requested again
  // on every call.
  if (messages_.empty()) messages_ = account_->fetchConversation(id);
  return messages_;
}

GmailMessage* GmailThread::message(std::size_t index) {
  auto& list = messages();
  return index < list.size() ? &list[index] : nullptr;
}

}  // namespace kestro
