/*
 * Serves the mail data requests: dataRequest checks the domain and session of each GET and picks a
 * handler by its "view" and "act" parameters. Each handler answers with a DataPage. sendRequest
 * takes each POST: it checks the head before reading any body, then either drains or refuses the
 * body, or reads it into a per-thread reused buffer. It may spool a large attachment while the
 * body arrives, then passes the result to handleSend. Handlers throw BadRequest for refusals, and
 * guarded turns those into error answers.
 */
#include "mailservice/mail_routes.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <set>

#include "mailservice/content_spool.h"
#include "mailservice/data_page.h"
#include "mailservice/date_text.h"
#include "mailservice/log_text.h"
#include "mailservice/login_routes.h"
#include "mailservice/request_checks.h"
#include "mailservice/secret_token.h"
#include "mailservice/send_request.h"
#include "mailservice/session_cookies.h"

namespace kestro::mailservice {

namespace {

// Seconds since the Unix epoch by the system clock, used as "today" for list dates and in the "ts"
// record.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Bytes go through unsigned char because tolower on a negative char is undefined. This is used for
// comparing domains regardless of case.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An empty session cookie counts as absent. Both a missing cookie and a session that is unknown or
// idle too long give 401. The raw token is kept because the action token is derived from it.
Session requireSession(const httplib::Request& request, ServiceContext& context) {
  auto cookies = parseCookieHeader(request.get_header_value("Cookie"));
  auto sid = cookies.find(SESSION_COOKIE);
  if (sid == cookies.end() || sid->second.empty()) throw BadRequest(401, "not signed in");
  auto account = context.store.sessionAccount(sid->second, context.settings.sessionIdleSeconds);
  if (!account) throw BadRequest(401, "session unknown or expired");
  return Session{*account, sid->second};
}

// No action token is stored: the expected one is computed from the session token each time. A
// missing token and a wrong one both give 403.
void requireActionToken(const Session& session, const std::optional<std::string>& given) {
  if (!given || !constantTimeEquals(*given, actionTokenFor(session.token)))
    throw BadRequest(403, "missing or wrong action token");
}

void answerDataPage(httplib::Response& response, DataPage& page) {
  response.set_content(page.html(), "text/html; charset=UTF-8");
}

// Every answer page begins with the "v" record carrying the version text.
DataPage newPage() {
  DataPage page;
  page.add("v", {PageValue::text("kestro-mailservice " KESTRO_VERSION_TEXT)});
  return page;
}

// The field order is fixed by what the web client reads. Unread dates are wrapped in <b>, and
// authors gain a count when a thread has several messages: "bob" with 3 messages becomes "bob
// (3)".
PageValue threadRecord(const ThreadSummary& thread, std::int64_t today) {
  std::string date = threadListDate(thread.updated, today);
  if (thread.unread) date = "<b>" + date + "</b>";
  std::string authors = thread.author;
  if (thread.messageCount > 1) authors += " (" + std::to_string(thread.messageCount) + ")";
  return PageValue::list({
      PageValue::text(hexId(thread.id)),
      PageValue::number(thread.unread ? 1 : 0),
      PageValue::number(0),
      PageValue::text(date),
      PageValue::text(authors),
      PageValue::text(""),
      PageValue::listedSubject(thread.subject),
      PageValue::text(thread.snippet),
      PageValue::list({}),
      PageValue::text(thread.hasAttachment ? "<img class=\"attachment\">" : ""),
      PageValue::text(hexId(thread.lastMessageId)),
      PageValue::text(""),
  });
}

// For example, q = subject:"lunch plans" becomes SubjectContains "lunch plans", an empty q or
// "in:inbox" becomes Live, and "hello" becomes TextContains. The search kinds starred, drafts,
// sent and spam all map to Kind::Nothing. Any other kind is a 400.
ThreadQuery queryFor(const std::string& search, const std::optional<std::string>& q) {
  ThreadQuery query;
  if (search == "query") {
    if (!q) throw BadRequest(400, "missing parameter q");
    static const std::string subjectKey = "subject:";
    if (q->compare(0, subjectKey.size(), subjectKey) == 0) {
      std::string text = q->substr(subjectKey.size());
      // subject:"several words" names the words between the quotes.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      query.kind = ThreadQuery::Kind::SubjectContains;
      query.text = text;
    } else if (*q == "in:anywhere") {
      query.kind = ThreadQuery::Kind::Anywhere;
    } else if (*q == "in:trash") {
      query.kind = ThreadQuery::Kind::Trash;
    } else if (q->empty() || *q == "in:inbox" || *q == "in:all") {
      query.kind = ThreadQuery::Kind::Live;
    } else {
      query.kind = ThreadQuery::Kind::TextContains;
      query.text = *q;
    }
  } else if (search == "inbox" || search == "all") {
    query.kind = ThreadQuery::Kind::Live;
  } else if (search == "trash") {
    query.kind = ThreadQuery::Kind::Trash;
  } else if (search == "starred" || search == "drafts" || search == "sent" || search == "spam") {
    query.kind = ThreadQuery::Kind::Nothing;
  } else {
    throw BadRequest(400, "unknown search kind");
  }
  return query;
}

// The start parameter defaults to 0. With start=50, 120 matching threads and a page size of 50,
// the "ts" record begins 50, 50, 120.
void threadList(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                const Session& session) {
  std::string search = requiredParam(request, "search");
  auto start = singleParam(request, "start");
  std::int64_t first = start ? parseCount(*start, "start") : 0;
  ThreadQuery query = queryFor(search, singleParam(request, "q"));
  ThreadPage found = context.store.listThreads(session.account.id, query, first, context.settings.pageSize);

  std::int64_t today = now();
  DataPage page = newPage();
  page.add("ts", {PageValue::number(first), PageValue::number(static_cast<std::int64_t>(found.threads.size())),
                  PageValue::number(found.total), PageValue::number(0),
                  PageValue::text(search == "query" ? "Search results" : search), PageValue::number(0),
                  PageValue::number(today), PageValue::number(found.total)});
  // The "t" record is added only when there are threads, but "te" always follows with the count.
  if (!found.threads.empty()) {
    std::vector<PageValue> records;
    for (const auto& thread : found.threads) records.push_back(threadRecord(thread, today));
    page.add("t", std::move(records));
  }
  page.add("te", {PageValue::number(static_cast<std::int64_t>(found.threads.size()))});
  // The inbox list (re)sends the action token, so a client that lost it can fetch it here.
  if (search == "inbox") response.set_header("Set-Cookie", setCookieValue(ACTION_TOKEN_COOKIE, actionTokenFor(session.token), false));
  answerDataPage(response, page);
}

// Attachment ids are written as "0.<id>", which is the form attachmentDownload requires in attid.
// The number passed in is the message's 1-based position in the conversation.
PageValue messageRecord(const StoredMessage& message, std::int64_t number, std::int64_t today) {
  std::vector<PageValue> attachments;
  for (const auto& attachment : message.attachments)
    attachments.push_back(PageValue::list({PageValue::text("0." + std::to_string(attachment.id)),
                                           PageValue::text(attachment.filename),
                                           PageValue::text(attachment.mimetype), PageValue::number(attachment.size)}));
  std::string snippet = message.body.substr(0, 200);
  return PageValue::list({
      PageValue::number(message.trashed ? 1 : 0),
      PageValue::number(number),
      PageValue::text(hexId(message.id)),
      PageValue::number(0),
      PageValue::text(""),
      PageValue::text(message.senderUser),
      PageValue::text(message.senderUser),
      PageValue::text(message.senderAddress),
      PageValue::text(""),
      PageValue::text(threadListDate(message.sent, today)),
      PageValue::text(message.to),
      PageValue::text(message.cc),
      PageValue::text(message.bcc),
      PageValue::text(""),
      PageValue::text(fullDate(message.sent)),
      PageValue::text(message.subject),
      PageValue::text(snippet),
      PageValue::list(std::move(attachments)),
      PageValue::number(1),
      PageValue::number(0),
  });
}

// Between "cs" and "ce", which both carry the message count, each message's values are added as
// their own "mi" record.
void conversationView(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                      const Session& session) {
  std::int64_t threadId = parseHexId(requiredParam(request, "th"), "th");
  auto conversation = context.store.conversation(session.account.id, threadId, true);
  if (!conversation) throw BadRequest(404, "no such conversation");
  std::int64_t today = now();
  DataPage page = newPage();
  const auto& thread = conversation->thread;
  page.add("cs", {PageValue::text(hexId(thread.id)), PageValue::text(thread.subject), PageValue::text(thread.subject),
                  PageValue::text(""), PageValue::list({}), PageValue::list({}), PageValue::number(thread.updated),
                  PageValue::number(static_cast<std::int64_t>(conversation->messages.size())), PageValue::text(""),
                  PageValue::text(hexId(thread.lastMessageId))});
  std::int64_t number = 0;
  for (const auto& message : conversation->messages) {
    // One item per message: a record that does not begin with a list is not bunched.
    PageValue record = messageRecord(message, ++number, today);
    page.add("mi", record.values());
  }
  page.add("ce", {PageValue::number(static_cast<std::int64_t>(conversation->messages.size()))});
  answerDataPage(response, page);
}

// Only names made of token characters reach the Content-Type header.
std::string safeMimeType(const std::string& type) {
  // The c != 0 test is needed because strchr finds the string's terminating NUL, so without it a
  // zero byte would count as a token character.
  auto tokenChar = [](unsigned char c) { return std::isalnum(c) || (c != 0 && std::strchr("!#$&^_.+-", c) != nullptr); };
  std::size_t slash = type.find('/');
  // Both sides of the slash must be non-empty token text. "text/plain" passes, while "text/html;
  // charset=x" fails on the ';' and the space, and "/plain" fails on the empty type.
  bool ok = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
            std::all_of(type.begin(), type.begin() + static_cast<std::ptrdiff_t>(slash), tokenChar) &&
            std::all_of(type.begin() + static_cast<std::ptrdiff_t>(slash) + 1, type.end(), tokenChar);
  return ok ? type : "application/octet-stream";
}

// The lookup is scoped by account, thread and attachment id. The filename goes out percent-encoded
// in the filename* form.
void attachmentDownload(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                        const Session& session) {
  std::string attid = requiredParam(request, "attid");
  // The "0." prefix matches what messageRecord writes.
  if (attid.compare(0, 2, "0.") != 0) throw BadRequest(400, "bad attid");
  std::int64_t attachmentId = parseCount(std::string_view(attid).substr(2), "attid");
  std::int64_t threadId = parseHexId(requiredParam(request, "th"), "th");
  auto found = context.store.attachment(session.account.id, threadId, attachmentId);
  if (!found) throw BadRequest(404, "no such attachment");
  response.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + percentEncode(found->filename));
  response.set_header("Content-Type", safeMimeType(found->mimetype));
  // One range at most: a reply of many ranges would be built whole in memory.
  const std::size_t size = found->content.size();
  const RangeAnswer range = request.has_header("Range") ? rangeOf(request.get_header_value("Range"), size) : RangeAnswer{};
  if (range.whole) {
    response.body = std::move(found->content);
  } else if (!range.satisfiable) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
  } else {
    // For a 1000-byte file, a range starting at 100 with length 50 answers "bytes 100-149/1000"
    // with those 50 bytes.
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                             std::to_string(range.range.first + range.range.length - 1) + "/" +
                                             std::to_string(size));
    response.body = found->content.substr(range.range.first, range.range.length);
  }
}

// A missing message gets the same "No such conversation." text as a missing thread.
void answerAction(httplib::Response& response, bool done, const char* doneText) {
  DataPage page = newPage();
  page.add("ar", {PageValue::number(done ? 1 : 0), PageValue::text(done ? doneText : "No such conversation.")});
  answerDataPage(response, page);
}

// Unlike a send, this action takes its action token from the "at" parameter rather than from the
// cookie.
void trashThread(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                 const Session& session) {
  requireActionToken(session, singleParam(request, "at"));
  std::int64_t threadId = parseHexId(requiredParam(request, "t"), "t");
  bool done = context.store.trashThread(session.account.id, threadId);
  spdlog::info("user {}: thread {} {}", loggable(session.account.user), hexId(threadId), done ? "moved to the trash" : "not found");
  answerAction(response, done, "The conversation has been moved to the Trash.");
}

void trashMessage(const httplib::Request& request, httplib::Response& response, ServiceContext& context,
                  const Session& session) {
  requireActionToken(session, singleParam(request, "at"));
  std::int64_t messageId = parseHexId(requiredParam(request, "m"), "m");
  bool done = context.store.trashMessage(session.account.id, messageId);
  spdlog::info("user {}: message {} {}", loggable(session.account.user), hexId(messageId), done ? "moved to the trash" : "not found");
  answerAction(response, done, "The message has been moved to the Trash.");
}

// "/mail/" has no capture, so it always matches. For "/a/<domain>", the captured domain must equal
// the configured one regardless of case, so "/a/Example.org" matches "example.org".
bool domainMatches(const httplib::Request& request, const ServiceContext& context) {
  return request.matches.size() < 2 || lowerAscii(request.matches[1]) == lowerAscii(context.settings.domain);
}

// Domain and session are checked before injected faults, so only signed-in requests see injected
// failures. A message trash (act=dm) is accepted both without a view and with view=up.
void dataRequest(const httplib::Request& request, httplib::Response& response, ServiceContext& context) {
  guarded(request, response, [&] {
    if (!domainMatches(request, context)) throw BadRequest(404, "unknown domain");
    Session session = requireSession(request, context);
    if (context.faults.failThisRequest()) {
      spdlog::warn("{} {}: injected failure", request.method, loggable(request.path));
      answerError(response, 500, "Injected failure");
      return;
    }
    auto view = singleParam(request, "view");
    auto act = singleParam(request, "act");
    if (!view) {
      if (act == "dm") return trashMessage(request, response, context, session);
      throw BadRequest(400, "missing parameter view");
    }
    if (*view == "tl") return threadList(request, response, context, session);
    if (*view == "cv") return conversationView(request, response, context, session);
    if (*view == "att") return attachmentDownload(request, response, context, session);
    if (*view == "up") {
      if (act == "tr") return trashThread(request, response, context, session);
      if (act == "dm") return trashMessage(request, response, context, session);
      throw BadRequest(400, "unknown or missing action");
    }
    if (*view == "sm") throw BadRequest(405, "a send is a multipart POST");
    throw BadRequest(400, "unknown view");
  });
}

// Sends of at least this size store their attachment while the body arrives.
constexpr std::size_t SPOOLED_BODY_SIZE = 1 << 20;

// Each worker thread keeps the memory of its last send body for the next one: fresh memory
// for a body of megabytes costs a page fault every few kilobytes, more than the TLS
// decryption of the same bytes. Buffers beyond an upload part's size are given back.
struct ReusedBodyBuffer {
  // 8 MiB: a buffer grown beyond this is asked to shrink after use. A 20 MiB body's buffer
  // shrinks, while a 3 MiB one keeps its capacity for the next send.
  static constexpr std::size_t KEPT_CAPACITY = 8u << 20;
  std::string& bytes = threadBuffer();
  // Old contents are dropped but the capacity stays.
  ReusedBodyBuffer() { bytes.clear(); }
  ~ReusedBodyBuffer() {
    bytes.clear();
    if (bytes.capacity() > KEPT_CAPACITY) bytes.shrink_to_fit();
  }
  ReusedBodyBuffer(const ReusedBodyBuffer&) = delete;
  ReusedBodyBuffer& operator=(const ReusedBodyBuffer&) = delete;

 private:
  // One buffer per thread, so concurrent sends on different workers never share memory.
  static std::string& threadBuffer() {
    thread_local std::string buffer;
    return buffer;
  }
};

// Bodies of refused sends up to this size are read and dropped, which keeps the connection
// usable; larger ones are left unread and the connection is closed after the answer.
constexpr std::uint64_t DRAINED_BODY_SIZE = 64 * 1024;

// The head is checked before any byte of the body is taken in. Only then is the body read, and the
// send itself runs last.
void sendRequest(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& contentReader, ServiceContext& context) {
  // Nobody without a session and its action token gets a body read or spooled.
  std::optional<Session> session;
  try {
    session = checkSendHead(request, context);
  } catch (const BadRequest& refused) {
    spdlog::warn("{} {}: refused with {}: {}", request.method, loggable(request.path), refused.status(),
                 loggable(refused.what()));
    // Draining needs a declared length of at most 64 KiB. The reader stops once more than that has
    // arrived, so a body that is longer than declared also ends in a close. A refused send
    // declaring 10 KB keeps its connection; one declaring 1 MB closes it.
    auto declared = declaredBodyLength(request);
    std::uint64_t seen = 0;
    bool drained = declared && *declared <= DRAINED_BODY_SIZE &&
                   contentReader([&](const char*, std::size_t size) { return (seen += size) <= DRAINED_BODY_SIZE; });
    if (drained)
      answerError(response, refused.status(), refused.what());
    else
      answerErrorAndClose(request, response, refused.status(), refused.what());
    return;
  }
  ReusedBodyBuffer lease;
  std::string& body = lease.bytes;
  std::optional<ContentSpool> spool;  // declared after the body: it reads the body until it goes
  // Reserving the declared length up front means the appends never reallocate while the body keeps
  // to its length.
  if (auto length = declaredBodyLength(request); length && *length <= context.settings.maxBodyBytes) {
    body.reserve(*length);
    // A store error while starting the spool does not refuse the send; the attachment is stored
    // after the body instead.
    if (*length >= SPOOLED_BODY_SIZE) {
      try {
        spool.emplace(context.store, body);
      } catch (const StoreError& error) {
        spdlog::warn("{} {}: attachment stored after the body instead: {}", request.method, loggable(request.path),
                     error.what());
      }
    }
  }
  // Returning false ends the read and leaves complete false once the body would pass maxBodyBytes.
  bool complete = contentReader([&](const char* data, std::size_t size) {
    if (body.size() + size > context.settings.maxBodyBytes) return false;
    // The spool's writer reads the body where it lies: it must be gone before the body moves.
    if (spool && body.size() + size > body.capacity()) spool.reset();
    body.append(data, size);
    // grown tells the spool that more bytes now lie in the body.
    if (spool) spool->grown();
    return true;
  });
  // finish runs even when the read failed.
  if (spool) spool->finish();
  // Covers both too large and cut short. The connection is closed because unread body bytes may
  // remain on it.
  if (!complete) {
    spdlog::warn("{} {}: refused with 413: body too large or cut short", request.method, loggable(request.path));
    answerErrorAndClose(request, response, 413, "body too large or cut short");
    return;
  }
  guarded(request, response, [&] {
    if (context.faults.failThisRequest() || context.faults.failThisSend()) {
      spdlog::warn("{} {}: injected failure", request.method, loggable(request.path));
      answerError(response, 500, "Injected failure");
      return;
    }
    // The spool pointer is null when no spool was made or it was dropped mid-read.
    handleSend(request, body, response, context, SendSession{session->account, actionTokenFor(session->token)},
               spool ? &*spool : nullptr);
  });
}

}  // namespace

// "/a/example.org" counts, while "/a/", "/a/example.org/x" and "/mail" do not.
bool isMailPath(const std::string& path) {
  if (path == MAIL_PATH) return true;
  return path.size() > 3 && path.compare(0, 3, "/a/") == 0 && path.find('/', 3) == std::string::npos;
}

// The 100-continue handler in mail_service.cpp calls this on the head alone, and sendRequest calls
// it again before reading the body.
Session checkSendHead(const httplib::Request& request, ServiceContext& context) {
  if (!domainMatches(request, context)) throw BadRequest(404, "unknown domain");
  Session session = requireSession(request, context);
  // The web client sends every cookie it holds, the action token among them.
  auto cookies = parseCookieHeader(request.get_header_value("Cookie"));
  auto token = cookies.find(ACTION_TOKEN_COOKIE);
  requireActionToken(session, token == cookies.end() ? std::nullopt : std::optional<std::string>(token->second));
  return session;
}

// Both bases share the same handlers, and the regex capture becomes matches[1] for domainMatches.
// POST uses the content-reader form, so no body is read before sendRequest decides to read it.
void installMailRoutes(httplib::Server& server, ServiceContext& context) {
  auto get = [&context](const httplib::Request& request, httplib::Response& response) {
    dataRequest(request, response, context);
  };
  auto post = [&context](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) { sendRequest(request, response, reader, context); };
  server.Get(MAIL_PATH, get);
  server.Get(R"(/a/([^/]+))", get);
  server.Post(MAIL_PATH, post);
  server.Post(R"(/a/([^/]+))", post);
}

}  // namespace kestro::mailservice
