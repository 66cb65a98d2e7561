/*
 * Builds the complete message an IMAP APPEND stores, and decodes header texts and body bytes that
 * come back. The constructor gathers the attachments, has GMime write the headers and the UTF-8
 * text part, and lays the message out as segments: literal text, then bytes still to be base64
 * encoded. size_ adds up exactly what writeTo later emits, because base64LinesSize counts the same
 * characters that writeBase64Lines produces through a PieceWriter. On the way back,
 * TransferDecoder decodes base64 itself and hands quoted-printable and uuencode to GMime's coder.
 * Every GMime call is preceded by ensureGMime.
 */
#include "webmail/imap_message.h"

#include <fcntl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "webmail/mime_types.h"

namespace kestro {

namespace {

// GMime keeps its tables for the life of the process; it is set up once, on first use.
void ensureGMime() {
  // call_once makes any concurrent first callers wait for the single g_mime_init rather than run
  // it twice.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The null check lets a GMime constructor that returned null be held without calling
// g_object_unref on null.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref>;

// True only for bytes 0x20 to 0x7e, so tab, CR, LF or any byte of 0x80 and above rules out the raw
// subject; an empty subject counts as plain.
bool isPlainAsciiLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// RFC 5322 limits a line to 998 characters: "Subject: " leaves this much.
constexpr std::size_t MAX_UNFOLDED_SUBJECT = 980;

// GMime first stores the subject with its own encoding and folding; only a printable ASCII subject
// of at most 980 characters then gets its raw value replaced by the text itself on one line, so a
// 981-character subject keeps GMime's form.
void setSubject(GMimeMessage* message, const std::string& subject) {
  g_mime_message_set_subject(message, subject.c_str(), "utf-8");
  if (!isPlainAsciiLine(subject) || subject.size() > MAX_UNFOLDED_SUBJECT) return;
  // Folding or encoding would change what a subject search sees; node subjects stay as they are.
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
  if (header) g_mime_header_set_raw_value(header, (" " + subject + "\n").c_str());
}

// An attachment part's headers; its body is written apart (see OutgoingImapMessage).
GObjectPtr<GMimePart> attachmentPart(const std::string& contentType, const std::string& filename, std::size_t size) {
  // An empty type or one without a slash becomes application/octet-stream as a whole; "image/png"
  // splits into "image" and "png".
  std::string type = contentType.empty() ? "application/octet-stream" : contentType;
  const std::size_t slash = type.find('/');
  const std::string major = slash == std::string::npos ? "application" : type.substr(0, slash);
  const std::string minor = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
  GObjectPtr<GMimePart> part(g_mime_part_new_with_type(major.c_str(), minor.c_str()));
  // The header must say base64, because writeBase64Lines writes this part's body apart from GMime.
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
  if (!filename.empty()) g_mime_part_set_filename(part.get(), filename.c_str());
  // The size given is the byte count before encoding.
  g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part.get()), "size", std::to_string(size).c_str());
  return part;
}

// DOS newlines make GMime end its header and body lines in CR LF, matching the CR LF that the
// hand-written multipart text uses.
struct FormatOptions {
  GMimeFormatOptions* options = g_mime_format_options_new();
  FormatOptions() { g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS); }
  ~FormatOptions() { g_mime_format_options_free(options); }
  FormatOptions(const FormatOptions&) = delete;
  FormatOptions& operator=(const FormatOptions&) = delete;
};

std::string headersOf(GMimeObject* object, const FormatOptions& format) {
  char* headers = g_mime_object_get_headers(object, format.options);
  // A null result means GMime could not serialise the headers; it becomes a GmailError.
  if (!headers) throw GmailError("cannot build the message headers");
  std::string text(headers);
  g_free(headers);
  return text;
}

// Unlike headersOf, this writes the whole object, headers and content, into a memory stream and
// copies its bytes out.
std::string bytesOf(GMimeObject* object, const FormatOptions& format) {
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(object, format.options, out.get()) < 0) throw GmailError("cannot build the message");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GmailError("cannot read the attachment " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() catches a read that fails after the file opened; the earlier check only catches a failed
  // open.
  if (in.bad()) throw GmailError("cannot read the attachment " + path.string());
  return bytes;
}

// Fills pieces of OutgoingImapMessage::PIECE_BYTES and hands each to the writer when full.
class PieceWriter {
 public:
  // write_ is held by reference, so the function must outlive the writer, as it does inside
  // writeTo.
  explicit PieceWriter(const std::function<void(std::string_view)>& write)
      : write_(write), buffer_(new char[OutgoingImapMessage::PIECE_BYTES]) {}

  // Text longer than the room left spills into fresh pieces, flushing each one as it fills.
  void append(std::string_view text) {
    while (!text.empty()) {
      if (used_ == OutgoingImapMessage::PIECE_BYTES) flush();
      const std::size_t n = std::min(text.size(), OutgoingImapMessage::PIECE_BYTES - used_);
      std::memcpy(buffer_.get() + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }
  // Room for `size` bytes (at most a piece) at the end of the current piece.
  char* room(std::size_t size) {
    // Flushing when the room left is too small keeps the returned span contiguous; `size` must not
    // exceed PIECE_BYTES.
    if (OutgoingImapMessage::PIECE_BYTES - used_ < size) flush();
    return buffer_.get() + used_;
  }
  void commit(std::size_t size) { used_ += size; }
  void flush() {
    // An empty buffer is never handed to the writer.
    if (used_ > 0) write_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  const std::function<void(std::string_view)>& write_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 57 bytes are 19 groups of three, giving 19 × 4 = 76 characters.
constexpr std::size_t BASE64_LINE_INPUT = 57;  // 76 characters, the line length MIME allows

// The two characters of every 12-bit value: one lookup per half of a 3-byte group.
struct Base64Pairs {
  // 4096 × 2 characters, filled at compile time: the upper 6 bits of a value pick the first
  // character and the lower 6 bits the second.
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int value = 0; value < 4096; ++value) {
      pair[value][0] = BASE64_ALPHABET[value >> 6];
      pair[value][1] = BASE64_ALPHABET[value & 63];
    }
  }
};
constexpr Base64Pairs BASE64_PAIRS;

// `bytes` in base64, lines of 76 characters joined by CR LF.
void writeBase64Lines(std::string_view bytes, PieceWriter& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  // CR LF goes before every line but the first, so the text never ends with a line break, as
  // base64LinesSize assumes.
  bool firstLine = true;
  while (left > 0) {
    const std::size_t take = std::min(left, BASE64_LINE_INPUT);
    // Room for CR LF plus a full 76-character line is asked for before every line, even a shorter
    // last one.
    char* const start = out.room(2 + BASE64_LINE_INPUT / 3 * 4);
    char* o = start;
    if (!firstLine) {
      *o++ = '\r';
      *o++ = '\n';
    }
    firstLine = false;
    std::size_t i = 0;
    for (; i + 3 <= take; i += 3) {
      // The 24 bits of three bytes split into a top 12 and a bottom 12, each turned into two
      // characters by one table lookup.
      const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
      std::memcpy(o, BASE64_PAIRS.pair[group >> 12], 2);
      std::memcpy(o + 2, BASE64_PAIRS.pair[group & 0xfff], 2);
      o += 4;
    }
    // Only the last line can leave one or two bytes over, since 57 is a multiple of 3: one byte
    // ends in "==", two bytes end in "=".
    if (i < take) {
      const bool two = take - i == 2;
      const std::uint32_t group = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0u);
      o[0] = BASE64_ALPHABET[group >> 18];
      o[1] = BASE64_ALPHABET[(group >> 12) & 63];
      o[2] = two ? BASE64_ALPHABET[(group >> 6) & 63] : '=';
      o[3] = '=';
      o += 4;
    }
    out.commit(static_cast<std::size_t>(o - start));
    in += take;
    left -= take;
  }
}

}  // namespace

std::size_t base64LinesSize(std::size_t size) {
  // Without this early return, lines would be 0 and lines - 1 would wrap around.
  if (size == 0) return 0;
  const std::size_t lines = (size + BASE64_LINE_INPUT - 1) / BASE64_LINE_INPUT;
  // For 58 bytes: 2 lines, (60 / 3) × 4 = 80 characters, plus one CR LF makes 82, which is 76 + 2
  // + 4.
  return (size + 2) / 3 * 4 + 2 * (lines - 1);
}

OutgoingImapMessage::OutgoingImapMessage(const GmailComposedMessage& composed, const std::string& fromAddress) {
  struct Attachment {
    std::string contentType;
    std::string filename;
    std::string_view bytes;
  };
  std::vector<Attachment> attachments;
  // Each file from disk is read whole into filesRead_; the deque keeps earlier strings in place as
  // more are added, so the views already taken stay valid.
  for (const std::filesystem::path& path : composed.filenames) {
    filesRead_.push_back(readWholeFile(path));
    attachments.push_back({guessMimeType(path.string()), path.filename().string(), filesRead_.back()});
  }
  // Attachments given in memory follow the files from disk and are only viewed, never copied.
  for (const GmailAttachmentPart& file : composed.files) {
    attachments.push_back({file.contentType, file.filename, file.payload});
  }

  ensureGMime();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, "", fromAddress.c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", composed.to.c_str());
  // Cc is added only when it is present and not empty.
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
  // The encoding is chosen from the body's bytes under a 7-bit constraint, so the text part stays
  // 7-bit clean.
  g_mime_part_set_content_encoding(
      GMIME_PART(text.get()), g_mime_part_get_best_content_encoding(GMIME_PART(text.get()), GMIME_ENCODING_CONSTRAINT_7BIT));

  const FormatOptions format;
  // With no attachments GMime writes the whole message, and it becomes one segment with nothing to
  // encode.
  if (attachments.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
    segments_.push_back({bytesOf(GMIME_OBJECT(message.get()), format), {}});
  } else {
    // multipart/mixed written here rather than by GMime, so each attachment's base64
    // goes straight from its bytes to the connection: the message headers (which carry
    // the boundary), then each part after a delimiter line, then the closing one.
    GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(mixed.get(), nullptr);  // a fresh random boundary
    // The multipart holds only the text part; it gives the message its multipart/mixed
    // Content-Type and boundary, and the attachments are written by hand after it.
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    const std::string boundary = g_mime_multipart_get_boundary(mixed.get());
    // The message headers, a CR LF, the first delimiter line, and the text part with its own
    // headers.
    std::string head = headersOf(GMIME_OBJECT(message.get()), format) + "\r\n--" + boundary + "\r\n" +
                       bytesOf(GMIME_OBJECT(text.get()), format);
    for (const Attachment& attachment : attachments) {
      auto part = attachmentPart(attachment.contentType, attachment.filename, attachment.bytes.size());
      // The delimiter, the part's headers and a blank line end this segment's text; its base64
      // bytes follow it when written.
      head += "\r\n--" + boundary + "\r\n" + headersOf(GMIME_OBJECT(part.get()), format) + "\r\n";
      segments_.push_back({std::move(head), attachment.bytes});
      // head was moved into the segment; clearing it gives the next attachment an empty start.
      head.clear();
    }
    // The closing delimiter carries the trailing "--".
    segments_.push_back({"\r\n--" + boundary + "--\r\n", {}});
  }
  // The sum equals the bytes writeTo emits: each segment's text plus base64LinesSize of its
  // attachment.
  for (const Segment& segment : segments_) size_ += segment.text.size() + base64LinesSize(segment.base64Of.size());
}

OutgoingImapMessage::~OutgoingImapMessage() = default;

void OutgoingImapMessage::writeTo(const std::function<void(std::string_view)>& write) const {
  // One PieceWriter serves every segment, so text and base64 share pieces, and the final flush
  // sends the last partial piece.
  PieceWriter out(write);
  for (const Segment& segment : segments_) {
    out.append(segment.text);
    writeBase64Lines(segment.base64Of, out);
  }
  out.flush();
}

std::string buildImapMessage(const GmailComposedMessage& composed, const std::string& fromAddress) {
  const OutgoingImapMessage message(composed, fromAddress);
  std::string bytes;
  // Reserving message.size() lets the string hold the whole message without growing again.
  bytes.reserve(message.size());
  message.writeTo([&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

std::string decodeHeaderText(const std::string& text) {
  // Text without "=?" cannot hold an encoded word and skips GMime entirely.
  if (text.find("=?") == std::string::npos) return text;
  ensureGMime();
  char* decoded = g_mime_utils_header_decode_text(nullptr, text.c_str());
  // When GMime returns null, the original text is kept.
  std::string result = decoded ? decoded : text;
  g_free(decoded);
  return result;
}

namespace {

// The value of each base64 character; 64 marks the padding '=', 0xff what a decoder
// skips (line ends and anything else outside the alphabet).
struct Base64Values {
  unsigned char value[256];
  constexpr Base64Values() : value() {
    // Every byte starts at 0xff, so CR, LF and any byte outside the alphabet are skipped by
    // stepBase64.
    for (unsigned char& v : value) v = 0xff;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<unsigned char>(i);
    value[static_cast<unsigned char>('=')] = 64;
  }
};
constexpr Base64Values BASE64_VALUES;

}  // namespace

struct TransferDecoder::State {
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
  GMimeEncoding coder{};
  // True only for quoted-printable and uuencode, the encodings handed to GMime's coder.
  bool decodes = false;
  // Base64, the attachments' encoding, is decoded here rather than by GMime: a group of
  // four characters at a time where no line end interrupts it, which is most of them.
  std::uint32_t bits = 0;
  int pending = 0;  // characters of an unfinished group held in `bits`

  void stepBase64(const char* data, std::size_t size, std::string& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = in + size;
    const std::size_t old = out.size();
    // Four characters make three bytes; padding can finish a group begun in an earlier step.
    out.resize(old + (size + 3) / 4 * 3 + 3);
    char* const first = out.data() + old;
    char* o = first;
    const unsigned char* const value = BASE64_VALUES.value;
    while (in < end) {
      if (pending == 0) {
        // A fast path, taken only when no group is pending: it decodes four characters at a time
        // until a line end, padding or any other value of 64 or more stops it.
        while (end - in >= 4) {
          const std::uint32_t a = value[in[0]], b = value[in[1]], c = value[in[2]], d = value[in[3]];
          if ((a | b | c | d) >= 64) break;
          const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
          o[0] = static_cast<char>(group >> 16);
          o[1] = static_cast<char>(group >> 8);
          o[2] = static_cast<char>(group);
          o += 3;
          in += 4;
        }
        if (in == end) break;
      }
      // Otherwise one character at a time: valid ones collect in `bits`, and 0xff values match
      // neither branch, so they are dropped.
      const unsigned char v = value[*in++];
      if (v < 64) {
        bits = bits << 6 | v;
        if (++pending == 4) {
          o[0] = static_cast<char>(bits >> 16);
          o[1] = static_cast<char>(bits >> 8);
          o[2] = static_cast<char>(bits);
          o += 3;
          pending = 0;
          bits = 0;
        }
      } else if (v == 64) {  // padding: the group ends with the bytes it has
        // Two characters hold 12 bits, one byte: "QQ==" gives bits 16 × 64 + 16 = 1040, and 1040
        // >> 4 is 65. Three characters hold 18 bits, two bytes. A second '=' finds pending at 0
        // and writes nothing.
        if (pending == 2) *o++ = static_cast<char>(bits >> 4);
        if (pending == 3) {
          *o++ = static_cast<char>(bits >> 10);
          *o++ = static_cast<char>(bits >> 2);
        }
        pending = 0;
        bits = 0;
      }
    }
    out.resize(old + static_cast<std::size_t>(o - first));
  }
};

TransferDecoder::TransferDecoder(std::string_view encodingName) : state_(std::make_unique<State>()) {
  ensureGMime();
  state_->encoding = g_mime_content_encoding_from_string(std::string(encodingName).c_str());
  state_->decodes = state_->encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                    state_->encoding == GMIME_CONTENT_ENCODING_UUENCODE;
  // Only the GMime-decoded encodings need the coder set up; base64 and every other encoding leave
  // it unused.
  if (state_->decodes) g_mime_encoding_init_decode(&state_->coder, state_->encoding);
}

TransferDecoder::~TransferDecoder() = default;

void TransferDecoder::step(const char* data, std::size_t size, std::string& out) {
  // Base64 takes the path in State, any encoding that is not decoded is copied as it is, and
  // quoted-printable and uuencode go through GMime.
  if (state_->encoding == GMIME_CONTENT_ENCODING_BASE64) {
    state_->stepBase64(data, size, out);
    return;
  }
  if (!state_->decodes) {
    out.append(data, size);
    return;
  }
  const std::size_t old = out.size();
  // The buffer is grown by GMime's bound for `size` input bytes, then cut back to the count it
  // reports.
  out.resize(old + g_mime_encoding_outlen(&state_->coder, size));
  const std::size_t n = g_mime_encoding_step(&state_->coder, data, size, out.data() + old);
  out.resize(old + n);
}

void TransferDecoder::finish(std::string& out) {
  if (state_->encoding == GMIME_CONTENT_ENCODING_BASE64) {
    // Base64 keeps nothing else between steps, so finishing only clears a partial group.
    state_->pending = 0;  // an unfinished group without its padding is dropped
    state_->bits = 0;
    return;
  }
  if (!state_->decodes) return;
  const std::size_t old = out.size();
  // The flush may write bytes held from earlier steps, so 16 bytes are added beyond the bound for
  // no new input.
  out.resize(old + g_mime_encoding_outlen(&state_->coder, 0) + 16);
  const std::size_t n = g_mime_encoding_flush(&state_->coder, nullptr, 0, out.data() + old);
  out.resize(old + n);
}

std::string decodeTransfer(std::string_view encodingName, std::string_view encoded) {
  // One step over the whole text, then finish, so a trailing group without its padding is dropped
  // here as well.
  TransferDecoder decoder(encodingName);
  std::string out;
  decoder.step(encoded.data(), encoded.size(), out);
  decoder.finish(out);
  return out;
}

}  // namespace kestro
