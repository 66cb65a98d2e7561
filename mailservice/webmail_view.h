#pragma once
// The webmail view: HTML pages under /webmail/ for reading the mailbox in a browser and
// saving attachments (a user rescuing a file saves its part attachments here). Sign-in,
// message list (newest first, subject search, pages), message page with attachment
// downloads, move to trash, the trash folder, sign-out.
//
// Every answer carries a Content-Security-Policy that allows no script at all, and
// nosniff, no-framing, no-referrer and no-store headers. The session lives in the cookie
// "__Host-webmail-session" (Secure, HttpOnly, SameSite=Strict, Path=/); every form that
// changes something carries a token derived from that session and is refused (nothing
// changed, 403) without it. Sign-in counts towards the same throttle as the protocol login
// and carries a token of its own, bound to a short-lived cookie. Downloads are served as
// "attachment" with a sanitised RFC 6266 file name and never as the type the mail claims.

#include <httplib.h>

#include "mailservice/service_context.h"

namespace kestro::mailservice {

void installWebmailView(httplib::Server& server, ServiceContext& context);

inline constexpr const char* WEBMAIL_SESSION_COOKIE = "__Host-webmail-session";
inline constexpr const char* WEBMAIL_LOGIN_COOKIE = "__Host-webmail-login";

// The token the forms of a session carry; a one-way function of the session token.
std::string webmailFormToken(const std::string& sessionToken);

}  // namespace kestro::mailservice
