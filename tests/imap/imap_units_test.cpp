// The pieces of the IMAP back end that need no server: reading answers, the address
// grammar, and the MIME message Kestro appends.
#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include <algorithm>

#include "webmail/imap_connection.h"
#include "webmail/imap_message.h"
#include "webmail/imap_url.h"
#include "webmail/imap_value.h"

namespace kestro {
namespace {

TEST(ImapValues, AnswersParseIntoAtomsStringsAndLists) {
  const auto values = parseImapValues(
      "5 FETCH (UID 7 BODY[HEADER.FIELDS (SUBJECT)] {2} FLAGS (\\Seen) ENVELOPE (NIL \"a \\\"q\\\" \\\\b\") BODY[1]<0> {3})",
      {"ab", "xyz"});
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].number(), 5u);
  EXPECT_TRUE(values[1].is("fetch"));
  const ImapValue& items = values[2];
  EXPECT_EQ(items.valueOf("UID")->number(), 7u);
  EXPECT_EQ(items.valueOf("BODY[HEADER.FIELDS (SUBJECT)]")->str(), "ab");
  EXPECT_TRUE(items.valueOf("FLAGS")->items.at(0).is("\\Seen"));
  const ImapValue* envelope = items.valueOf("ENVELOPE");
  EXPECT_TRUE(envelope->items.at(0).isNil());
  EXPECT_EQ(envelope->items.at(1).str(), "a \"q\" \\b");
  EXPECT_EQ(items.valueOf("BODY[1]<0>")->str(), "xyz");
}

TEST(ImapValues, BrokenAnswersAreErrors) {
  for (const char* line : {"(UID 7", "\"open", "A {2}"}) {
    EXPECT_THROW(parseImapValues(line, {}), GmailError) << line;
  }
}

TEST(ImapUrls, AddressesReadAsTheyAreMeant) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool implicitTls;
    const char* folder;
  };
  for (const Case& c : {Case{"imaps://mail.example.org", "mail.example.org", 993, true, "Kestro"},
                        Case{"IMAPS://127.0.0.1:10993/", "127.0.0.1", 10993, true, "Kestro"},
                        Case{"imap://mail.example.org/Files%20Store", "mail.example.org", 143, false, "Files Store"},
                        Case{"imaps://[::1]:995/Archive/Kestro", "::1", 995, true, "Archive/Kestro"}}) {
    const ImapLocation location = parseImapUrl(c.url);
    EXPECT_EQ(location.endpoint.host, c.host) << c.url;
    EXPECT_EQ(location.endpoint.port, c.port) << c.url;
    EXPECT_EQ(location.endpoint.implicitTls, c.implicitTls) << c.url;
    EXPECT_EQ(location.folder, c.folder) << c.url;
  }
  for (const char* bad : {"https://mail.example.org", "imaps://alice:secret@mail.example.org", "imaps://host:0",
                          "imaps://host:99999", "imaps://host:", "imaps:///Kestro", "imaps://host/a%22b", "mail.example.org"}) {
    EXPECT_THROW(parseImapUrl(bad), std::invalid_argument) << bad;
  }
}

// Reads a built message back with GMime, as any mail client would.
struct ParsedMessage {
  std::string subjectLine;  // the raw header line
  std::string subject;
  std::string body;
  std::vector<std::pair<std::string, std::string>> attachments;  // name, decoded bytes
};

ParsedMessage parse(const std::string& bytes) {
  ParsedMessage parsed;
  const std::size_t at = bytes.find("\r\nSubject:");
  parsed.subjectLine = bytes.substr(at + 2, bytes.find("\r\n", at + 2) - at - 2);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  parsed.subject = g_mime_message_get_subject(message);
  GMimeObject* top = g_mime_message_get_mime_part(message);
  auto partText = [](GMimePart* part) {
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string text(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return text;
  };
  if (GMIME_IS_MULTIPART(top)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(top);
    parsed.body = partText(GMIME_PART(g_mime_multipart_get_part(multipart, 0)));
    for (int i = 1; i < g_mime_multipart_get_count(multipart); ++i) {
      GMimePart* part = GMIME_PART(g_mime_multipart_get_part(multipart, i));
      parsed.attachments.emplace_back(g_mime_part_get_filename(part), partText(part));
    }
  } else {
    parsed.body = partText(GMIME_PART(top));
  }
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return parsed;
}

TEST(ImapMessages, NodeSubjectsStayOnOneLineAndPartsDecodeToTheirBytes) {
  GmailComposedMessage composed;
  composed.to = "alice@localhost";
  // Longer than a folded header line, with a long encoded name: must not be folded or encoded.
  composed.subject = "kestro1: [p:120000000156 n:120000000157 t:f nm:" + std::string(120, 'Q') + "== sz:1234 ex:120000000158]";
  composed.body = "/home/al\xc3\xaf" "ce/r\xc3\xa9sum\xc3\xa9.txt";
  const std::string payload("\0\r\n\nFrom x\r\n.\r\n\xff", 15);
  composed.files.push_back({"part1_abc.ks", "application/octet-stream", payload});
  const std::string bytes = buildImapMessage(composed, "alice@localhost");

  const ParsedMessage parsed = parse(bytes);
  EXPECT_EQ(parsed.subjectLine, "Subject: " + composed.subject);
  EXPECT_EQ(parsed.subject, composed.subject);
  EXPECT_EQ(parsed.body, composed.body);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].first, "part1_abc.ks");
  EXPECT_TRUE(parsed.attachments[0].second == payload);
  EXPECT_NE(bytes.find("size=15"), std::string::npos) << "exact size for the file list";
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ASSERT_EQ(bytes[at - 1], '\r') << "bare line feed at " << at;
  }
}

// The literal's size is announced before the message is written, and the base64 of each
// attachment is cut into lines and pieces as it goes: lengths around a line (57 bytes),
// a 3-byte group and a piece must come out exactly as announced and decode whole.
TEST(ImapMessages, AttachmentsOfEveryLengthAreWrittenAsAnnouncedAndDecodeWhole) {
  const std::size_t piece = OutgoingImapMessage::PIECE_BYTES;
  const std::size_t linesInPiece = piece / 78 * 57;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{56},
                           std::size_t{57}, std::size_t{58}, std::size_t{114}, linesInPiece - 1, linesInPiece,
                           linesInPiece + 1, 3 * piece + 5}) {
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 131 + size) % 256);
    GmailComposedMessage composed;
    composed.to = "alice@localhost";
    composed.subject = "kestro1: [p:1 n:2 t:f nm:YQ== sz:1 ex:3]";
    composed.body = "ROOT/a";
    composed.files.push_back({"part1_a.ks", "application/octet-stream", payload});
    composed.files.push_back({"part2_a.ks", "application/octet-stream", "second"});
    const OutgoingImapMessage outgoing(composed, "alice@localhost");

    std::string bytes;
    bool piecesFit = true;
    outgoing.writeTo([&](std::string_view written) {
      piecesFit = piecesFit && !written.empty() && written.size() <= piece;
      bytes.append(written);
    });
    ASSERT_EQ(bytes.size(), outgoing.size()) << size << " bytes attached";
    EXPECT_TRUE(piecesFit) << size;
    std::size_t longestLine = 0;
    for (std::size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
      longestLine = std::max(longestLine, end - at);
    }
    EXPECT_LE(longestLine, 76u) << size;
    const ParsedMessage parsed = parse(bytes);
    EXPECT_EQ(parsed.body, "ROOT/a") << size;
    ASSERT_EQ(parsed.attachments.size(), 2u) << size;
    EXPECT_TRUE(parsed.attachments[0].second == payload) << size << ": " << parsed.attachments[0].second.size();
    EXPECT_EQ(parsed.attachments[1].first, "part2_a.ks") << size;
    EXPECT_EQ(parsed.attachments[1].second, "second") << size;
  }
}

TEST(ImapMessages, AnAttachedFileThatCannotBeReadSendsNothing) {
  GmailComposedMessage composed;
  composed.to = "alice@localhost";
  composed.subject = "s";
  composed.filenames.push_back("/nonexistent/part1_x.ks");
  EXPECT_THROW(buildImapMessage(composed, "alice@localhost"), GmailError);
}

TEST(ImapMessages, DecodingInPiecesEqualsDecodingWhole) {
  const std::string encoded = "AAECAwQF\r\nBgcICQ==\r\n";
  const std::string whole = decodeTransfer("base64", encoded);
  EXPECT_EQ(whole, std::string("\0\1\2\3\4\5\6\7\10\11", 10));
  for (std::size_t piece = 1; piece < 7; ++piece) {
    TransferDecoder decoder("BASE64");
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += piece) {
      decoder.step(encoded.data() + at, std::min(piece, encoded.size() - at), out);
    }
    decoder.finish(out);
    EXPECT_EQ(out, whole) << "pieces of " << piece;
  }
  // Every byte value, encoded by GMime as other mail clients encode (lines of 76),
  // decoded in pieces that cut groups and line ends anywhere.
  std::string everyByte;
  for (int i = 0; i < 3000; ++i) everyByte += static_cast<char>((i * 7 + i / 256) % 256);
  std::string gmimeEncoded(GMIME_BASE64_ENCODE_LEN(everyByte.size()), '\0');
  int encodeState = 0;
  guint32 encodeSave = 0;
  gmimeEncoded.resize(g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(everyByte.data()),
                                                          everyByte.size(),
                                                          reinterpret_cast<unsigned char*>(gmimeEncoded.data()),
                                                          &encodeState, &encodeSave));
  for (std::size_t piece : {1, 2, 3, 5, 77, 78, 79, 4096}) {
    TransferDecoder decoder("base64");
    std::string out;
    for (std::size_t at = 0; at < gmimeEncoded.size(); at += piece) {
      decoder.step(gmimeEncoded.data() + at, std::min(piece, gmimeEncoded.size() - at), out);
    }
    decoder.finish(out);
    EXPECT_TRUE(out == everyByte) << "pieces of " << piece << ": " << out.size() << " bytes";
  }
  struct Case {
    const char* encoded;
    const char* decoded;
  };
  for (const Case& c : {Case{"QQ==", "A"}, Case{"QUI=", "AB"}, Case{"QUJD", "ABC"}, Case{"Q\r\nU\r\nJ\r\nD", "ABC"},
                        Case{"QUJD\r\nRA==\r\n", "ABCD"}, Case{"QUJDRA", "ABC"}}) {
    EXPECT_EQ(decodeTransfer("base64", c.encoded), c.decoded) << c.encoded;
  }
  EXPECT_EQ(decodeTransfer("quoted-printable", "caf=C3=A9 =\r\nnoir"), "caf\xc3\xa9 noir");
  EXPECT_EQ(decodeTransfer("7bit", "as is=41"), "as is=41");
  EXPECT_EQ(decodeHeaderText("=?utf-8?b?w5/Dnw==?="), "\xc3\x9f\xc3\x9f");
}

}  // namespace
}  // namespace kestro
