/*
 * Implements the retrying mailbox operations as thin wrappers around one template, withRetries.
 * Each passes it a lambda that makes one mailbox request and wraps the result in std::optional, a
 * lambda that prints the diagnostic line of a failed attempt, and the text of the final
 * GmailException. The lambdas capture by reference, which holds because withRetries calls them all
 * before it returns. Operations whose request gives nothing to check (send, trash) give
 * optional(true) once the request returns without throwing.
 */
#include "storage/mailbox_operations.h"

#include <exception>
#include <iostream>
#include <optional>
#include <type_traits>

#include "storage/gmail_exception.h"

namespace kestro {

namespace {

// Runs `attempt` until it gives a value, at most NUMBER_RETRIES times, pausing between
// attempts. `attempt` gives nothing, or throws, when it failed; `describeFailure` writes the
// diagnostic line of a failed attempt.
template <typename Attempt, typename Describe>
auto withRetries(Mailbox& session, Attempt&& attempt, Describe&& describeFailure, const std::string& failureText)
    -> typename std::invoke_result_t<Attempt>::value_type {
  // Attempts run 1..NUMBER_RETRIES, and the pause before attempt N is RETRY_PAUSES[N-2]. So the
  // first attempt does not wait, attempt 2 waits 500 ms, and attempt 6 waits the last 2000 ms.
  for (int tried = 1; tried <= NUMBER_RETRIES; ++tried) {
    if (tried > 1) session.pauseBeforeRetry(RETRY_PAUSES[static_cast<std::size_t>(tried - 2)]);
    try {
      // An empty optional falls through to the "no content" line, and an exception is caught
      // below; both lead on to the next attempt.
      if (auto result = attempt()) return std::move(*result);
      describeFailure("no content");
    } catch (const std::exception& error) {
      describeFailure(error.what());
    }
  }
  throw GmailException(failureText);
}

}  // namespace

GmailSearchResult getMessagesByQuerySubject(Mailbox& session, const std::string& subject,
                                            const std::string& errorText) {
  return withRetries(
      session, [&] { return std::optional(session.getMessagesByQuery("subject:" + subject, true)); },
      [&](const char* what) { std::cerr << "Exception _getMessagesByQuerySubject:" << subject << " (" << what << ")\n"; },
      errorText + " getMessagesByQuery failed!");
}

bool trashMessageByQuerySubject(Mailbox& session, const std::string& subject, const std::string& errorText) {
  return withRetries(
      session,
      [&] {
        GmailSearchResult found = session.getMessagesByQuery("subject:" + subject, true);
        // A throw while trashing one thread fails the whole attempt. The retry searches again, so
        // threads already trashed are no longer found.
        for (GmailThread& thread : found) session.trashThread(thread);
        return std::optional(true);
      },
      [&](const char* what) { std::cerr << "Exception _trashMessageByQuerySubject: " << subject << " (" << what << ")\n"; },
      errorText + " _trashMessageByQuerySubject failed!");
}

bool sendMessage(Mailbox& session, const GmailComposedMessage& message, const std::string& errorText) {
  return withRetries(
      session,
      [&] {
        session.sendMessage(message);
        return std::optional(true);
      },
      [&](const char* what) { std::cerr << "Exception _sendMessage: " << message.subject << " (" << what << ")\n"; },
      errorText + " _sendMessage failed!");
}

bool writeMessageTo(Mailbox& session, const std::string& receiver, const std::string& subject,
                    const std::string& body, const std::vector<std::filesystem::path>& filenames) {
  GmailComposedMessage message;
  message.to = receiver;
  message.subject = subject;
  message.body = body;
  message.filenames = filenames;
  return sendMessage(session, message, "writeMessageTo " + receiver + " error!");
}

std::vector<GmailMessage>& getThreadMessages(Mailbox& session, GmailThread& thread, const std::string& errorText) {
  // thread.messages() gives a reference, so its address is wrapped to fit the optional-based
  // retry. That optional is never empty; a throw from the conversation request is what leads to a
  // retry.
  return *withRetries(
      session, [&] { return std::optional(&thread.messages()); },
      [&](const char* what) { std::cerr << "Exception _getMessages: thread " << thread.id << " (" << what << ")\n"; },
      errorText + " getMessages failed!");
}

std::vector<GmailMessage> fetchThreadMessages(Mailbox& session, const std::string& threadId,
                                              const std::string& errorText) {
  return withRetries(
      session, [&] { return std::optional(session.fetchConversation(threadId)); },
      [&](const char* what) { std::cerr << "Exception _getMessages: thread " << threadId << " (" << what << ")\n"; },
      errorText + " getMessages failed!");
}

std::string getAttachmentContent(Mailbox& session, const GmailAttachment& attachment, const std::string& errorText) {
  return withRetries(
      session,
      [&] {
        std::optional<std::string> content = session.fetchAttachment(attachment);
        // Empty bytes count as nothing, so an attempt that brings an empty body is retried like a
        // failed one and, after every attempt, ends in GmailException.
        if (content && content->empty()) content.reset();
        return content;
      },
      [&](const char* what) {
        std::cerr << "Exception _getAttachment: " << attachment.filename << " (" << what << ")\n";
      },
      errorText + " getAttachment failed!");
}

}  // namespace kestro
