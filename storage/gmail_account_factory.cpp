/*
 * Builds the MailboxFactory that login calls: a lambda holding its own copy of the endpoints,
 * which on each call makes a web GmailAccount or an ImapMailbox depending on usesImap, parsing the
 * IMAP address anew each time.
 */
#include "storage/gmail_account_factory.h"

#include <stdexcept>

#include "ostrel/diagnostic_log.h"
#include "webmail/gmail_account.h"
#include "webmail/imap_mailbox.h"

namespace kestro {

MailboxFactory gmailAccountFactory(ServiceEndpoints endpoints) {
  return [endpoints = std::move(endpoints)](const std::string& user, const std::string& password,
                                            const std::optional<std::string>& proxy) -> std::unique_ptr<Mailbox> {
    if (!endpoints.usesImap()) return std::make_unique<GmailAccount>(user, password, proxy, std::string(), endpoints);
    ImapLocation location;
    try {
      location = parseImapUrl(endpoints.imapUrl);
    } catch (const std::invalid_argument& bad) {
      // The parse failure is rethrown as GmailError with the same text, so the caller of the
      // factory sees GmailError naming the reason.
      throw GmailError(bad.what());
    }
    location.endpoint.caFile = endpoints.caFile;
    if (proxy) KS_LOG_WARN("the proxy {} is not used for the IMAP store {}", *proxy, endpoints.imapUrl);
    return std::make_unique<ImapMailbox>(user, password, std::move(location), endpoints.mailDomain);
  };
}

}  // namespace kestro
