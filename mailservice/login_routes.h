#pragma once
// The login exchange: the login form post (answered with the "CheckCookie?continue=" link
// when the password matches, without it when not), the continuation request that redeems
// the link's one-time ticket and sets the session cookies, and the hosted-domain login.

#include <httplib.h>

#include "mailservice/service_context.h"

namespace kestro::mailservice {

inline constexpr const char* LOGIN_PATH = "/accounts/ServiceLoginBoxAuth";
inline constexpr const char* CONTINUATION_PATH = "/accounts/SetSID";
inline constexpr const char* MAIL_PATH = "/mail/";

void installLoginRoutes(httplib::Server& server, ServiceContext& context);

// Runs `handler`, turning BadRequest and other failures into error answers and log lines.
void guarded(const httplib::Request& request, httplib::Response& response, const std::function<void()>& handler);

}  // namespace kestro::mailservice
