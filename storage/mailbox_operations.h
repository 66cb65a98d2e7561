#pragma once
// The retrying mailbox operations: the only way the storage layer reaches a mailbox.
// Each makes up to NUMBER_RETRIES attempts; an attempt fails when the mailbox throws
// anything (and, for the fetches, when it brings nothing). Between two attempts the
// session is asked to pause (Mailbox::pauseBeforeRetry) for a growing time,
// RETRY_PAUSES, so that a service restarting for a few seconds, or dropping one request
// in a few, does not fail the operation. After the last failed attempt they throw
// GmailException with the caller's error text and the operation's suffix.
// Each failed attempt writes one diagnostic line to standard error (never to the
// user's log). A retried send may store a message twice when only its reply was lost;
// every other operation here is idempotent.
// Call from the thread that uses `session`.

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "webmail/mailbox.h"

namespace kestro {

// Six attempts: with four, a service that drops three requests in ten fails about one
// upload or download of a few parts in twenty; with six, about one in three hundred.
inline constexpr int NUMBER_RETRIES = 6;

// The pauses before each further attempt: together (7.5 s) longer than a service
// restart of five seconds, and short enough that a service that is gone is reported
// within seconds.
inline constexpr std::array<std::chrono::milliseconds, NUMBER_RETRIES - 1> RETRY_PAUSES = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

// Searches "subject:" + subject over all pages; the result may be empty.
// Throws GmailException(errorText + " getMessagesByQuery failed!").
GmailSearchResult getMessagesByQuerySubject(Mailbox& session, const std::string& subject,
                                            const std::string& errorText);

// Searches, then trashes every thread found, in order (their own results are not
// checked); a retry searches again, so trashed threads are not met twice. True.
// Throws GmailException(errorText + " _trashMessageByQuerySubject failed!").
bool trashMessageByQuerySubject(Mailbox& session, const std::string& subject, const std::string& errorText);

// Sends `message`. True. Throws GmailException(errorText + " _sendMessage failed!").
bool sendMessage(Mailbox& session, const GmailComposedMessage& message, const std::string& errorText);

// Composes a message to `receiver` and sends it with the error text
// "writeMessageTo <receiver> error!". True, or throws as sendMessage.
bool writeMessageTo(Mailbox& session, const std::string& receiver, const std::string& subject,
                    const std::string& body, const std::vector<std::filesystem::path>& filenames = {});

// The thread's messages (its conversation request, when they are not held yet); the
// list may be empty. Throws GmailException(errorText + " getMessages failed!").
std::vector<GmailMessage>& getThreadMessages(Mailbox& session, GmailThread& thread, const std::string& errorText);

// The conversation of thread `threadId`, fetched from `session` and not kept in any
// thread object (for a companion session, see Mailbox::openCompanion); the list may be
// empty. Throws GmailException(errorText + " getMessages failed!").
std::vector<GmailMessage> fetchThreadMessages(Mailbox& session, const std::string& threadId,
                                              const std::string& errorText);

// The attachment's bytes, fetched from `session` and not kept in the attachment; an
// attempt that brings no bytes (an HTTP error status) counts as failed.
// Throws GmailException(errorText + " getAttachment failed!").
std::string getAttachmentContent(Mailbox& session, const GmailAttachment& attachment, const std::string& errorText);

}  // namespace kestro
