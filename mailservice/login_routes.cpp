/*
 * Serves the sign-in routes. A form login checks the throttle and then the password, and answers
 * with a link that carries a short-lived login ticket under the origin the client used. Redeeming
 * that ticket opens a session and sets its cookies. Hosted-domain logins skip the ticket and get
 * the session cookies in their answer. guarded() wraps each handler and turns exceptions into
 * error answers.
 */
#include "mailservice/login_routes.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "mailservice/log_text.h"
#include "mailservice/request_checks.h"
#include "mailservice/session_cookies.h"

namespace kestro::mailservice {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// https://host:port of this service as the client named it in its Host header, so that the
// continuation address reaches the same place; the bound port when the header names none.
std::string originFor(const httplib::Request& request, const ServiceContext& context) {
  std::string host = request.get_header_value("Host");
  std::string name = context.settings.publicHost;
  std::string port = std::to_string(context.httpsPort);
  // host := name | "[" IPv6 "]", then optionally ":" port; anything else is ignored.
  if (host.empty()) return "https://" + name + ":" + port;
  // For a bracketed IPv6 host the name runs to "]", and otherwise to the first ":".
  std::size_t nameEnd = host.front() == '[' ? host.find(']') : host.find(':');
  // Keeps "]" in the name. For example, "[::1]:8443" gives the name "[::1]" and the port ":8443".
  if (!host.empty() && host.front() == '[' && nameEnd != std::string::npos) ++nameEnd;
  std::string givenName = host.substr(0, nameEnd);
  std::string givenPort = nameEnd < host.size() ? host.substr(nameEnd) : "";
  bool nameOk = !givenName.empty() && givenName.size() <= 253 &&
                std::all_of(givenName.begin(), givenName.end(), [](unsigned char c) {
                  return std::isalnum(c) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':';
                });
  // The port part must be ":" followed by one to five digits.
  bool portOk = givenPort.empty() ||
                (givenPort.size() >= 2 && givenPort.size() <= 6 && givenPort[0] == ':' &&
                 std::all_of(givenPort.begin() + 1, givenPort.end(), [](unsigned char c) { return std::isdigit(c); }));
  // Name and port are taken from the header only together; if either fails the check, both come
  // from the settings.
  if (nameOk && portOk) {
    name = givenName;
    if (!givenPort.empty()) port = givenPort.substr(1);
  }
  std::string origin = "https://" + name;
  // 443 is left out of the origin.
  if (port != "443") origin.append(":").append(port);
  return origin;
}

const char* const LOGIN_FORM =
    "<form method=\"post\" action=\"/accounts/ServiceLoginBoxAuth\">"
    "<input type=\"hidden\" name=\"continue\" value=\"/mail/\">"
    "<p>User name <input name=\"Email\"></p><p>Password <input type=\"password\" name=\"Passwd\"></p>"
    "<p><input type=\"submit\" value=\"Sign in\"></p></form>";

void answerPage(httplib::Response& response, const std::string& title, const std::string& body) {
  response.set_content("<html><head><meta content=\"text/html; charset=UTF-8\" http-equiv=\"content-type\"><title>" +
                           title + "</title></head>\n<body>" + body + "</body></html>\n",
                       "text/html; charset=UTF-8");
}

void setSessionCookies(httplib::Response& response, const std::string& token) {
  // Both cookies come from one token: the session token itself and the action token that
  // actionTokenFor() derives from it.
  response.set_header("Set-Cookie", setCookieValue(SESSION_COOKIE, token, true));
  response.set_header("Set-Cookie", setCookieValue(ACTION_TOKEN_COOKIE, actionTokenFor(token), false));
}

// True (and the request answered) when failed logins hold this one back.
bool heldBack(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
              const std::string& user) {
  // The wait is keyed by user and client address; zero means no hold.
  const auto wait = context.throttle.wait(user, request.remote_addr);
  if (wait.count() == 0) return false;
  spdlog::info("login for user {} from {} held back for {} s after failed logins", loggable(user),
               loggable(request.remote_addr), wait.count());
  answerPage(response, "Sign in",
             "<p>Too many failed logins. Try again in " + std::to_string(wait.count()) + " seconds.</p>");
  response.status = 429;
  response.set_header("Retry-After", std::to_string(wait.count()));
  return true;
}

// The account when the password matches; counts the outcome for the throttle.
std::optional<Account> checkLogin(const httplib::Request& request, ServiceContext& context, const std::string& user,
                                  const std::string& password) {
  // Every outcome is reported to the throttle, so the failures it counts come from real password
  // checks.
  auto account = context.store.authenticate(user, password);
  if (account) {
    context.throttle.succeeded(user, request.remote_addr);
  } else {
    context.throttle.failed(user, request.remote_addr);
    spdlog::info("login refused for user {} from {}", loggable(user), loggable(request.remote_addr));
  }
  return account;
}

}  // namespace

// Drops a trailing "@" plus the service's domain, compared without case: "Ann@D" with domain "d"
// gives "Ann". A name that is only the suffix is kept whole, because the name must be longer than
// the suffix.
std::string loginUser(const std::string& name, const std::string& domain) {
  std::string suffix = std::string("@").append(lowerAscii(domain));
  std::string lowered = lowerAscii(name);
  if (lowered.size() > suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0)
    return name.substr(0, name.size() - suffix.size());
  return name;
}

// BadRequest is caught first, so its own status and message reach the client. Any other exception
// is logged and answered with a generic 500.
void guarded(const httplib::Request& request, httplib::Response& response, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const BadRequest& refused) {
    spdlog::warn("{} {}: refused with {}: {}", request.method, loggable(request.path), refused.status(),
                 loggable(refused.what()));
    answerError(response, refused.status(), refused.what());
  } catch (const std::exception& error) {
    spdlog::error("{} {}: failed: {}", request.method, loggable(request.path), loggable(error.what()));
    answerError(response, 500, "Internal error");
  }
}

void installLoginRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get(LOGIN_PATH, [](const httplib::Request&, httplib::Response& response) {
    answerPage(response, "Sign in", LOGIN_FORM);
  });

  server.Post(LOGIN_PATH, [&context](const httplib::Request& request, httplib::Response& response) {
    guarded(request, response, [&] {
      // The name is normalized before the throttle check, so "Ann" and "Ann@domain" share one
      // throttle entry.
      std::string user = loginUser(requiredParam(request, "Email"), context.settings.domain);
      std::string password = requiredParam(request, "Passwd");
      // A held-back login returns before authenticate() runs, so no password is tried while the
      // hold lasts.
      if (heldBack(request, response, context, user)) return;
      auto account = checkLogin(request, context, user, password);
      if (!account) {
        answerPage(response, "Sign in", "<p>Username and password do not match.</p>" + std::string(LOGIN_FORM));
        return;
      }
      std::string origin = originFor(request, context);
      // The ticket lasts loginTicketSeconds and is bound to the account; the continuation route
      // exchanges it for a session.
      std::string ticket = context.store.issueLoginTicket(account->id, context.settings.loginTicketSeconds);
      // The final mail address is percent-encoded as a parameter of the continuation, and the
      // continuation in turn as a parameter of the link.
      std::string continuation = origin + CONTINUATION_PATH + "?ticket=" + ticket +
                                 "&continue=" + percentEncode(origin + MAIL_PATH);
      std::string link = origin + "/accounts/CheckCookie?continue=" + percentEncode(continuation);
      spdlog::info("login accepted for user {}", loggable(account->user));
      answerPage(response, "Redirecting", "<a href=\"" + link + "\">Continue</a>");
    });
  });

  server.Get(CONTINUATION_PATH, [&context](const httplib::Request& request, httplib::Response& response) {
    guarded(request, response, [&] {
      auto account = context.store.redeemLoginTicket(requiredParam(request, "ticket"));
      // An unknown or expired ticket throws, and guarded() answers it with 403.
      if (!account) throw BadRequest(403, "unknown or expired login ticket");
      std::string token = context.store.openSession(account->id, context.settings.sessionIdleSeconds);
      setSessionCookies(response, token);
      spdlog::info("session opened for user {}", loggable(account->user));
      answerPage(response, "Signed in", "<a href=\"/mail/\">Mail</a>");
    });
  });

  // Hosted-domain accounts post their login here and take the session from its answer.
  server.Post(R"(/a/([^/]+)/LoginAction)", [&context](const httplib::Request& request,
                                                      httplib::Response& response) {
    guarded(request, response, [&] {
      // The domain in the path is compared without case; any other domain is answered with 404.
      if (lowerAscii(request.matches[1]) != lowerAscii(context.settings.domain))
        throw BadRequest(404, "unknown domain");
      std::string user = loginUser(requiredParam(request, "userName"), context.settings.domain);
      std::string password = requiredParam(request, "password");
      if (heldBack(request, response, context, user)) return;
      auto account = checkLogin(request, context, user, password);
      if (!account) {
        answerPage(response, "Sign in", "<p>Username and password do not match.</p>");
        return;
      }
      // This route opens the session at once, with no ticket step.
      setSessionCookies(response, context.store.openSession(account->id, context.settings.sessionIdleSeconds));
      spdlog::info("session opened for user {}", loggable(account->user));
      answerPage(response, "Signed in", "<a href=\"/a/" + percentEncode(context.settings.domain) + "\">Mail</a>");
    });
  });
}

}  // namespace kestro::mailservice
