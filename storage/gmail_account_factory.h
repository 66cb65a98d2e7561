#pragma once
// The mailbox factory of the real program: a GmailAccount for the given service endpoints.

#include "foundation/service_endpoints.h"
#include "storage/node_manager.h"

namespace kestro {

MailboxFactory gmailAccountFactory(ServiceEndpoints endpoints = {});

}  // namespace kestro
