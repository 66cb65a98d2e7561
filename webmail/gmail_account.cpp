/*
 * Carries out the account's side of the conversation with the mail service. Each request gets the
 * jar's cookies and a user agent and goes through the session's transport and redirect handler.
 * The cookies of the final answer go back into the jar. Pages are parsed into item tables keyed by
 * code, and the small record helpers here pull typed fields out of them, throwing GmailError when
 * a field is missing or of the wrong kind. login() fills the jar with the session. Actions that
 * change mail also need the action-token cookie. Thread lists are read page by page and read again
 * when they change underneath.
 */
#include "webmail/gmail_account.h"

#include <curl/curl.h>

#include <set>
#include <stdexcept>

#include "webmail/client_log.h"
#include "webmail/escape_decoding.h"
#include "webmail/http_transport.h"
#include "webmail/multipart_body.h"
#include "webmail/page_parser.h"
#include "webmail/protocol_constants.h"
#include "webmail/redirect_step.h"

namespace kestro {

namespace {

// The pieces of an absolute address that splitAddress pulls out with libcurl's URL parser.
struct AddressParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when the address names none
};

// Parses with libcurl's CURLU API, and any part the parser cannot give stays empty. A failed
// parse, or an address without a host such as a relative path, throws std::invalid_argument. The
// error text shows the address through addressForDisplay, so no query string or user information
// appears in it.
AddressParts splitAddress(const std::string& address) {
  AddressParts parts;
  CURLU* url = curl_url();
  if (url && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    // Copies one part out and frees libcurl's string. curl_free accepts a null pointer, so a
    // missing part leaves `into` unchanged.
    auto take = [&](CURLUPart which, std::string& into) {
      char* text = nullptr;
      if (curl_url_get(url, which, &text, 0) == CURLUE_OK && text) into = text;
      curl_free(text);
    };
    take(CURLUPART_SCHEME, parts.scheme);
    take(CURLUPART_HOST, parts.host);
    // Without the default-port flag, libcurl reports a port only when the address names one, so a
    // standard port stays empty here.
    take(CURLUPART_PORT, parts.port);
  }
  // Also runs when curl_url() or the parse failed; curl_url_cleanup accepts a null handle.
  curl_url_cleanup(url);
  if (parts.host.empty()) throw std::invalid_argument("not an absolute address: " + addressForDisplay(address));
  return parts;
}

std::string origin(const AddressParts& parts) {
  return parts.scheme + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port);
}

// The account-login host as the Host header names it: with the port when it is not
// the scheme's own.
std::string hostHeader(const AddressParts& parts) {
  // An empty port, or the scheme's standard one, is left out: https with 443 yields just the host,
  // while https with 8443 yields host:8443.
  bool defaultPort = parts.port.empty() || (parts.scheme == "https" && parts.port == "443") ||
                     (parts.scheme == "http" && parts.port == "80");
  return defaultPort ? parts.host : parts.host + ":" + parts.port;
}

// Bounds-checked access into a parsed record. `what` names the field in the GmailError text when
// the record is too short for the position.
const DataPackValue& field(const DataPackRecord& record, std::size_t position, const char* what) {
  if (position >= record.size()) throw GmailError(std::string("record too short for ") + what);
  return record[position];
}

// Like field, but the value must also be text; a number in that position throws instead of being
// converted.
const std::string& textField(const DataPackRecord& record, std::size_t position, const char* what) {
  const DataPackValue& value = field(record, position, what);
  if (!value.isText()) throw GmailError(std::string("record field ") + what + " is not a text");
  return value.text();
}

// Accepts an integer value or a text made only of digits. The limit of fewer than 19 digits keeps
// std::stoll inside the int64 range, so a longer text throws GmailError rather than
// std::out_of_range. A sign, a space or an empty text also fails the digit check.
std::int64_t integerField(const DataPackRecord& record, std::size_t position, const char* what) {
  const DataPackValue& value = field(record, position, what);
  if (value.isInteger()) return value.integer();
  if (value.isText() && !value.text().empty() &&
      value.text().find_first_not_of("0123456789") == std::string::npos && value.text().size() < 19)
    return std::stoll(value.text());
  throw GmailError(std::string("record field ") + what + " is not a number");
}

// Identifiers arrive either as text or as a number; a number such as 42 becomes the text "42".
std::string idText(const DataPackValue& value) {
  if (value.isText()) return value.text();
  if (value.isInteger()) return std::to_string(value.integer());
  throw GmailError("record field id is neither a text nor a number");
}

// Truth of a loosely typed flag: a nonzero number, a non-empty text, or otherwise a non-empty
// list.
bool isTrue(const DataPackValue& value) {
  if (value.isInteger()) return value.integer() != 0;
  if (std::holds_alternative<double>(value.value)) return std::get<double>(value.value) != 0.0;
  if (value.isText()) return !value.text().empty();
  return !value.list().empty();
}

// Null both when the code is absent and when it maps to no records, so a caller may take front()
// of any non-null result.
const std::vector<DataPackRecord>* itemsOf(const DataPackItems& items, const char* code) {
  auto found = items.find(code);
  return found == items.end() || found->second.empty() ? nullptr : &found->second;
}

}  // namespace

// Keeps the transport and redirect handler behind a pointer; the redirect handler is given the
// endpoints' mail domain.
struct GmailAccount::Session {
  Session(TransportSettings settings, std::string mailDomain)
      : transport(std::move(settings)), redirects(std::move(mailDomain)) {}
  HttpTransport transport;
  SmartRedirectHandler redirects;
};

// Checks the credentials and derives the addresses; no request is sent. Both endpoint addresses
// are parsed even when unused, so a malformed one throws std::invalid_argument here.
GmailAccount::GmailAccount(std::string name, std::string password, std::optional<std::string> proxy,
                           std::string domain, ServiceEndpoints endpoints)
    : name_(std::move(name)),
      password_(std::move(password)),
      proxy_(std::move(proxy)),
      domain_(std::move(domain)),
      endpoints_(std::move(endpoints)) {
  if (name_.empty()) throw std::invalid_argument("an account needs a user name");
  if (password_.empty()) throw std::invalid_argument("an account needs a password");
  // An empty proxy text is treated the same as no proxy at all.
  if (proxy_ && proxy_->empty()) proxy_.reset();
  AddressParts login = splitAddress(endpoints_.loginUrl);
  AddressParts mail = splitAddress(endpoints_.mailUrl);
  // With a hosted domain such as d.test, the login address becomes the login origin plus
  // /a/d.test/LoginAction, and the mail address becomes the mail origin plus /a/d.test; any path
  // the endpoints carried is dropped.
  if (domain_.empty()) {
    loginUrl_ = endpoints_.loginUrl;
    mailUrl_ = endpoints_.mailUrl;
  } else {
    loginUrl_ = origin(login) + "/a/" + domain_ + "/LoginAction";
    mailUrl_ = origin(mail) + "/a/" + domain_;
  }
  // The login POST sets its Host header from this, so a nonstandard port stays in it.
  loginHost_ = hostHeader(login);
  TransportSettings settings;
  settings.proxy = proxy_;
  settings.caFile = endpoints_.caFile;
  // The session gets only the proxy and the CA file; the cookie jar stays on the account itself.
  session_ = std::make_unique<Session>(std::move(settings), endpoints_.mailDomain);
}

GmailAccount::~GmailAccount() = default;

std::size_t GmailAccount::exchangeCount() const { return session_->transport.exchanges(); }

std::size_t GmailAccount::connectionCount() const { return session_->transport.connectionsOpened(); }

// Uses the hook set by setRetryPause when there is one, and otherwise the Mailbox default.
void GmailAccount::pauseBeforeRetry(std::chrono::milliseconds duration) {
  if (retryPause_) retryPause_(duration);
  else Mailbox::pauseBeforeRetry(duration);
}

// Builds an account with the same settings, and therefore its own Session and connection. It
// starts from this account's cookies and retry hook, so it needs no login of its own once this one
// is logged in.
std::unique_ptr<Mailbox> GmailAccount::openCompanion() {
  auto companion = std::make_unique<GmailAccount>(name_, password_, proxy_, domain_, endpoints_);
  companion->jar_ = jar_;
  companion->retryPause_ = retryPause_;
  return companion;
}

// An empty parameter list still gives the mail address followed by a bare question mark, which
// sendMessage relies on.
std::string GmailAccount::_buildURL(const FormParameters& parameters) const {
  return mailUrl_ + "?" + formEncode(parameters);
}

HttpRequest GmailAccount::createURLRequest(const std::string& url, std::shared_ptr<const RequestBody> body,
                                           const HeaderList& headers) const {
  HttpRequest request;
  request.url = url;
  // The method follows from the body alone: a body makes it a POST.
  request.method = body ? "POST" : "GET";
  request.body = std::move(body);
  request.headers = headers;
  return request;
}

std::optional<std::string> GmailAccount::_retrievePage(const std::string& url) {
  return _retrievePage(createURLRequest(url));
}

// Cookie and User-Agent are set after the caller's headers and replace any of the same name. The
// log shows only addressForDisplay's form of the address. Redirects are followed inside
// openWithRedirects, and only the final answer's Set-Cookie headers enter the jar.
std::optional<std::string> GmailAccount::_retrievePage(HttpRequest request) {
  request.headers.set("Cookie", jar_.cookieHeaderValue());
  request.headers.set("User-Agent", USER_AGENT);
  // Method and displayed address are taken before the request is moved into the transport call.
  std::string method = request.method;
  std::string shown = addressForDisplay(request.url);
  std::optional<HttpResponse> answer = openWithRedirects(session_->transport, session_->redirects, std::move(request));
  // An empty answer means an HTTP error status; transport failures are thrown inside
  // openWithRedirects instead.
  if (!answer) {
    clientDiagnosticLog()->debug("{} {}: HTTP error status, no page", method, shown);
    return std::nullopt;
  }
  jar_.extractCookies(answer->headers.getAll("Set-Cookie"));
  clientDiagnosticLog()->debug("{} {}: {} bytes, {} cookies held", method, shown, answer->body.size(), jar_.size());
  return std::move(answer->body);
}

DataPackItems GmailAccount::_parsePage(const std::string& url) { return _parsePage(createURLRequest(url)); }

// Besides parsing, this refreshes two cached tables from any page that carries them: the quota
// records and the label names. A page without those items leaves the earlier values in place.
DataPackItems GmailAccount::_parsePage(HttpRequest request) {
  std::string shown = addressForDisplay(request.url);
  std::optional<std::string> page = _retrievePage(std::move(request));
  if (!page) throw GmailError("The mail service answered with an error status (" + shown + ")");
  // The qualified name calls the free page parser, not this member overload.
  DataPackItems items = kestro::_parsePage(*page);
  if (auto quota = itemsOf(items, D_QUOTA)) quota_ = *quota;
  if (auto labels = itemsOf(items, D_CATEGORIES)) {
    // The list is replaced as a whole. Entries that are not non-empty lists, or whose name is not
    // text, are skipped.
    labelNames_.clear();
    for (const DataPackValue& label : labels->front())
      if (label.isList() && !label.list().empty() && label.list()[CT_NAME].isText())
        labelNames_.push_back(label.list()[CT_NAME].text());
  }
  return items;
}

// Posts the credentials as a URL-encoded form to the login address with an explicit Host header.
// The form's field names differ between a plain account and a hosted domain.
void GmailAccount::login() {
  FormParameters form;
  if (domain_.empty())
    form = {{"Passwd", password_}, {"continue", mailUrl_}, {"Email", name_}};
  else
    form = {{"userName", name_}, {"password", password_}, {"continue", mailUrl_}, {"at", "null"}, {"service", "mail"}};
  auto body = std::make_shared<RequestBody>();
  body->appendBytes(formEncode(form));
  HeaderList headers;
  headers.set("Host", loginHost_);
  headers.set("User-Agent", USER_AGENT);
  headers.set("Content-Type", "application/x-www-form-urlencoded");
  std::optional<std::string> answer = _retrievePage(createURLRequest(loginUrl_, std::move(body), headers));
  // A hosted-domain login ends after the one POST: the answer's cookies are kept, but its content
  // is not checked.
  if (!domain_.empty()) return;

  static const std::string kMarker = "CheckCookie?continue=";
  // An error status and a missing link are both treated as refused credentials.
  if (!answer) throw GmailLoginFailure();
  std::string link;
  for (std::size_t at = answer->find(kMarker); at != std::string::npos; at = answer->find(kMarker, at + 1)) {
    std::size_t start = at + kMarker.size();
    std::size_t end = answer->find_first_of("\"'", start);
    if (end == std::string::npos) end = answer->size();
    if (end > start) {
      link = answer->substr(start, end - start);
      break;
    }
  }
  if (link.empty()) throw GmailLoginFailure();
  std::string continuation;
  try {
    // A malformed escape becomes a GmailError, not a GmailLoginFailure.
    continuation = unquote(link);
  } catch (const EscapeDecodingError& error) {
    throw GmailError(std::string("The login answer's continuation link does not decode: ") + error.what());
  }
  // The continuation's body and status are ignored; only the cookies it sets matter, so an error
  // status here does not fail the login.
  _retrievePage(continuation);
  clientDiagnosticLog()->info("logged in as {}", name_);
}

// Reads the cookie from the jar. When it is absent, one inbox listing is read and the jar is
// checked again. That listing asks for a single page, so it costs exactly one request.
std::string GmailAccount::_getActionToken() {
  if (auto token = jar_.get(ACTION_TOKEN_COOKIE)) return *token;
  getMessagesByFolder(U_INBOX_SEARCH, false);
  if (auto token = jar_.get(ACTION_TOKEN_COOKIE)) return *token;
  throw GmailError("The mail service sent no action token");
}

GmailSearchResult GmailAccount::getMessagesByQuery(const std::string& query, bool allPages) {
  return _parseThreadSearch(U_QUERY_SEARCH, allPages, query);
}

GmailSearchResult GmailAccount::getMessagesByFolder(const std::string& folder, bool allPages) {
  return _parseThreadSearch(folder, allPages, {});
}

// Builds one thread-list request: the query text for the query search kind only, then the start
// offset, the search kind and the thread-list view, in that order.
DataPackItems GmailAccount::_parseSearchResult(const std::string& searchKind, std::int64_t start,
                                               const std::string& query) {
  FormParameters parameters;
  if (searchKind == U_QUERY_SEARCH) parameters.emplace_back("q", query);
  parameters.emplace_back(U_START, std::to_string(start));
  parameters.emplace_back(U_SEARCH, searchKind);
  parameters.emplace_back(U_VIEW, U_THREADLIST_VIEW);
  return _parsePage(_buildURL(parameters));
}

namespace {

// How often a walk over a thread list that keeps changing under it starts again.
constexpr int MAX_THREAD_LIST_WALKS = 8;

// The thread record a thread-list record stands for: itself, or a group's first element.
const DataPackRecord& threadRecordOf(const DataPackRecord& record) {
  // A record whose first element is a list is a group, and the group's first element is the thread
  // record. A group nested one level deeper throws GmailError.
  if (!record.empty() && record.front().isList()) {
    const DataPackValue& first = record.front();
    if (!first.list().empty() && first.list().front().isList())
      throw GmailError("A thread group does not hold a thread record");
    return first.list();
  }
  return record;
}

// The id sits at T_THREADID of the underlying thread record, as text or as a number.
std::string threadIdOf(const DataPackRecord& record) {
  return idText(field(threadRecordOf(record), T_THREADID, "thread id"));
}

}  // namespace

// Pages are asked for by offset, and the list may change between two requests (another
// run trashes or sends a thread): when threads before the offset leave, the rest slide
// back and one can fall between two pages unseen. So every page after the first starts
// one thread early. If it begins with a thread already read, nothing read later can have
// slid past the offset (the list keeps its order); if not, or if the page is empty while
// the list's total changed, the walk starts over. Threads are kept once each, by id.
std::optional<std::vector<DataPackRecord>> GmailAccount::_walkThreadList(const std::string& searchKind, bool allPages,
                                                                         const std::string& query) {
  std::vector<DataPackRecord> collected;
  std::set<std::string> seen;
  bool firstPage = true;
  std::int64_t next = 0;                  // the offset just past the threads read
  std::int64_t total = 0;
  while (true) {
    // Pages after the first overlap the previous one by one thread. With next at 50 the request
    // starts at 49, so the page's first thread should be one already seen.
    const std::int64_t start = firstPage ? 0 : next - 1;
    DataPackItems page = _parseSearchResult(searchKind, start, query);
    const auto* threads = itemsOf(page, D_THREAD);
    const auto* summary = itemsOf(page, D_THREADLIST_SUMMARY);
    if (!threads) {
      // Past the list's end. Had the list shrunk since the page before, threads may
      // have slid onto the pages already read.
      if (!firstPage && summary && integerField(summary->front(), TS_TOTAL, "threads in all") != total) {
        return std::nullopt;
      }
      break;
    }
    if (!summary) throw GmailError("A thread list page carries threads but no summary");
    // The overlap thread is not among those read, so threads before the offset have left and some
    // may have slid behind the pages already read.
    if (!firstPage && seen.count(threadIdOf(threads->front())) == 0) return std::nullopt;
    for (const DataPackRecord& record : *threads) {
      // The overlap thread, and any other repeat, is kept only once, in first-seen order.
      if (seen.insert(threadIdOf(record)).second) collected.push_back(record);
    }
    firstPage = false;
    const std::int64_t onPage = integerField(summary->front(), TS_NUM, "threads on the page");
    total = integerField(summary->front(), TS_TOTAL, "threads in all");
    const std::int64_t after = start + onPage;
    // A one-page request stops here, and a full walk stops once it holds as many distinct threads
    // as the latest total. Example: a total of 120 in pages of 50 gives requests at 0, 49 and 98;
    // the counts reach 50, 99 and then 120, and the walk stops.
    if (!allPages || static_cast<std::int64_t>(collected.size()) >= total) break;
    // A page that brings nothing past the last offset would send the walk to the same page again.
    if (after <= next) {
      clientDiagnosticLog()->warn("thread list page at {} announces {} threads, none past those read; the walk stops",
                                  start, onPage);
      break;
    }
    next = after;
  }
  return collected;
}

// Repeats whole walks until one completes. Each restart drops what the failed walk collected and
// begins again at offset 0. Grouped records are unwrapped to their thread records, and each
// becomes a GmailThread bound to this account.
GmailSearchResult GmailAccount::_parseThreadSearch(const std::string& searchKind, bool allPages,
                                                   const std::string& query) {
  std::optional<std::vector<DataPackRecord>> collected;
  for (int walk = 1;; ++walk) {
    collected = _walkThreadList(searchKind, allPages, query);
    if (collected) break;
    // After MAX_THREAD_LIST_WALKS failed walks this throws instead of looping on.
    if (walk == MAX_THREAD_LIST_WALKS) throw GmailError("The thread list kept changing while it was read");
    clientDiagnosticLog()->info("thread list changed while it was read; reading it again");
  }
  std::vector<GmailThread> result;
  result.reserve(collected->size());
  for (const DataPackRecord& record : *collected) result.emplace_back(this, threadRecordOf(record));
  if (result.empty()) clientDiagnosticLog()->debug("No messages found");
  return GmailSearchResult(this, {searchKind, query}, std::move(result));
}

// Reads the whole conversation in one request: an anywhere query limited to the thread id, in
// conversation view. Regular messages come first, then drafts, each in page order.
std::vector<GmailMessage> GmailAccount::fetchConversation(const std::string& threadId) {
  DataPackItems page = _parsePage(_buildURL({{"q", "in:anywhere"},
                                             {U_START, "0"},
                                             {U_SEARCH, U_QUERY_SEARCH},
                                             {U_THREAD, threadId},
                                             {U_VIEW, U_CONVERSATION_VIEW}}));
  std::vector<GmailMessage> messages;
  // Every listed field is required. A missing field or a wrong type throws GmailError, which
  // abandons the whole conversation.
  auto build = [&](const DataPackRecord& record, bool isDraft) {
    GmailMessage message;
    message.id = idText(field(record, MI_MSGID, "message id"));
    // Kept as the raw parsed value, whatever its kind.
    message.number = field(record, MI_NUM, "message number");
    message.author = textField(record, MI_AUTHORFIRSTNAME, "author");
    message.sender = textField(record, MI_AUTHOREMAIL, "sender");
    message.to = textField(record, MI_TO, "to");
    message.cc = textField(record, MI_CC, "cc");
    message.bcc = textField(record, MI_BCC, "bcc");
    message.sent_date = textField(record, MI_DATE, "date");
    message.subject = textField(record, MI_SUBJECT, "subject");
    message.isDraft = isDraft;
    message.threadId = threadId;
    // Each attachment entry must itself be a list. Its id, name, type and size become an
    // attachment that also records the thread and message, for fetchAttachment.
    const DataPackValue& attachments = field(record, MI_ATTACHINFO, "attachments");
    if (!attachments.isList()) throw GmailError("record field attachments is not a list");
    for (const DataPackValue& entry : attachments.list()) {
      if (!entry.isList()) throw GmailError("an attachment record is not a list");
      const DataPackRecord& attachment = entry.list();
      message.attachments.emplace_back(this, threadId, message.id, idText(field(attachment, A_ID, "attachment id")),
                                       textField(attachment, A_FILENAME, "file name"),
                                       textField(attachment, A_MIMETYPE, "content type"),
                                       integerField(attachment, A_FILESIZE, "file size"));
    }
    messages.push_back(std::move(message));
  };
  // A page with neither item gives an empty list rather than an error.
  if (const auto* records = itemsOf(page, D_MSGINFO))
    for (const auto& record : *records) build(record, false);
  if (const auto* records = itemsOf(page, D_DRAFTINFO))
    for (const auto& record : *records) build(record, true);
  return messages;
}

// The answer is returned unparsed, so an error status yields nothing instead of throwing.
std::optional<std::string> GmailAccount::fetchAttachment(const GmailAttachment& attachment) {
  return _retrievePage(_buildURL({{"disp", "attd"},
                                  {"attid", attachment.id},
                                  {U_THREAD, attachment.threadId},
                                  {U_VIEW, U_ATTACHMENT_VIEW}}));
}

// Success means the first action result's AR_SUCCESS field is exactly the integer 1. Any other
// value, or an empty result, gives false, while a page with no action result throws.
bool GmailAccount::trashRequest(FormParameters parameters) {
  DataPackItems page = _parsePage(_buildURL(parameters));
  const auto* results = itemsOf(page, D_ACTION_RESULT);
  if (!results) throw GmailError("The trash answer carries no action result");
  const DataPackRecord& result = results->front();
  return !result.empty() && result[AR_SUCCESS].isInteger() && result[AR_SUCCESS].integer() == 1;
}

// Fetching the action token while the form is built may cost one inbox request before the trash
// request.
bool GmailAccount::trashThread(const GmailThread& thread) {
  return trashRequest({{U_SEARCH, U_ALL_SEARCH},
                       {U_ACTION_THREAD, thread.id},
                       {U_VIEW, U_UPDATE_VIEW},
                       {U_ACTION_TOKEN, _getActionToken()},
                       {U_ACTION, U_MARKTRASH_ACTION}});
}

bool GmailAccount::trashMessage(const GmailMessage& message) {
  return trashRequest({{U_ACTION_MESSAGE, message.id},
                       {U_ACTION_TOKEN, _getActionToken()},
                       {U_ACTION, U_DELETEMESSAGE_ACTION}});
}

// Sends the message as a multipart POST to the bare mail address. The fields, including the action
// token, travel in the body together with the attached files, not in the query string. Absent cc
// and bcc become empty fields.
GmailMessageStub GmailAccount::sendMessage(const GmailComposedMessage& message) {
  std::string token = _getActionToken();
  FormParameters fields = {{U_COMPOSE_CC, message.cc.value_or("")},
                           {"msgbody", message.body},
                           {"subject", message.subject},
                           {U_COMPOSEID, "1"},
                           {U_COMPOSE_TO, message.to},
                           {U_DRAFT_MSG, ""},
                           {U_ACTION_TOKEN, token},
                           {U_THREAD, ""},
                           {U_REFERENCED_MSG, ""},
                           {U_COMPOSE_BCC, message.bcc.value_or("")},
                           {U_VIEW, U_SENDMAIL_VIEW}};
  MultipartBody multipart = _paramsToMime(fields, message.filenames, message.files);
  HeaderList headers;
  headers.set("Content-Type", multipart.contentType());
  DataPackItems page = _parsePage(createURLRequest(_buildURL({}), multipart.body, headers));
  const auto* results = itemsOf(page, D_SENDMAIL_RESULT);
  if (!results) throw GmailError("The send answer carries no send result");
  const DataPackRecord& result = results->front();
  // On success the stub names the thread the service reports. Otherwise the service's refusal
  // text, or a general one when it is not text, is thrown as GmailSendError.
  if (isTrue(field(result, SM_SUCCESS, "send success")))
    return GmailMessageStub{idText(field(result, SM_NEWTHREADID, "new thread id")), this};
  const DataPackValue& refusal = field(result, SM_MSG, "send refusal");
  throw GmailSendError(refusal.isText() ? refusal.text() : std::string("The mail service refused the message"));
}

}  // namespace kestro
