#pragma once
// The mailbox factory of the real program: an ImapMailbox when the endpoints name an
// IMAP address, else a GmailAccount for the web service. An IMAP address that does not
// parse fails the login with GmailError naming the reason. IMAP connections do not go
// through the web proxy: a proxy given with an IMAP address is noted in the diagnostic
// log and not used.

#include "foundation/service_endpoints.h"
#include "storage/node_manager.h"

namespace kestro {

MailboxFactory gmailAccountFactory(ServiceEndpoints endpoints = {});

}  // namespace kestro
