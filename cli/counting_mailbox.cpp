/*
 * Wraps another mailbox, forwarding each call to inner() and adjusting the results. Login errors
 * go to loginFailed_ before they are rethrown, and the sizes of sent attachments and fetched
 * attachments go to bytesMoved_. Search results and attachments are rebuilt to refer to this
 * wrapper, so later fetches made through them come back here and are counted.
 */
#include "cli/counting_mailbox.h"

#include <system_error>

#include "ostrel/file_helpers.h"

namespace kestro {

CountingMailbox::CountingMailbox(std::unique_ptr<Mailbox> inner, BytesMoved bytesMoved, LoginFailed loginFailed)
    : ForwardingMailbox(std::move(inner)), bytesMoved_(std::move(bytesMoved)), loginFailed_(std::move(loginFailed)) {}

void CountingMailbox::login() {
  try {
    inner().login();
  } catch (const std::exception& error) {
    if (loginFailed_) loginFailed_(error);
    // Rethrown unchanged, so the caller still sees the original error type.
    throw;
  }
}

GmailSearchResult CountingMailbox::getMessagesByQuery(const std::string& query, bool allPages) {
  GmailSearchResult found = inner().getMessagesByQuery(query, allPages);
  std::vector<GmailThread> threads;
  threads.reserve(found.size());
  for (const GmailThread& thread : found) {
    // Each thread is rebuilt with this wrapper as its mailbox, copying id, subject, snippet and
    // sent date across.
    GmailThread own(this, thread.info());
    own.id = thread.id;
    own.subject = thread.subject;
    own.snippet = thread.snippet;
    own.sent_date = thread.sent_date;
    threads.push_back(std::move(own));
  }
  return GmailSearchResult(this, found.search, std::move(threads));
}

GmailMessageStub CountingMailbox::sendMessage(const GmailComposedMessage& message) {
  GmailMessageStub stub = inner().sendMessage(message);
  std::uint64_t bytes = 0;
  // Counted only after the inner send returned, so a send that throws reports nothing. Files named
  // by path are measured on disk, and inline files by their payload size. A total of zero is not
  // reported.
  for (const auto& path : message.filenames) bytes += get_file_size(path);
  for (const auto& file : message.files) bytes += file.payload.size();
  if (bytes > 0 && bytesMoved_) bytesMoved_(bytes);
  stub.account = this;
  return stub;
}

std::vector<GmailMessage> CountingMailbox::fetchConversation(const std::string& threadId) {
  std::vector<GmailMessage> messages = inner().fetchConversation(threadId);
  for (GmailMessage& message : messages) {
    for (GmailAttachment& attachment : message.attachments) {
      // Rebuilt with the same fields but this wrapper as its mailbox, so a later fetchAttachment
      // on it passes through the counting below.
      attachment = GmailAttachment(this, attachment.threadId, attachment.messageId, attachment.id,
                                   attachment.filename, attachment.mimetype, attachment.filesize);
    }
  }
  return messages;
}

std::optional<std::string> CountingMailbox::fetchAttachment(const GmailAttachment& attachment) {
  std::optional<std::string> content = inner().fetchAttachment(attachment);
  // Only content that arrived is counted, by its length; an empty optional adds nothing.
  if (content && bytesMoved_) bytesMoved_(content->size());
  return content;
}

}  // namespace kestro
