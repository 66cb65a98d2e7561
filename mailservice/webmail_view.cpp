/*
 * Registers the webmail routes on an httplib server and builds their answers. Each mailbox route
 * goes through withSession, which reads the session cookie and asks the store for the account,
 * then either runs the handler or redirects to the sign-in page. Routes that change data call
 * formTokenMatches first and return at once when it refuses. Sign-in pairs a random token in the
 * form with the same token in a short-lived cookie; on success it sets the session cookie and
 * clears that one. Each answer gets securityHeaders with either the page policy or the stricter
 * download policy.
 */
#include "mailservice/webmail_view.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <chrono>

#include "mailservice/log_text.h"
#include "mailservice/login_routes.h"
#include "mailservice/request_checks.h"
#include "mailservice/secret_token.h"
#include "mailservice/session_cookies.h"
#include "mailservice/webmail_view_pages.h"
#include "mailservice/webmail_view_text.h"

namespace kestro::mailservice {

namespace {

// No script, no plug-ins, no framing; styles and pictures only from here; forms post only here.
constexpr const char* PAGE_POLICY =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";
// A download is never a document of ours: it gets a sandbox besides.
constexpr const char* DOWNLOAD_POLICY = "default-src 'none'; frame-ancestors 'none'; sandbox";
// The sign-in form's token cookie lives this long; a form older than this asks again.
constexpr int LOGIN_FORM_SECONDS = 3600;

// Unix time in whole seconds, handed to the list view as view.now.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void securityHeaders(httplib::Response& response, const char* policy) {
  response.set_header("Content-Security-Policy", policy);
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cross-Origin-Resource-Policy", "same-origin");
  response.set_header("Cache-Control", "no-store");
}

void answerHtml(httplib::Response& response, int status, const std::string& html) {
  securityHeaders(response, PAGE_POLICY);
  response.status = status;
  response.set_content(html, "text/html; charset=UTF-8");
}

void seeOther(httplib::Response& response, const std::string& location) {
  securityHeaders(response, PAGE_POLICY);
  response.status = 303;
  response.set_header("Location", location);
}

// A negative maxAgeSeconds leaves out Max-Age, giving a cookie that lasts for the browser session;
// 0 gives "; Max-Age=0", which deletes it. The "__Host-" names need the Secure and Path=/
// attributes and no Domain, which this format keeps.
std::string cookie(const char* name, const std::string& value, int maxAgeSeconds) {
  std::string text = std::string(name) + "=" + value + "; Path=/; Secure; HttpOnly; SameSite=Strict";
  if (maxAgeSeconds >= 0) text += "; Max-Age=" + std::to_string(maxAgeSeconds);
  return text;
}

// An absent cookie and an empty one both come back empty, and callers treat either as no token.
std::string cookieValue(const httplib::Request& request, const char* name) {
  auto cookies = parseCookieHeader(request.get_header_value("Cookie"));
  auto found = cookies.find(name);
  return found == cookies.end() ? std::string() : found->second;
}

// What a signed-in request carries: the account from the store, the raw session token needed to
// close it, and the user shown in the page header.
struct WebSession {
  Account account;
  std::string token;
  WebmailUser user;  // its name and form token, for the page header
  const std::string& formToken() const { return user.formToken; }
};

std::optional<WebSession> currentSession(const httplib::Request& request, ServiceContext& context) {
  std::string token = cookieValue(request, WEBMAIL_SESSION_COOKIE);
  // An empty value means no cookie. Values over 128 bytes are refused before any store lookup.
  if (token.empty() || token.size() > 128) return std::nullopt;
  auto account = context.store.sessionAccount(token, context.settings.sessionIdleSeconds);
  if (!account) return std::nullopt;
  // The form token is derived from the session token, so it stays fixed for the session's life and
  // needs no storage of its own.
  return WebSession{*account, token, WebmailUser{account->user, webmailFormToken(token)}};
}

// Each showing makes a fresh token and puts it both in the form and in the login cookie, which the
// POST handler compares. typedUser refills the user field after a refusal.
void showSignIn(httplib::Response& response, int status, const std::string& notice, const std::string& typedUser) {
  const std::string loginToken = randomHexToken(16);
  answerHtml(response, status, webmailPage("Sign in", nullptr, WebmailFolder::None, signInBody(loginToken, notice, typedUser)));
  response.set_header("Set-Cookie", cookie(WEBMAIL_LOGIN_COOKIE, loginToken, LOGIN_FORM_SECONDS));
}

// Runs `handler` with the session, or sends the browser to the sign-in page.
void withSession(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                 const std::function<void(const WebSession&)>& handler) {
  guarded(request, response, [&] {
    auto session = currentSession(request, context);
    // Without a valid session the handler never runs.
    if (!session) return seeOther(response, "/webmail/login");
    handler(*session);
  });
}

// A form that changes something must carry its session's token. False (and the refusal
// answered) when it does not: then nothing may change.
bool formTokenMatches(const httplib::Request& request, httplib::Response& response, const WebSession& session) {
  // A missing field is logged as "no" and a different value as "wrong"; both give the same 403
  // page.
  auto given = singleParam(request, "csrf");
  if (given && constantTimeEquals(*given, session.formToken())) return true;
  spdlog::warn("{} {}: form of user {} refused: {} form token", request.method, loggable(request.path),
               loggable(session.account.user), given ? "wrong" : "no");
  answerHtml(response, 403,
             webmailPage("Form expired", &session.user, WebmailFolder::None,
                         noticeBody("This form has expired", "Nothing was changed. Go back, reload the page and try again.")));
  // The 403 answer is already set, so the caller must return without changing anything.
  return false;
}

std::string renderList(const WebSession& session, ServiceContext& context, const httplib::Request& request,
                       WebmailFolder folder) {
  ThreadListView view;
  view.folder = folder;
  view.pageSize = context.settings.pageSize;
  view.now = now();
  // Paging starts at the "start" parameter when given, otherwise at view.start as constructed.
  if (auto start = singleParam(request, "start")) view.start = parseCount(*start, "start");
  if (folder == WebmailFolder::Inbox) {
    // The search text is read only for the inbox and cut to its first 1000 bytes; in the trash a
    // "q" parameter is ignored.
    if (auto q = singleParam(request, "q")) view.query = q->substr(0, 1000);
  }
  // A plain inbox without search text keeps the query as constructed.
  ThreadQuery query;
  if (folder == WebmailFolder::Trash) {
    query.kind = ThreadQuery::Kind::Trash;
  } else if (!view.query.empty()) {
    // The protocol's subject search: threads whose subject holds the text as typed.
    query.kind = ThreadQuery::Kind::SubjectContains;
    query.text = view.query;
  }
  ThreadPage page = context.store.listThreads(session.account.id, query, view.start, view.pageSize);
  // Example: /webmail/trash?q=x gives "Trash", and the inbox with a non-empty q gives "Search".
  const char* title = folder == WebmailFolder::Trash ? "Trash" : view.query.empty() ? "Inbox" : "Search";
  return webmailPage(title, &session.user, folder, threadListBody(view, page));
}

}  // namespace

// The fixed prefix keeps this hash apart from any other hash of the session token, so forms can
// carry it without showing the cookie value.
std::string webmailFormToken(const std::string& sessionToken) {
  return toHex(sha256("kestro webmail form token\n" + sessionToken));
}

void installWebmailView(httplib::Server& server, ServiceContext& context) {
  server.Get("/webmail", [](const httplib::Request&, httplib::Response& response) { seeOther(response, WEBMAIL_PATH); });

  // The stylesheet and picture need no session, so the sign-in page can use them too.
  server.Get("/webmail/style.css", [](const httplib::Request&, httplib::Response& response) {
    securityHeaders(response, PAGE_POLICY);
    response.set_header("Cache-Control", "max-age=3600");
    response.set_content(webmailStyleSheet(), "text/css; charset=UTF-8");
  });
  server.Get("/webmail/clip.svg", [](const httplib::Request&, httplib::Response& response) {
    // The SVG gets the sandboxing download policy, so a script inside it could not run.
    securityHeaders(response, DOWNLOAD_POLICY);
    response.set_header("Cache-Control", "max-age=3600");
    response.set_content(paperclipPicture(), "image/svg+xml");
  });

  server.Get("/webmail/login", [&context](const httplib::Request& request, httplib::Response& response) {
    guarded(request, response, [&] {
      // A visitor already signed in goes straight to the message list.
      if (currentSession(request, context)) return seeOther(response, WEBMAIL_PATH);
      showSignIn(response, 200, "", "");
    });
  });

  server.Post("/webmail/login", [&context](const httplib::Request& request, httplib::Response& response) {
    guarded(request, response, [&] {
      // A missing field becomes empty and is refused by the checks below.
      const std::string typed = singleParam(request, "user").value_or("");
      const std::string password = singleParam(request, "password").value_or("");
      const std::string formToken = singleParam(request, "login_token").value_or("");
      const std::string cookieToken = cookieValue(request, WEBMAIL_LOGIN_COOKIE);
      // A sign-in form of ours, posted by the browser that fetched it: no other site can
      // sign a visitor in to an account of its choosing.
      if (formToken.empty() || !constantTimeEquals(formToken, cookieToken)) {
        spdlog::warn("webmail sign-in from {} refused: no matching sign-in form token", loggable(request.remote_addr));
        return showSignIn(response, 403, "The sign-in form had expired. Please sign in again.", typed);
      }
      const std::string user = loginUser(typed, context.settings.domain);
      // An empty user from loginUser is handled the same way as an empty field.
      if (user.empty() || password.empty()) return showSignIn(response, 200, "Enter your user name and password.", typed);
      // The throttle is asked before authenticate, so an attempt that is held back never tests the
      // password.
      if (auto wait = context.throttle.wait(user, request.remote_addr); wait.count() > 0) {
        spdlog::info("webmail sign-in for user {} from {} held back for {} s after failed logins", loggable(user),
                     loggable(request.remote_addr), wait.count());
        showSignIn(response, 429,
                   "Too many failed sign-ins. Try again in " + std::to_string(wait.count()) + " seconds.", typed);
        // Set after showSignIn, which fills in the rest of the answer.
        response.set_header("Retry-After", std::to_string(wait.count()));
        return;
      }
      auto account = context.store.authenticate(user, password);
      if (!account) {
        // Only failures add to the throttle count; success is reported at once below.
        context.throttle.failed(user, request.remote_addr);
        spdlog::info("webmail sign-in refused for user {} from {}", loggable(user), loggable(request.remote_addr));
        return showSignIn(response, 200, "User name and password do not match.", typed);
      }
      context.throttle.succeeded(user, request.remote_addr);
      const std::string token = context.store.openSession(account->id, context.settings.sessionIdleSeconds);
      spdlog::info("webmail session opened for user {}", loggable(account->user));
      seeOther(response, WEBMAIL_PATH);
      // httplib keeps headers in a multimap, so these two calls send two Set-Cookie lines: the new
      // session and the deleted login cookie.
      response.set_header("Set-Cookie", cookie(WEBMAIL_SESSION_COOKIE, token, -1));
      response.set_header("Set-Cookie", cookie(WEBMAIL_LOGIN_COOKIE, "", 0));
    });
  });

  // Sign-out is a POST with the form token, so another site cannot end a session with a link.
  server.Post("/webmail/logout", [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      if (!formTokenMatches(request, response, session)) return;
      context.store.closeSession(session.token);
      spdlog::info("webmail session closed for user {}", loggable(session.account.user));
      seeOther(response, "/webmail/login");
      // Max-Age=0 removes the session cookie from the browser after the store has closed the
      // session.
      response.set_header("Set-Cookie", cookie(WEBMAIL_SESSION_COOKIE, "", 0));
    });
  });

  server.Get(WEBMAIL_PATH, [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      answerHtml(response, 200, renderList(session, context, request, WebmailFolder::Inbox));
    });
  });
  server.Get("/webmail/trash", [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      answerHtml(response, 200, renderList(session, context, request, WebmailFolder::Trash));
    });
  });

  server.Get("/webmail/message", [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      std::int64_t threadId = parseHexId(requiredParam(request, "th"), "th");
      auto conversation = context.store.conversation(session.account.id, threadId, true);
      if (!conversation) {
        answerHtml(response, 404,
                   webmailPage("Not found", &session.user, WebmailFolder::None,
                               noticeBody("No such message", "It may have been removed.")));
        return;
      }
      answerHtml(response, 200,
                 webmailPage(conversation->thread.subject.empty() ? "(no subject)" : conversation->thread.subject,
                             &session.user, WebmailFolder::None, conversationBody(*conversation, session.formToken())));
    });
  });

  server.Get("/webmail/attachment", [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      std::int64_t threadId = parseHexId(requiredParam(request, "th"), "th");
      std::int64_t attachmentId = parseCount(requiredParam(request, "att"), "att");
      // The account id goes to the store together with both ids, so the lookup is made within the
      // signed-in user's mailbox.
      auto found = context.store.attachment(session.account.id, threadId, attachmentId);
      if (!found) {
        answerHtml(response, 404,
                   webmailPage("Not found", &session.user, WebmailFolder::None,
                               noticeBody("No such attachment", "It may have been removed.")));
        return;
      }
      securityHeaders(response, DOWNLOAD_POLICY);
      // attachmentDisposition builds the header from the stored file name.
      response.set_header("Content-Disposition", attachmentDisposition(found->filename));
      // The bytes as they were attached, never shown as the type the sender claimed.
      response.body = std::move(found->content);
      response.set_header("Content-Type", "application/octet-stream");
    });
  });

  server.Post("/webmail/trash-thread", [&context](const httplib::Request& request, httplib::Response& response) {
    withSession(request, response, context, [&](const WebSession& session) {
      if (!formTokenMatches(request, response, session)) return;
      std::int64_t threadId = parseHexId(requiredParam(request, "th"), "th");
      // A thread that is not found is only logged; both outcomes redirect to the list.
      bool done = context.store.trashThread(session.account.id, threadId);
      spdlog::info("webmail user {}: thread {} {}", loggable(session.account.user), hexId(threadId),
                   done ? "moved to the trash" : "not found");
      seeOther(response, WEBMAIL_PATH);
    });
  });
}

}  // namespace kestro::mailservice
