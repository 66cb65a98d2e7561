#pragma once
// The four retrying mailbox operations: the only way the storage layer reaches a
// mailbox. Each makes up to NUMBER_RETRIES attempts, with no pause between them; an
// attempt fails when the mailbox throws anything. After the last failed attempt they
// throw GmailException with the caller's error text and the operation's suffix.
// Each failed attempt writes one diagnostic line to standard error (never to the
// user's log). A retried send may store a message twice when only its reply was lost.
// Call from the thread that uses `session`.

#include <filesystem>
#include <string>
#include <vector>

#include "webmail/mailbox.h"

namespace kestro {

inline constexpr int NUMBER_RETRIES = 4;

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

}  // namespace kestro
