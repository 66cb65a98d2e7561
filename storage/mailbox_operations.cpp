#include "storage/mailbox_operations.h"

#include <exception>
#include <iostream>

#include "storage/gmail_exception.h"

namespace kestro {

GmailSearchResult getMessagesByQuerySubject(Mailbox& session, const std::string& subject,
                                            const std::string& errorText) {
  for (int attempt = 1; attempt <= NUMBER_RETRIES; ++attempt) {
    try {
      return session.getMessagesByQuery("subject:" + subject, true);
    } catch (const std::exception& error) {
      std::cerr << "Exception _getMessagesByQuerySubject:" << subject << " (" << error.what() << ")\n";
    }
  }
  throw GmailException(errorText + " getMessagesByQuery failed!");
}

bool trashMessageByQuerySubject(Mailbox& session, const std::string& subject, const std::string& errorText) {
  for (int attempt = 1; attempt <= NUMBER_RETRIES; ++attempt) {
    try {
      GmailSearchResult found = session.getMessagesByQuery("subject:" + subject, true);
      for (GmailThread& thread : found) session.trashThread(thread);
      return true;
    } catch (const std::exception& error) {
      std::cerr << "Exception _trashMessageByQuerySubject: " << subject << " (" << error.what() << ")\n";
    }
  }
  throw GmailException(errorText + " _trashMessageByQuerySubject failed!");
}

bool sendMessage(Mailbox& session, const GmailComposedMessage& message, const std::string& errorText) {
  for (int attempt = 1; attempt <= NUMBER_RETRIES; ++attempt) {
    try {
      session.sendMessage(message);
      return true;
    } catch (const std::exception& error) {
      std::cerr << "Exception _sendMessage: " << message.subject << " (" << error.what() << ")\n";
    }
  }
  throw GmailException(errorText + " _sendMessage failed!");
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

}  // namespace kestro
