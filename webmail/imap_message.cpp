#include "webmail/imap_message.h"

#include <fcntl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "webmail/mime_types.h"

namespace kestro {

namespace {

// GMime keeps its tables for the life of the process; it is set up once, on first use.
void ensureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref>;

bool isPlainAsciiLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// RFC 5322 limits a line to 998 characters: "Subject: " leaves this much.
constexpr std::size_t MAX_UNFOLDED_SUBJECT = 980;

void setSubject(GMimeMessage* message, const std::string& subject) {
  g_mime_message_set_subject(message, subject.c_str(), "utf-8");
  if (!isPlainAsciiLine(subject) || subject.size() > MAX_UNFOLDED_SUBJECT) return;
  // Folding or encoding would change what a subject search sees; node subjects stay as they are.
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
  if (header) g_mime_header_set_raw_value(header, (" " + subject + "\n").c_str());
}

GObjectPtr<GMimePart> attachmentPart(const std::string& contentType, const std::string& filename,
                                     GMimeStream* content, std::int64_t size) {
  std::string type = contentType.empty() ? "application/octet-stream" : contentType;
  const std::size_t slash = type.find('/');
  const std::string major = slash == std::string::npos ? "application" : type.substr(0, slash);
  const std::string minor = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
  GObjectPtr<GMimePart> part(g_mime_part_new_with_type(major.c_str(), minor.c_str()));
  GObjectPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
  if (!filename.empty()) g_mime_part_set_filename(part.get(), filename.c_str());
  g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part.get()), "size", std::to_string(size).c_str());
  return part;
}

}  // namespace

std::string buildImapMessage(const GmailComposedMessage& composed, const std::string& fromAddress) {
  ensureGMime();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, "", fromAddress.c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", composed.to.c_str());
  if (composed.cc && !composed.cc->empty())
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_CC, "", composed.cc->c_str());
  setSubject(message.get(), composed.subject);
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  const std::size_t at = fromAddress.find('@');
  char* messageId = g_mime_utils_generate_message_id(at == std::string::npos ? "kestro" : fromAddress.c_str() + at + 1);
  g_mime_message_set_message_id(message.get(), messageId);
  g_free(messageId);

  // The body goes as UTF-8 bytes exactly (GMime would otherwise pick a narrower charset).
  GObjectPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  GObjectPtr<GMimeStream> bodyBytes(g_mime_stream_mem_new_with_buffer(composed.body.data(), composed.body.size()));
  GObjectPtr<GMimeDataWrapper> bodyWrapper(
      g_mime_data_wrapper_new_with_stream(bodyBytes.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(text.get()), bodyWrapper.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset", "utf-8");
  g_mime_part_set_content_encoding(
      GMIME_PART(text.get()), g_mime_part_get_best_content_encoding(GMIME_PART(text.get()), GMIME_ENCODING_CONSTRAINT_7BIT));

  if (composed.filenames.empty() && composed.files.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
  } else {
    GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    for (const std::filesystem::path& path : composed.filenames) {
      GError* error = nullptr;
      GObjectPtr<GMimeStream> file(g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, &error));
      if (!file) {
        if (error) g_error_free(error);
        throw GmailError("cannot read the attachment " + path.string());
      }
      const gint64 size = g_mime_stream_length(file.get());
      if (size < 0) throw GmailError("cannot read the attachment " + path.string());
      auto part = attachmentPart(guessMimeType(path.string()), path.filename().string(), file.get(), size);
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    for (const GmailAttachmentPart& file : composed.files) {
      GObjectPtr<GMimeStream> bytes(g_mime_stream_mem_new_with_buffer(file.payload.data(), file.payload.size()));
      auto part = attachmentPart(file.contentType, file.filename, bytes.get(),
                                 static_cast<std::int64_t>(file.payload.size()));
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, out.get());
  g_mime_format_options_free(options);
  if (written < 0) throw GmailError("cannot build the message (an attachment could not be read)");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string decodeHeaderText(const std::string& text) {
  if (text.find("=?") == std::string::npos) return text;
  ensureGMime();
  char* decoded = g_mime_utils_header_decode_text(nullptr, text.c_str());
  std::string result = decoded ? decoded : text;
  g_free(decoded);
  return result;
}

struct TransferDecoder::State {
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
  GMimeEncoding coder{};
  bool decodes = false;
};

TransferDecoder::TransferDecoder(std::string_view encodingName) : state_(std::make_unique<State>()) {
  ensureGMime();
  state_->encoding = g_mime_content_encoding_from_string(std::string(encodingName).c_str());
  state_->decodes = state_->encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                    state_->encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                    state_->encoding == GMIME_CONTENT_ENCODING_UUENCODE;
  if (state_->decodes) g_mime_encoding_init_decode(&state_->coder, state_->encoding);
}

TransferDecoder::~TransferDecoder() = default;

void TransferDecoder::step(const char* data, std::size_t size, std::string& out) {
  if (!state_->decodes) {
    out.append(data, size);
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + g_mime_encoding_outlen(&state_->coder, size));
  const std::size_t n = g_mime_encoding_step(&state_->coder, data, size, out.data() + old);
  out.resize(old + n);
}

void TransferDecoder::finish(std::string& out) {
  if (!state_->decodes) return;
  const std::size_t old = out.size();
  out.resize(old + g_mime_encoding_outlen(&state_->coder, 0) + 16);
  const std::size_t n = g_mime_encoding_flush(&state_->coder, nullptr, 0, out.data() + old);
  out.resize(old + n);
}

std::string decodeTransfer(std::string_view encodingName, std::string_view encoded) {
  TransferDecoder decoder(encodingName);
  std::string out;
  decoder.step(encoded.data(), encoded.size(), out);
  decoder.finish(out);
  return out;
}

}  // namespace kestro
