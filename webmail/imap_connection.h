#pragma once
// ImapConnection: one IMAP session over TLS (implicit TLS on connect, or STARTTLS on a
// plain port: the login never travels in the clear). The certificate chain and the host
// name (or IP address) are always verified; a configured CA file adds one more trusted
// authority to the system's.
//
// Commands are sent one at a time and their answers read up to the tagged completion.
// Untagged answers are handed back parsed into values (literals included). A literal
// can instead be streamed into a LiteralSink, so a large body part never has to sit in
// memory in its encoded form.
//
// Failures: ImapConnectionLost when the connection breaks, times out or TLS fails (the
// connection is then unusable; make a new one), ImapCommandFailed when the server
// answers NO or BAD. Both are GmailError. Nothing written to a log or carried in an
// error text holds a password or message content: LOGIN lines are never echoed.
//
// One thread uses a connection at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webmail/imap_value.h"
#include "webmail/mailbox.h"

namespace kestro {

class ImapConnectionLost : public GmailError {
 public:
  using GmailError::GmailError;
};

class ImapCommandFailed : public GmailError {
 public:
  ImapCommandFailed(std::string status, std::string text, const std::string& command)
      : GmailError("IMAP " + command + " answered " + status + ": " + text), status(std::move(status)),
        responseText(std::move(text)) {}
  std::string status;        // "NO" or "BAD"
  std::string responseText;  // the rest of the tagged line
};

struct ImapEndpoint {
  std::string host;
  int port = 993;
  bool implicitTls = true;  // false: connect in the clear and upgrade with STARTTLS
  std::string caFile;       // extra trusted authority (PEM); empty: system roots only
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::seconds stallTimeout{120};  // no byte moving for this long breaks the connection
};

// Receives the bytes of the literals of one command's untagged answers, in order.
class LiteralSink {
 public:
  virtual ~LiteralSink() = default;
  virtual void beginLiteral(std::size_t size) = 0;
  virtual void literalBytes(const char* data, std::size_t size) = 0;
};

// One piece of a command line: an atom written as it is, or a string sent quoted when
// it can be and as a literal otherwise (non-ASCII bytes, CR, LF, NUL).
struct ImapArgument {
  enum class Kind { Atom, String };
  Kind kind;
  std::string text;
  static ImapArgument atom(std::string text) { return {Kind::Atom, std::move(text)}; }
  static ImapArgument string(std::string text) { return {Kind::String, std::move(text)}; }
};

struct ImapReply {
  std::string status;  // "OK" (anything else throws)
  std::string text;    // the rest of the tagged line, response code included
  std::vector<ImapValue> untagged;  // every untagged answer, each as a list of values after "*"

  // The untagged answers whose second value (after a number) or first value is `name`,
  // e.g. "FETCH", "SEARCH", "LIST".
  std::vector<const ImapValue*> named(std::string_view name) const;
};

class ImapConnection {
 public:
  // Connects, sets up TLS, reads the greeting and the capabilities.
  // Throws ImapConnectionLost when any step fails.
  explicit ImapConnection(ImapEndpoint endpoint);
  ~ImapConnection();
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;

  // Sends `verb` with its arguments and reads the answer; throws ImapCommandFailed on NO
  // or BAD. `sink`, when given, receives every literal of the untagged answers instead
  // of the parsed values (those literals then read as empty strings).
  ImapReply command(std::string_view verb, const std::vector<ImapArgument>& arguments = {},
                    LiteralSink* sink = nullptr);

  // LOGIN; the line is never logged. Throws ImapCommandFailed when refused.
  void login(const std::string& user, const std::string& password);

  // Writes a message's bytes, in order, through the function it is given.
  using MessageWriter = std::function<void(const std::function<void(std::string_view)>& write)>;

  // APPEND of a message of `size` bytes, which `writeMessage` writes piece by piece, as
  // one literal into `folder` with the given flags. When the server announces LITERAL+
  // the literal follows the command at once instead of after the server's go-ahead: one
  // round trip less per message. Returns the tagged reply (its text carries
  // "[APPENDUID validity uid]" where supported). When `writeMessage` writes more or
  // fewer than `size` bytes or throws, the connection is broken off midway
  // (ImapConnectionLost), so the server stores nothing.
  ImapReply append(const std::string& folder, std::string_view flags, std::size_t size,
                   const MessageWriter& writeMessage);
  ImapReply append(const std::string& folder, std::string_view flags, std::string_view message);

  bool hasCapability(std::string_view name) const;
  // Bytes sent and received so far (TLS payload), for diagnostics and benchmarks.
  std::size_t bytesSent() const;
  std::size_t bytesReceived() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `text` can travel as an IMAP quoted string (7-bit, no CR, LF or NUL), and
// that quoted string (backslash before every '"' and '\\').
bool canQuote(std::string_view text);
std::string quoteImapString(std::string_view text);

}  // namespace kestro
