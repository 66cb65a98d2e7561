#pragma once
// The data requests under the mail base address ("/mail/", and "/a/<domain>" for hosted
// domains): thread lists, conversations, attachment downloads, trash actions and sends,
// each answered in the form the web client reads. A request without a live session gets
// 401; a changing request whose action token is not its session's gets 403; malformed
// input gets 400 (415 for a send that is not multipart/form-data).

#include <httplib.h>

#include "mailservice/service_context.h"

namespace kestro::mailservice {

void installMailRoutes(httplib::Server& server, ServiceContext& context);

struct Session {
  Account account;
  std::string token;
};

// What a send's request head must show before its body is read: the mail path of our
// domain, a live session and that session's action token cookie. Throws BadRequest
// (404, 401, 403).
Session checkSendHead(const httplib::Request& request, ServiceContext& context);

// Whether a request goes to the mail base address (where sends are posted).
bool isMailPath(const std::string& path);

}  // namespace kestro::mailservice
