#include "storage/gmail_account_factory.h"

#include "webmail/gmail_account.h"

namespace kestro {

MailboxFactory gmailAccountFactory(ServiceEndpoints endpoints) {
  return [endpoints = std::move(endpoints)](const std::string& user, const std::string& password,
                                            const std::optional<std::string>& proxy) -> std::unique_ptr<Mailbox> {
    return std::make_unique<GmailAccount>(user, password, proxy, std::string(), endpoints);
  };
}

}  // namespace kestro
