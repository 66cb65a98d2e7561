#pragma once
// The send request: a multipart/form-data post of the compose form (text fields cc,
// msgbody, subject, cmid, to, draft, at, th, rm, bcc, view "sm"; files "file0", "file1", ...)
// answered with an "sr" item. Recipients at the service's domain that name an account get
// the message as a new thread of their own; other addresses are accepted and dropped with
// a log line. Attachments are stored byte for byte under the last component of their name.

#include <httplib.h>

#include <string>

#include "mailservice/content_spool.h"
#include "mailservice/service_context.h"

namespace kestro::mailservice {

// The request header under which the server keeps a multipart post's Content-Type, so that
// the HTTP library hands the body over unparsed.
inline constexpr const char* FORM_CONTENT_TYPE_HEADER = "X-Kestro-Form-Content-Type";

struct SendSession {
  Account account;
  std::string actionToken;
};

// Handles a send whose session is already checked; throws BadRequest for malformed input
// and a wrong action token.
// `spool`, when given, has been storing the body's first file part as it arrived.
void handleSend(const httplib::Request& request, const std::string& body, httplib::Response& response,
                ServiceContext& context, const SendSession& session, ContentSpool* spool = nullptr);

// The addresses of a recipient field ("a@x, Name <b@y>; c@z"); BadRequest(400) for one
// that is not an address.
std::vector<std::string> recipientAddresses(const std::string& field);

}  // namespace kestro::mailservice
