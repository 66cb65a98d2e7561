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
#include <memory>
#include <string>
#include <string_view>

#include "webmail/mailbox.h"

namespace kestro {

// The message as bytes. Throws GmailError when an attached file cannot be read (nothing
// is sent then).
std::string buildImapMessage(const GmailComposedMessage& message, const std::string& fromAddress);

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
