/*
 * Turns a multipart compose post into a stored message. handleSend reads the boundary from the
 * header the server set, parses the body, sorts parts into attachments and text fields, checks
 * view and action token, then resolves to, cc and bcc into local accounts and calls deliver once
 * for all of them. Attachment contents stay views into the body until delivery, and a spool may
 * supply the first one as a stored file. The answer is a data page with an "sr" item.
 */
#include "mailservice/send_request.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <cctype>
#include <cstring>

#include "mailservice/data_page.h"
#include "mailservice/log_text.h"
#include "mailservice/multipart_form.h"
#include "mailservice/request_checks.h"
#include "mailservice/secret_token.h"

namespace kestro::mailservice {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Form fields carry line breaks as CR LF (HTML form rules); the message keeps plain LF.
std::string formText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only CR directly before LF is dropped: "a\r\nb" gives "a\nb", and a lone CR stays.
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += value[i];
  }
  return out;
}

// The last component of a path in either separator style: names never keep a sender's folders.
std::string baseName(const std::string& name) {
  // Both '/' and '\\' cut: "C:\\docs\\a.txt" and "x/y/a.txt" both give "a.txt"; a name ending in a
  // separator gives an empty name.
  std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool isFileField(const std::string& name) {
  // Accepts "file" plus one to four digits: "file0" and "file1234" pass; "file", "fileA" and
  // "file12345" fail.
  if (name.size() < 5 || name.size() > 8 || name.compare(0, 4, "file") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// local@domain: a local part without blanks, controls or specials; a host name as domain.
bool isAddress(const std::string& text) {
  std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  bool localOk = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), [](unsigned char c) {
    // Bytes above 0x7f pass in the local part, since only controls, space, DEL and the listed
    // specials are refused; the domain takes only letters, digits, '.' and '-'.
    return c > ' ' && c != 0x7f && std::strchr("@<>(),;:\"[]\\", c) == nullptr;
  });
  bool domainOk = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1, text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-';
  });
  return localOk && domainOk;
}

void answerSendResult(httplib::Response& response, const std::string& composeId, bool sent,
                      const std::string& message, const std::string& threadId) {
  DataPage page;
  page.add("v", {PageValue::text("kestro-mailservice " KESTRO_VERSION_TEXT)});
  // The "sr" values are compose id, 1 or 0 for sent, the text shown and the thread id, empty when
  // not sent.
  page.add("sr", {PageValue::text(composeId), PageValue::number(sent ? 1 : 0), PageValue::text(message),
                  PageValue::text(threadId)});
  response.set_content(page.html(), "text/html; charset=UTF-8");
}

}  // namespace

std::vector<std::string> recipientAddresses(const std::string& field) {
  std::vector<std::string> addresses;
  std::size_t from = 0;
  // Using <= lets an empty field run once and yield nothing; blank entries, as between the commas
  // of "a@x,,b@y", are skipped.
  while (from <= field.size()) {
    std::size_t end = field.find_first_of(",;", from);
    std::string entry = trimBlanks(field.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (!entry.empty()) {
      // The last '<' wins, so "Name <b@y>" yields "b@y"; a '<' with no later '>' is 400. A display
      // name holding a comma is split off as its own entry and fails as an address.
      std::size_t open = entry.rfind('<');
      if (open != std::string::npos) {
        std::size_t close = entry.find('>', open);
        if (close == std::string::npos) throw BadRequest(400, "bad recipient address");
        entry = trimBlanks(entry.substr(open + 1, close - open - 1));
      }
      if (!isAddress(entry)) throw BadRequest(400, "bad recipient address");
      addresses.push_back(entry);
    }
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return addresses;
}

void handleSend(const httplib::Request& request, const std::string& body, httplib::Response& response,
                ServiceContext& context, const SendSession& session, ContentSpool* spool) {
  std::string contentType = request.get_header_value(FORM_CONTENT_TYPE_HEADER);
  std::string boundary;
  std::vector<FormPart> parts;
  // A missing or non-form Content-Type is 415 and a body that fails to parse is 400; both keep the
  // parser's reason.
  try {
    boundary = multipartBoundary(contentType);
  } catch (const MalformedForm& error) {
    throw BadRequest(415, std::string("send is not multipart/form-data: ") + error.what());
  }
  try {
    parts = parseMultipartForm(body, boundary);
  } catch (const MalformedForm& error) {
    throw BadRequest(400, std::string("malformed multipart body: ") + error.what());
  }

  std::map<std::string, std::string> fields;
  NewMessage message;
  std::set<std::string> fileNames;
  for (const auto& part : parts) {
    if (part.filename) {
      // A file part must use a fileN name, each name once; its content stays a view into body, so
      // body must outlive message.
      if (!isFileField(part.name) || !fileNames.insert(part.name).second)
        throw BadRequest(400, "bad file field " + part.name);
      message.attachments.push_back(NewAttachment{baseName(*part.filename),
                                                  part.contentType.empty() ? "application/octet-stream" : part.contentType,
                                                  part.value, {}});
    } else {
      // Text fields have CR LF turned into LF and may appear once each; a second "to" is 400.
      if (!fields.emplace(part.name, formText(part.value)).second)
        throw BadRequest(400, "field " + part.name + " given twice");
    }
  }
  auto field = [&](const char* name) {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  // These checks run only after the whole body was parsed, so a malformed body is 400 before any
  // 403.
  if (!fields.count("view") || field("view") != "sm") throw BadRequest(400, "send without view sm");
  if (!fields.count("at") || !constantTimeEquals(field("at"), session.actionToken))
    throw BadRequest(403, "missing or wrong action token");
  // An absent cmid answers with compose id "1"; fields absent from the form read as empty text.
  std::string composeId = fields.count("cmid") ? field("cmid") : "1";

  message.senderUser = session.account.user;
  message.senderAddress = session.account.user + "@" + context.settings.domain;
  message.to = field("to");
  message.cc = field("cc");
  message.bcc = field("bcc");
  message.subject = field("subject");
  message.body = field("msgbody");

  std::vector<std::string> recipients;
  for (const char* name : {"to", "cc", "bcc"})
    for (auto& address : recipientAddresses(field(name))) recipients.push_back(address);
  // No recipient at all is a not-sent answer, not an exception, and nothing is delivered.
  if (recipients.empty()) {
    answerSendResult(response, composeId, false, "Please specify at least one recipient.", "");
    return;
  }

  std::vector<std::int64_t> accountIds;
  std::vector<std::string> accountUsers;
  const std::string domain = lowerAscii(context.settings.domain);
  for (const auto& address : recipients) {
    std::size_t at = address.rfind('@');
    std::optional<Account> account;
    if (lowerAscii(address.substr(at + 1)) == domain) account = context.store.findAccount(address.substr(0, at));
    if (!account) {
      spdlog::info("user {}: message to {} accepted and dropped (no such mailbox here)", loggable(session.account.user),
                   loggable(address));
      continue;
    }
    // An account named twice, as in to and cc, gets one delivery.
    if (std::find(accountIds.begin(), accountIds.end(), account->id) == accountIds.end()) {
      accountIds.push_back(account->id);
      accountUsers.push_back(account->user);
    }
  }

  if (spool && !accountIds.empty() && !message.attachments.empty()) {
    const std::string_view first = message.attachments.front().content;
    // The first attachment's offset in body is its pointer distance from body's start, valid
    // because part values point into body; the spool is asked only when some local account
    // receives the message.
    if (auto stored = spool->take(static_cast<std::size_t>(first.data() - body.data()), first.size()))
      message.attachments.front().preparedFile = *stored;
  }
  std::vector<std::int64_t> threadIds = context.store.deliver(accountIds, message);
  std::string newThread;
  // threadIds is read in step with accountIds; the answer's thread is the sender's own copy when
  // the sender is a recipient, else the first delivery.
  for (std::size_t i = 0; i < accountIds.size(); ++i) {
    spdlog::info("user {}: message delivered to {} as thread {} ({} attachments)", loggable(session.account.user),
                 loggable(accountUsers[i]), hexId(threadIds[i]), message.attachments.size());
    if (accountIds[i] == session.account.id || newThread.empty()) newThread = hexId(threadIds[i]);
  }
  // With no local recipient nothing is stored, yet the answer still carries a thread id: 6 random
  // bytes as 12 hex digits.
  if (newThread.empty()) newThread = randomHexToken(6);

  // An injected fault answers with a cut-off page after delivery, so the message is stored while
  // the client gets no complete "sr" item.
  if (context.faults.loseThisReply()) {
    spdlog::warn("user {}: injected lost reply after storing the message", loggable(session.account.user));
    response.set_content("<html><script>\nD([\"sr\",\n", "text/html; charset=UTF-8");
    return;
  }
  answerSendResult(response, composeId, true, "Your message has been sent.", newThread);
}

}  // namespace kestro::mailservice
