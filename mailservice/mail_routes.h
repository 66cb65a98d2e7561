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

}  // namespace kestro::mailservice
