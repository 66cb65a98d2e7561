#pragma once
// The multipart/form-data body of the send request, built the way the service's
// compose form expects it:
// - boundary: fifteen "=", ten random decimal digits, "=="; when a line of the text
//   parts (header lines and text values) starts with "--" and the boundary, ".0",
//   ".1", ... is appended until none does (file contents are not examined);
// - every structure line and every line of a text value ends in CR LF; a text value
//   line that starts with "From " is sent with ">" in front;
// - file payloads go out byte for byte, streamed from disk at send time;
// - quoted parameter values escape "\" and "\"" with a backslash.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "webmail/form_encoding.h"
#include "webmail/http_message.h"
#include "webmail/mailbox.h"

namespace kestro {

struct MultipartBody {
  std::string boundary;
  std::shared_ptr<RequestBody> body;
  // multipart/form-data; boundary="..."
  std::string contentType() const;
};

// `randomDigits` gives the number behind the boundary's ten digits (0 to 9999999999);
// by default a random one.
// The payloads of `files` are referred to, not copied: they must stay alive and unchanged
// while the body is used. Throws GmailError naming a file of `filenames` that cannot be
// read; nothing is built then.
MultipartBody _paramsToMime(const FormParameters& fields,
                            const std::vector<std::filesystem::path>& filenames,
                            const std::vector<GmailAttachmentPart>& files,
                            const std::function<std::uint64_t()>& randomDigits = {});

}  // namespace kestro
