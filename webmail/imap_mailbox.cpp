/*
 * Serves a mail store kept in one IMAP folder, where each message is its own thread and is known
 * by its UID. login runs openSession, which connects, logs in, makes the folder if it is missing,
 * looks for a trash folder, selects the folder and records its UIDVALIDITY. Later calls go through
 * retryingOnce and connected(), which reopen a dropped connection and repeat the work once. Search
 * finds UIDs, then fetches envelopes and snippets in batches. fetchConversation stores each
 * attachment's transfer encoding in a table shared with companion mailboxes, and fetchAttachment
 * looks the encoding up there to decode the part as it streams in.
 */
#include "webmail/imap_mailbox.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "webmail/client_log.h"
#include "webmail/imap_connection.h"
#include "webmail/imap_message.h"
#include "webmail/protocol_constants.h"

namespace kestro {

namespace {

// Longest snippet kept, counted in decoded bytes, cut after decoding the SNIPPET_FETCH_BYTES
// fetched.
constexpr std::size_t SNIPPET_BYTES = 200;
// The snippet is cut from this much of the encoded body text (base64 needs 4/3 of it).
constexpr std::size_t SNIPPET_FETCH_BYTES = 300;
// UIDs per FETCH command after a search: keeps command lines short.
constexpr std::size_t FETCH_BATCH = 400;
// A connection unused for longer is checked with NOOP before a send, so an idle
// connection the server closed costs a quiet reconnect instead of a failed APPEND.
constexpr auto IDLE_CHECK_AFTER = std::chrono::seconds(60);

std::string lower(std::string text) {
  // The unsigned cast keeps bytes above 127 out of tolower's undefined negative range; only ASCII
  // letters change.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reuses ImapValue's number parsing by wrapping the text in an atom, so an id reads exactly as a
// UID in an answer would.
std::uint64_t parseUid(const std::string& text) {
  ImapValue atom;
  atom.kind = ImapValue::Kind::Atom;
  atom.text = text;
  const auto value = atom.number();
  // UID 0 is never valid in IMAP, so it is rejected with the same error as text that is not a
  // number.
  if (!value || *value == 0) throw GmailError("not an IMAP message id: " + text);
  return *value;
}

// An internal date ("16-Dec-2026 22:24:57 +0000") as a moment; nothing when it does not read.
std::optional<std::time_t> internalDateMoment(const std::string& internalDate) {
  static const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  char month[4] = {};
  char sign = '+';
  // All eight fields must read; the sign is read as a character and the zone as up to four digits,
  // so "+0130" gives sign '+' and zone 130.
  if (std::sscanf(internalDate.c_str(), " %d-%3s-%d %d:%d:%d %c%4d", &day, month, &year, &hour, &minute, &second,
                  &sign, &zone) != 8) {
    return std::nullopt;
  }
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    // The loop does not stop at a match, but the month names are distinct, so at most one index is
    // set.
    if (std::strcmp(MONTHS[i], month) == 0) monthIndex = i;
  }
  if (monthIndex < 0) return std::nullopt;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = monthIndex;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // Zone 130 gives 1 * 3600 + 30 * 60 = 5400 seconds.
  const int offset = (zone / 100) * 3600 + (zone % 100) * 60;
  // timegm reads the fields as UTC; a "+0130" stamp is 5400 seconds ahead of UTC, so 5400 is
  // subtracted, and for '-' it is added.
  return ::timegm(&utc) - (sign == '-' ? -offset : offset);
}

// Dates read as the web service writes them, in local time, so the file list and the
// doctor's age checks treat both stores alike: in a thread list the time for today
// ("2:03 pm"), the month and day for this year ("Dec 15"), else "12/15/25"; for a
// message in full ("Wed, Dec 16, 2026 at 2:03 PM").
std::string threadListDate(const std::string& internalDate) {
  static const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto when = internalDateMoment(internalDate);
  // An unreadable date is shown as the server sent it instead of being dropped.
  if (!when) return internalDate;
  std::tm t{};
  ::localtime_r(&*when, &t);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  ::localtime_r(&now, &today);
  char text[48];
  // Hour 0 reads as 12 am and hour 14 as 2 pm; hour 12 stays 12 and takes "pm".
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  // Today means the same local year and day of the year, not merely within the last 24 hours.
  if (t.tm_year == today.tm_year && t.tm_yday == today.tm_yday) {
    std::snprintf(text, sizeof text, "%d:%02d %s", hour12, t.tm_min, t.tm_hour < 12 ? "am" : "pm");
  } else if (t.tm_year == today.tm_year) {
    std::snprintf(text, sizeof text, "%s %d", MONTHS[t.tm_mon], t.tm_mday);
  } else {
    // tm_year counts from 1900, so 125 % 100 gives the "25" of "12/15/25".
    std::snprintf(text, sizeof text, "%d/%d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  }
  return text;
}

std::string fullDate(const std::string& internalDate) {
  static const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const auto when = internalDateMoment(internalDate);
  if (!when) return internalDate;
  std::tm t{};
  ::localtime_r(&*when, &t);
  char text[64];
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  // Same 12-hour rule as the thread list, with upper-case AM/PM and the four-digit year.
  std::snprintf(text, sizeof text, "%s, %s %d, %d at %d:%02d %s", DAYS[t.tm_wday], MONTHS[t.tm_mon], t.tm_mday,
                t.tm_year + 1900, hour12, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
  return text;
}

// One body part of a BODYSTRUCTURE.
struct BodyPart {
  // IMAP section number of the part: "1" for a single-part message, "2.1" for the first child of
  // the second part.
  std::string section;
  std::string type;  // "application/octet-stream"
  std::string encoding;
  std::string filename;
  // The size field of the BODYSTRUCTURE, in bytes as transferred, before any decoding.
  std::int64_t encodedSize = 0;
  std::optional<std::int64_t> declaredSize;  // "size" of Content-Disposition
  bool attachment = false;
};

// Parameter lists are (name value name value ...); a name ending in "*" carries RFC 2231
// text: charset'language'percent-encoded.
std::string parameter(const ImapValue& list, const std::string& name) {
  // A plain value wins over the extended "name*" form when both are present.
  if (const ImapValue* plain = list.valueOf(name)) return decodeHeaderText(plain->str());
  if (const ImapValue* extended = list.valueOf(name + "*")) {
    const std::string& text = extended->str();
    // Finds the second quote, where the encoded text starts. With no quote, or only one, the
    // search gives npos and decoding starts at byte 0.
    const std::size_t second = text.find('\'', text.find('\'') + 1);
    std::string decoded;
    for (std::size_t i = second == std::string::npos ? 0 : second + 1; i < text.size(); ++i) {
      // An escape needs two characters after '%'; a '%' too near the end is kept as it is. For
      // example "utf-8''report%20v2.pdf" gives "report v2.pdf".
      if (text[i] == '%' && i + 2 < text.size()) {
        decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += text[i];
      }
    }
    return decoded;
  }
  return {};
}

void collectParts(const ImapValue& body, const std::string& section, std::vector<BodyPart>& parts) {
  const auto& items = body.items;
  // Anything but a non-empty list, such as NIL, adds no part.
  if (!body.isList() || items.empty()) return;
  // A multipart body begins with its children as lists, followed by the subtype and extension
  // atoms; the loop stops at the first non-list.
  if (items[0].isList()) {
    int index = 1;
    for (const ImapValue& child : items) {
      if (!child.isList()) break;
      // Children are numbered from 1 under the parent's section, so the top level gives "1", "2"
      // and their children "2.1", "2.2".
      collectParts(child, section.empty() ? std::to_string(index) : section + "." + std::to_string(index), parts);
      ++index;
    }
    return;
  }
  // A single part carries at least seven fields: type, subtype, parameters, id, description,
  // encoding and size.
  if (items.size() < 7) throw GmailError("unreadable body structure");
  BodyPart part;
  // A message that is not multipart has its one body at section "1".
  part.section = section.empty() ? "1" : section;
  const std::string type = lower(items[0].str());
  const std::string subtype = lower(items[1].str());
  part.type = type + "/" + subtype;
  part.encoding = lower(items[5].str());
  part.encodedSize = static_cast<std::int64_t>(items[6].number().value_or(0));
  // Index of the first extension field (MD5). text parts add a line count at 7, and message/rfc822
  // adds envelope, body and line count at 7 to 9, which moves it to 10.
  std::size_t extension = 7;
  if (type == "text") extension = 8;
  else if (type == "message" && subtype == "rfc822") extension = 10;
  // The disposition follows the MD5, as a list like ("attachment" ("filename" "a.pdf" "size"
  // "1024")).
  const std::size_t dispositionAt = extension + 1;
  if (items.size() > dispositionAt && items[dispositionAt].isList() && !items[dispositionAt].items.empty()) {
    const ImapValue& disposition = items[dispositionAt];
    part.attachment = lower(disposition.items[0].str()) == "attachment";
    if (disposition.items.size() > 1) {
      part.filename = parameter(disposition.items[1], "filename");
      const std::string size = parameter(disposition.items[1], "size");
      // Only digits, and fewer than 19 of them, so stoll cannot overflow a 64-bit value.
      if (!size.empty() && std::all_of(size.begin(), size.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
          size.size() < 19) {
        part.declaredSize = std::stoll(size);
      }
    }
  }
  // Without a disposition filename, the Content-Type "name" parameter is used.
  if (part.filename.empty()) part.filename = parameter(items[2], "name");
  // Any part with a file name counts as an attachment, even one marked inline.
  if (!part.filename.empty()) part.attachment = true;
  parts.push_back(std::move(part));
}

// The decoded size: the declared one, else an estimate from the encoded size (base64
// lines of 76 characters and CR LF).
std::int64_t decodedSize(const BodyPart& part) {
  if (part.declaredSize) return *part.declaredSize;
  // Takes away the CR LF of each 78-byte line, then keeps 3 bytes of every 4: 78000 encoded bytes
  // give 76000 characters and 57000 decoded bytes.
  if (part.encoding == "base64") return part.encodedSize * 76 / 78 * 3 / 4;
  return part.encodedSize;
}

// The answer arrives without the "*", so for "12 FETCH (...)" item 0 is the sequence number, item
// 1 is FETCH and item 2 is the list of data items.
const ImapValue* fetchItems(const ImapValue& answer) {
  // "N FETCH (...)"
  return answer.items.size() > 2 && answer.items[2].isList() ? &answer.items[2] : nullptr;
}

// The text of an envelope address list ((name adl mailbox host) ...): "mailbox@host".
std::string firstAddress(const ImapValue* list) {
  // Only the first address of the list is read; an empty or NIL list gives an empty string.
  if (!list || !list->isList() || list->items.empty() || !list->items[0].isList()) return {};
  const auto& address = list->items[0].items;
  if (address.size() < 4) return {};
  // A NIL host, as in group syntax, leaves the bare mailbox without "@".
  return address[2].str() + (address[3].isNil() ? "" : "@" + address[3].str());
}

std::string firstName(const ImapValue* list) {
  if (!list || !list->isList() || list->items.empty() || !list->items[0].isList()) return {};
  const auto& address = list->items[0].items;
  // Element 0 of the address is the display name, decoded from header encoding; NIL reads as empty
  // through str().
  return address.empty() ? std::string() : decodeHeaderText(address[0].str());
}

// A value of an answer: the item after `name` in a FETCH list, searched by prefix for
// section names ("BODY[1]<0>").
const ImapValue* itemStartingWith(const ImapValue& items, std::string_view prefix) {
  // FETCH items alternate name and value, so the loop steps by two and never reads past the last
  // complete pair.
  for (std::size_t i = 0; i + 1 < items.items.size(); i += 2) {
    const std::string& key = items.items[i].text;
    if (items.items[i].isAtom() && key.size() >= prefix.size() &&
        lower(key.substr(0, prefix.size())) == lower(std::string(prefix))) {
      return &items.items[i + 1];
    }
  }
  return nullptr;
}

// Decodes a body part into a string as it streams in.
class DecodingSink : public LiteralSink {
 public:
  // expected is the size the caller already knows, such as the attachment's decoded size, used
  // only to reserve memory.
  DecodingSink(std::string encoding, std::size_t expected) : encoding_(std::move(encoding)) { reserve_ = expected; }
  void beginLiteral(std::size_t size) override {
    // Each literal gets a new decoder and an empty output, so when a command carries several
    // literals only the last one's bytes remain.
    decoder_ = std::make_unique<TransferDecoder>(encoding_);
    out_.clear();
    // Reserves three quarters of the encoded size plus a little (base64's ratio), or the known
    // size when that is larger.
    out_.reserve(std::max(reserve_, size * 3 / 4 + 16));
    started_ = true;
  }
  void literalBytes(const char* data, std::size_t size) override { decoder_->step(data, size, out_); }
  bool started() const { return started_; }
  std::string take() {
    // finish flushes bytes the decoder still holds, such as an incomplete base64 quantum; with no
    // literal seen, out_ stays empty.
    if (decoder_) decoder_->finish(out_);
    return std::move(out_);
  }

 private:
  std::string encoding_;
  std::size_t reserve_ = 0;
  std::unique_ptr<TransferDecoder> decoder_;
  std::string out_;
  bool started_ = false;
};

// Joins uids[from] to uids[to - 1] with commas, for example "905,904,900", as one atom of a UID
// command.
std::string uidSet(const std::vector<std::uint64_t>& uids, std::size_t from, std::size_t to) {
  std::string set;
  for (std::size_t i = from; i < to; ++i) {
    if (!set.empty()) set += ',';
    set += std::to_string(uids[i]);
  }
  return set;
}

}  // namespace

ImapMailbox::ImapMailbox(std::string user, std::string password, ImapLocation location, std::string mailDomain)
    : user_(std::move(user)), password_(std::move(password)), location_(std::move(location)) {
  // Both checks run before any network work, so a mailbox without credentials is never made.
  if (user_.empty()) throw std::invalid_argument("an IMAP mailbox needs a user name");
  if (password_.empty()) throw std::invalid_argument("an IMAP mailbox needs a password");
  const std::size_t at = user_.rfind('@');
  if (at != std::string::npos && at > 0 && at + 1 < user_.size()) {
    name_ = user_.substr(0, at);
    domain_ = user_.substr(at + 1);
  } else {
    name_ = user_;
    domain_ = std::move(mailDomain);
  }
}

ImapMailbox::~ImapMailbox() = default;

void ImapMailbox::dropConnection() { connection_.reset(); }

void ImapMailbox::openSession() {
  // Any old connection is closed first, so a failure below leaves connection_ empty and the next
  // connected() tries again.
  dropConnection();
  auto connection = std::make_unique<ImapConnection>(location_.endpoint);
  ++connectionsOpened_;
  try {
    connection->login(user_, password_);
  } catch (const ImapCommandFailed&) {
    // A refused LOGIN becomes GmailLoginFailure; a lost connection still leaves as
    // ImapConnectionLost.
    throw GmailLoginFailure();
  }
  const std::string& folder = location_.folder;
  // LIST with an empty reference and the folder as the pattern answers with no LIST line when the
  // folder does not exist.
  const ImapReply listed = connection->command("LIST", {ImapArgument::string(""), ImapArgument::string(folder)});
  if (listed.named("LIST").empty()) {
    try {
      connection->command("CREATE", {ImapArgument::string(folder)});
    } catch (const ImapCommandFailed& refused) {
      // Another process may have made it a moment ago; anything else shows at SELECT.
      clientDiagnosticLog()->info("IMAP CREATE {}: {}", folder, refused.responseText);
    }
    try {
      connection->command("SUBSCRIBE", {ImapArgument::string(folder)});
    } catch (const ImapCommandFailed&) {
      // Subscribing only helps other clients show the folder.
    }
  }
  // The trash folder is looked up again on every session, so one that disappeared is not kept.
  trashFolder_.reset();
  const bool specialUse = connection->hasCapability("SPECIAL-USE");
  // With SPECIAL-USE the server is asked for folder roles; otherwise a plain LIST is read, and a
  // \Trash flag is still used if the server sends one.
  const ImapReply all = specialUse ? connection->command("LIST", {ImapArgument::atom("(SPECIAL-USE)"),
                                                                  ImapArgument::string(""), ImapArgument::string("*")})
                                   : connection->command("LIST", {ImapArgument::string(""), ImapArgument::string("*")});
  for (const ImapValue* answer : all.named("LIST")) {
    const auto& items = answer->items;
    // A LIST answer reads LIST, flags, delimiter, name; fewer items or flags that are not a list
    // are skipped.
    if (items.size() < 4 || !items[1].isList()) continue;
    const bool isTrash = std::any_of(items[1].items.begin(), items[1].items.end(),
                                     [](const ImapValue& flag) { return flag.is("\\Trash"); });
    // The mail folder itself is never taken as trash, so trashing cannot move a message onto
    // itself; if several folders carry \Trash, the last one listed is kept.
    if (isTrash && items[3].str() != folder) trashFolder_ = items[3].str();
  }
  const ImapReply selected = connection->command("SELECT", {ImapArgument::string(folder)});
  std::optional<std::uint64_t> validity;
  for (const ImapValue& answer : selected.untagged) {
    if (answer.items.size() > 1 && answer.items[0].is("OK") && answer.items[1].isAtom() &&
        answer.items[1].text.rfind("[UIDVALIDITY ", 0) == 0) {
      validity = std::strtoull(answer.items[1].text.c_str() + 13, nullptr, 10);
    }
  }
  // The connection is kept before the validity check, so after the error below the session stays
  // selected and usable.
  connection_ = std::move(connection);
  lastUsed_ = std::chrono::steady_clock::now();
  if (uidValidity_ && validity && *uidValidity_ != *validity) {
    // The new value is stored before throwing, so the next call does not raise the same error
    // again.
    uidValidity_ = validity;
    throw GmailError("the IMAP folder " + folder + " was replaced (new UIDVALIDITY): list it again");
  }
  uidValidity_ = validity;
}

ImapConnection& ImapMailbox::connected() {
  // Reconnecting needs an earlier successful login(), or a companion that copied its state.
  if (!loggedIn_) throw GmailError("the IMAP mailbox is not logged in");
  if (!connection_) {
    clientDiagnosticLog()->info("IMAP: connecting again to {}:{}", location_.endpoint.host, location_.endpoint.port);
    try {
      openSession();
    } catch (const GmailLoginFailure& refused) {
      // A refusal at reconnect is raised as a plain GmailError, not GmailLoginFailure.
      throw GmailError(std::string("IMAP login refused on reconnect: ") + refused.what());
    }
  }
  return *connection_;
}

template <typename Operation>
auto ImapMailbox::retryingOnce(Operation&& operation) {
  // At most two attempts. Only a lost connection is retried, and a refused command throws at once.
  for (int attempt = 1;; ++attempt) {
    ImapConnection& connection = connected();
    try {
      // The operation may run twice, so whatever the first attempt did on the server before the
      // connection broke can happen again.
      auto result = operation(connection);
      lastUsed_ = std::chrono::steady_clock::now();
      return result;
    } catch (const ImapConnectionLost& lost) {
      // Dropping the connection makes connected() open a new session, with login and SELECT, for
      // the second attempt.
      dropConnection();
      if (attempt >= 2) throw;
      clientDiagnosticLog()->warn("{}; trying once more on a new connection", lost.what());
    }
  }
}

void ImapMailbox::login() {
  // loggedIn_ stays false when openSession throws, so connected() refuses to reconnect on its own.
  loggedIn_ = false;
  openSession();
  loggedIn_ = true;
}

GmailSearchResult ImapMailbox::getMessagesByQuery(const std::string& query, bool /*allPages*/) {
  static const std::string PREFIX = "subject:";
  // Only "subject:" queries are served; any other query throws instead of matching everything.
  if (query.rfind(PREFIX, 0) != 0) throw GmailError("the IMAP store searches subjects only: " + query);
  const std::string text = query.substr(PREFIX.size());

  std::vector<std::uint64_t> uids = retryingOnce([&](ImapConnection& c) {
    std::vector<ImapArgument> arguments;
    // Text that cannot be quoted is sent as a literal, and CHARSET UTF-8 tells the server how to
    // read it.
    if (!canQuote(text)) {
      arguments.push_back(ImapArgument::atom("CHARSET"));
      arguments.push_back(ImapArgument::atom("UTF-8"));
    }
    arguments.push_back(ImapArgument::atom("SUBJECT"));
    arguments.push_back(ImapArgument::string(text));
    // A server answers from its view of the folder as of the last command; NOOP brings
    // in what other sessions stored since, which listings and name checks rely on.
    c.command("NOOP");
    const ImapReply reply = c.command("UID SEARCH", arguments);
    std::vector<std::uint64_t> found;
    for (const ImapValue* answer : reply.named("SEARCH")) {
      for (std::size_t i = 1; i < answer->items.size(); ++i) {
        if (auto uid = answer->items[i].number()) found.push_back(*uid);
      }
    }
    return found;
  });
  // Descending UIDs put the newest stored messages first; unique after the sort drops UIDs that
  // more than one SEARCH line reported.
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

  std::vector<GmailThread> threads;
  for (std::size_t from = 0; from < uids.size(); from += FETCH_BATCH) {
    // Batches split the list: 1000 UIDs give 0 to 400, 400 to 800 and 800 to 1000.
    const std::size_t to = std::min(uids.size(), from + FETCH_BATCH);
    const ImapReply reply = retryingOnce([&](ImapConnection& c) {
      // BODY.PEEK leaves \Seen unset, and <0.300> asks for only the first 300 bytes of part 1.
      return c.command("UID FETCH", {ImapArgument::atom(uidSet(uids, from, to)),
                                     ImapArgument::atom("(UID INTERNALDATE ENVELOPE BODYSTRUCTURE BODY.PEEK[1]<0." +
                                                        std::to_string(SNIPPET_FETCH_BYTES) + ">)")});
    });
    std::vector<std::pair<std::uint64_t, GmailThread>> batch;
    for (const ImapValue* answer : reply.named("FETCH")) {
      const ImapValue* items = fetchItems(*answer);
      if (!items) continue;
      const ImapValue* uidValue = items->valueOf("UID");
      const ImapValue* envelope = items->valueOf("ENVELOPE");
      // A FETCH line without a UID or with a short envelope is skipped, not treated as an error.
      if (!uidValue || !uidValue->number() || !envelope || !envelope->isList() || envelope->items.size() < 6) continue;
      const std::string subject = decodeHeaderText(envelope->items[1].str());
      // IMAP matched without regard to case; the store's names differ by case alone.
      if (subject.find(text) == std::string::npos) continue;
      std::string snippet;
      if (const ImapValue* start = itemStartingWith(*items, "BODY[1]")) {
        std::vector<BodyPart> parts;
        if (const ImapValue* structure = items->valueOf("BODYSTRUCTURE")) collectParts(*structure, "", parts);
        // The encoding is that of the first leaf part, which is part 1 in a multipart body; a
        // missing structure is read as 7bit.
        snippet = decodeTransfer(parts.empty() ? "7bit" : parts.front().encoding, start->str());
        // A whole short body comes with the line end that closes it in the message.
        const bool whole = start->str().size() < SNIPPET_FETCH_BYTES;
        if (whole && snippet.size() >= 2 && snippet.compare(snippet.size() - 2, 2, "\r\n") == 0) snippet.resize(snippet.size() - 2);
        if (snippet.size() > SNIPPET_BYTES) snippet.resize(SNIPPET_BYTES);
      }
      const ImapValue* date = items->valueOf("INTERNALDATE");
      const std::string uid = std::to_string(*uidValue->number());
      // Every field up to T_EXTRA_SNIPPET starts as an empty string, and the fields below are
      // filled over it; the thread id and matching message id are both the UID.
      DataPackRecord record(T_EXTRA_SNIPPET + 1, DataPackValue(std::string()));
      record[T_THREADID] = uid;
      record[T_UNREAD] = 0;
      record[T_STAR] = 0;
      record[T_DATE_HTML] = date ? threadListDate(date->str()) : std::string();
      record[T_AUTHORS_HTML] = firstName(envelope->items.size() > 2 ? &envelope->items[2] : nullptr);
      record[T_SUBJECT_HTML] = subject;
      record[T_SNIPPET_HTML] = snippet;
      record[T_CATEGORIES] = DataPackRecord{};
      record[T_MATCHING_MSGID] = uid;
      batch.emplace_back(*uidValue->number(), GmailThread(this, std::move(record)));
    }
    // Sorting each batch keeps the overall order newest-first whatever order the server answered
    // in.
    std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [uid, thread] : batch) threads.push_back(std::move(thread));
  }
  return GmailSearchResult(this, {"query", query}, std::move(threads));
}

std::vector<GmailMessage> ImapMailbox::fetchConversation(const std::string& threadId) {
  const std::uint64_t uid = parseUid(threadId);
  const ImapReply reply = retryingOnce([&](ImapConnection& c) {
    const std::vector<ImapArgument> arguments{ImapArgument::atom(std::to_string(uid)),
                                              ImapArgument::atom("(UID INTERNALDATE ENVELOPE BODYSTRUCTURE)")};
    ImapReply fetched = c.command("UID FETCH", arguments);
    // An empty answer gets one NOOP and one more FETCH; an answer still empty after that yields no
    // messages rather than an error.
    if (!fetched.named("FETCH").empty()) return fetched;
    // Another session may have stored it since this one's view of the folder was made.
    c.command("NOOP");
    return c.command("UID FETCH", arguments);
  });
  std::vector<GmailMessage> messages;
  for (const ImapValue* answer : reply.named("FETCH")) {
    const ImapValue* items = fetchItems(*answer);
    if (!items) continue;
    const ImapValue* uidValue = items->valueOf("UID");
    // Unsolicited FETCH answers about other messages, such as flag changes, are ignored.
    if (!uidValue || uidValue->number() != uid) continue;
    const ImapValue* envelope = items->valueOf("ENVELOPE");
    const ImapValue* structure = items->valueOf("BODYSTRUCTURE");
    if (!envelope || !envelope->isList() || envelope->items.size() < 6 || !structure) {
      throw GmailError("the IMAP server sent a message without envelope or body structure");
    }
    GmailMessage message;
    message.id = threadId;
    message.threadId = threadId;
    message.number = DataPackValue(std::int64_t{1});
    message.subject = decodeHeaderText(envelope->items[1].str());
    // Envelope fields are date, subject, from, sender, reply-to, to, so 2 is From and 5 is To.
    message.author = firstName(&envelope->items[2]);
    message.sender = firstAddress(&envelope->items[2]);
    message.to = firstAddress(&envelope->items[5]);
    if (const ImapValue* date = items->valueOf("INTERNALDATE")) message.sent_date = fullDate(date->str());
    std::vector<BodyPart> parts;
    collectParts(*structure, "", parts);
    for (const BodyPart& part : parts) {
      if (!part.attachment) continue;
      {
        // The table is shared with companion mailboxes, which may run on other threads, so every
        // access holds its lock.
        const std::lock_guard<std::mutex> hold(partEncodings_->lock);
        // The key "uid/section", e.g. "905/2", is the one fetchAttachment builds to find how to
        // decode the part.
        partEncodings_->byPart[threadId + "/" + part.section] = part.encoding;
      }
      message.attachments.emplace_back(this, threadId, threadId, part.section, part.filename, part.type,
                                       decodedSize(part));
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

std::optional<std::string> ImapMailbox::fetchAttachment(const GmailAttachment& attachment) {
  // The message id is used when present, otherwise the thread id, which is the same UID here.
  const std::string& threadId = attachment.messageId.empty() ? attachment.threadId : attachment.messageId;
  const std::uint64_t uid = parseUid(threadId);
  // The section goes into the command as an atom, so only digits and dots are allowed in it.
  for (char c : attachment.id) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') throw GmailError("not a body section: " + attachment.id);
  }
  const auto knownEncoding = [&]() -> std::optional<std::string> {
    const std::lock_guard<std::mutex> hold(partEncodings_->lock);
    const auto known = partEncodings_->byPart.find(threadId + "/" + attachment.id);
    if (known == partEncodings_->byPart.end()) return std::nullopt;
    return known->second;
  };
  std::optional<std::string> encoding = knownEncoding();
  if (!encoding) {
    // fetchConversation is called only for the encodings it records; when the part is still
    // unknown afterwards, nothing is returned.
    fetchConversation(threadId);
    encoding = knownEncoding();
    if (!encoding) return std::nullopt;
  }
  const std::string section = "BODY.PEEK[" + attachment.id + "]";
  return retryingOnce([&](ImapConnection& c) -> std::optional<std::string> {
    // A known positive file size is reserved in advance; zero or less leaves the reservation to
    // the literal's size.
    DecodingSink sink(*encoding, attachment.filesize > 0 ? static_cast<std::size_t>(attachment.filesize) : 0);
    const ImapReply reply = c.command("UID FETCH", {ImapArgument::atom(std::to_string(uid)), ImapArgument::atom(section)}, &sink);
    // Streamed literal bytes are decoded as they arrive, and the whole encoded part is never kept
    // in memory.
    if (sink.started()) return sink.take();
    // A small part may come as a quoted string instead of a literal.
    for (const ImapValue* answer : reply.named("FETCH")) {
      const ImapValue* items = fetchItems(*answer);
      if (!items) continue;
      if (const ImapValue* body = itemStartingWith(*items, "BODY[" + attachment.id + "]"); body && body->isString()) {
        return decodeTransfer(*encoding, body->text);
      }
    }
    // An empty answer gives nothing. If the connection breaks, retryingOnce repeats the fetch with
    // a new sink.
    return std::nullopt;
  });
}

bool ImapMailbox::trashUid(const std::string& id) {
  const std::string uid = std::to_string(parseUid(id));
  return retryingOnce([&](ImapConnection& c) {
    // With MOVE, one command both places the message in trash and removes it from the folder.
    if (trashFolder_ && c.hasCapability("MOVE")) {
      c.command("UID MOVE", {ImapArgument::atom(uid), ImapArgument::string(*trashFolder_)});
      return true;
    }
    // Without a trash folder the message is flagged and expunged outright, with no copy kept.
    if (trashFolder_) c.command("UID COPY", {ImapArgument::atom(uid), ImapArgument::string(*trashFolder_)});
    c.command("UID STORE", {ImapArgument::atom(uid), ImapArgument::atom("+FLAGS.SILENT"), ImapArgument::atom("(\\Deleted)")});
    // UID EXPUNGE removes only this UID; a plain EXPUNGE removes every message in the folder
    // flagged \Deleted.
    if (c.hasCapability("UIDPLUS")) c.command("UID EXPUNGE", {ImapArgument::atom(uid)});
    else c.command("EXPUNGE");
    // Returns true whenever the commands finish; refusals leave as ImapCommandFailed.
    return true;
  });
}

bool ImapMailbox::trashThread(const GmailThread& thread) { return trashUid(thread.id); }

bool ImapMailbox::trashMessage(const GmailMessage& message) { return trashUid(message.id); }

GmailMessageStub ImapMailbox::sendMessage(const GmailComposedMessage& message) {
  // The message is written into the IMAP folder with APPEND; nothing in this method hands it to a
  // mail transport.
  const OutgoingImapMessage outgoing(message, ownAddress());
  // Only an existing connection idle longer than IDLE_CHECK_AFTER is checked; going through
  // retryingOnce reopens it if the server has dropped it.
  if (connection_ && std::chrono::steady_clock::now() - lastUsed_ > IDLE_CHECK_AFTER) {
    retryingOnce([](ImapConnection& c) { return c.command("NOOP"); });
  }
  ImapConnection& connection = connected();
  ImapReply reply;
  // APPEND is not passed through retryingOnce: a lost connection drops it and rethrows, and the
  // message is not appended a second time.
  try {
    reply = connection.append(location_.folder, "\\Seen", outgoing.size(),
                              [&](const std::function<void(std::string_view)>& write) { outgoing.writeTo(write); });
  } catch (const ImapConnectionLost&) {
    dropConnection();
    throw;
  } catch (const ImapCommandFailed& refused) {
    // A NO or BAD answer is raised as a send error carrying the server's text.
    throw GmailSendError("the IMAP server refused the message: " + refused.responseText);
  }
  lastUsed_ = std::chrono::steady_clock::now();
  GmailMessageStub stub;
  stub.account = this;
  // "appended" stays the id when the server gives no APPENDUID code.
  stub.id = "appended";
  // "[APPENDUID <validity> <uid>]"
  const std::size_t code = reply.text.find("[APPENDUID ");
  if (code != std::string::npos) {
    // code + 11 is just past "[APPENDUID ", so this finds the space after the validity.
    // "[APPENDUID 38505 3955]" gives "3955".
    const std::size_t uidStart = reply.text.find(' ', code + 11);
    const std::size_t uidEnd = reply.text.find(']', code);
    if (uidStart != std::string::npos && uidEnd != std::string::npos && uidStart < uidEnd) {
      stub.id = reply.text.substr(uidStart + 1, uidEnd - uidStart - 1);
    }
  }
  return stub;
}

std::unique_ptr<Mailbox> ImapMailbox::openCompanion() {
  auto companion = std::make_unique<ImapMailbox>(user_, password_, location_, domain_);
  // The companion shares the pause hook, the part-encoding table and the known UIDVALIDITY, but
  // has its own connection.
  companion->retryPause_ = retryPause_;
  companion->partEncodings_ = partEncodings_;
  companion->uidValidity_ = uidValidity_;
  // Copying loggedIn_ lets connected() open the companion's session on first use without a call to
  // login().
  companion->loggedIn_ = loggedIn_;  // its connection opens on first use
  return companion;
}

void ImapMailbox::pauseBeforeRetry(std::chrono::milliseconds duration) {
  // A pause hook set on the mailbox replaces the base pause; otherwise Mailbox's own pause runs.
  if (retryPause_) retryPause_(duration);
  else Mailbox::pauseBeforeRetry(duration);
}

}  // namespace kestro
