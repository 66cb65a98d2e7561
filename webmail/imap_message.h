#pragma once
// The MIME side of the IMAP back end (GMime 3): building the complete message that an
// APPEND stores, and decoding body bytes and header texts that come back.
//
// A message Kestro stores: From and To the account's own address, the subject exactly as
// given on one unfolded line (node subjects are plain ASCII and are searched for as they
// stand; other subjects are encoded by the usual header rules), the body as a UTF-8 text
// part, and each attachment as a base64 part with its file name and its exact byte size
// ("size" of Content-Disposition). Lines end in CR LF, as IMAP wants.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webmail/mailbox.h"

namespace kestro {

// A message ready to APPEND. Its exact size is known before the first byte goes out, so
// it travels as one literal, and it is written in pieces: the attachments are base64
// encoded straight from their bytes into the pieces (76 characters a line), never held
// whole in encoded form. GMime writes the headers and the body text.
//
// Attachments from memory are read where they lie: `message` must outlive this object.
// Files attached from disk are read by the constructor, which throws GmailError when
// one cannot be read (nothing is sent then).
class OutgoingImapMessage {
 public:
  // Pieces handed to a writer are at most this long.
  static constexpr std::size_t PIECE_BYTES = 256 * 1024;

  OutgoingImapMessage(const GmailComposedMessage& message, const std::string& fromAddress);
  ~OutgoingImapMessage();
  OutgoingImapMessage(const OutgoingImapMessage&) = delete;
  OutgoingImapMessage& operator=(const OutgoingImapMessage&) = delete;

  std::size_t size() const { return size_; }
  // Calls `write` with the message's bytes, in order, in pieces of at most PIECE_BYTES.
  void writeTo(const std::function<void(std::string_view)>& write) const;

 private:
  struct Segment {
    std::string text;          // written as it is
    std::string_view base64Of;  // then these bytes, base64 encoded
  };
  std::deque<std::string> filesRead_;  // a deque: segments point into its strings
  std::vector<Segment> segments_;
  std::size_t size_ = 0;
};

// The message as one string (what OutgoingImapMessage writes). Throws as it does.
std::string buildImapMessage(const GmailComposedMessage& message, const std::string& fromAddress);

// Bytes of `size` bytes in base64 as OutgoingImapMessage writes them: lines of 76
// characters joined by CR LF, none after the last line.
std::size_t base64LinesSize(std::size_t size);

// Decodes a header text that may hold encoded words ("=?utf-8?b?...?="); other text
// comes back unchanged.
std::string decodeHeaderText(const std::string& text);

// Undoes a transfer encoding ("base64", "quoted-printable"; anything else passes through)
// piece by piece, so a body part never needs to be whole in its encoded form.
class TransferDecoder {
 public:
  explicit TransferDecoder(std::string_view encodingName);
  ~TransferDecoder();
  TransferDecoder(const TransferDecoder&) = delete;
  TransferDecoder& operator=(const TransferDecoder&) = delete;

  // Appends the decoded bytes of `data` to `out`.
  void step(const char* data, std::size_t size, std::string& out);
  // Appends what the last pieces left pending (an incomplete quantum is dropped).
  void finish(std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes a whole (possibly cut-off) piece of encoded text in one go.
std::string decodeTransfer(std::string_view encodingName, std::string_view encoded);

}  // namespace kestro
