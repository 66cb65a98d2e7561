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

// The user part of a login name: "alice@<our domain>" (any case) is taken as "alice".
// Every way in (the protocol login, the webmail sign-in) names users so, and the login
// throttle counts failures under that one name.
std::string loginUser(const std::string& name, const std::string& domain);

// Runs `handler`, turning BadRequest and other failures into error answers and log lines.
void guarded(const httplib::Request& request, httplib::Response& response, const std::function<void()>& handler);

}  // namespace kestro::mailservice
