// ImapMailbox against a real Dovecot on loopback: the mapping of searches, attachments
// and trash onto IMAP, TLS and login failures, a connection cut in the middle of an
// APPEND and of a fetch, and what a plain IMAP client sees of a stored message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <sys/wait.h>

#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_manager.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/cutting_forwarder.h"
#include "tests/support/dovecot_server.h"
#include "webmail/imap_mailbox.h"

namespace kestro {
namespace {

using testing::CuttingForwarder;
using testing::DovecotOptions;
using testing::DovecotServer;

// The unit for payload sizes and for the forwarder's cut points.
constexpr std::size_t MiB = 1048576;

// Only the encoded name and the id vary between calls. Tests that store more than one message on a
// server pass distinct ids so that each search matches one subject.
std::string subjectWithName(const std::string& encodedName, const std::string& id = "120000000156") {
  return "kestro1: [p:0 n:" + id + " t:d nm:" + encodedName + " sz:0 ex:0]";
}

class ImapDovecot : public ::testing::Test {
 protected:
  // SetUp passes options() to the start macro, so a subclass's override decides the capabilities,
  // the trash folder and the TLS mode of the server each test gets.
  virtual DovecotOptions options() const { return {}; }
  void SetUp() override { KESTRO_START_DOVECOT(server_, options()); }

  // An empty folder keeps the URL's default folder. A nonzero port points the mailbox at the
  // forwarder instead. The server's CA file is set so that certificate checks pass, and the retry
  // pause is a no-op so that retries do not wait.
  std::unique_ptr<ImapMailbox> open(const std::string& folder = {}, int port = 0,
                                    const std::string& password = "alice-password") {
    ImapLocation location = parseImapUrl(server_->imapUrl(folder));
    if (port != 0) location.endpoint.port = port;
    location.endpoint.caFile = server_->caFile().string();
    auto mailbox = std::make_unique<ImapMailbox>("alice", password, location, "localhost");
    mailbox->setRetryPause([](std::chrono::milliseconds) {});
    return mailbox;
  }

  // The body comes back as the thread's snippet, which SubjectSearchKeepsExactCaseNewestFirst
  // checks.
  static GmailComposedMessage message(const std::string& subject, const std::string& body = "ROOT/x",
                                      std::vector<GmailAttachmentPart> files = {}) {
    GmailComposedMessage composed;
    composed.to = "alice@localhost";
    composed.subject = subject;
    composed.body = body;
    composed.files = std::move(files);
    return composed;
  }

  // Keeps the order of the result, which these tests expect newest first.
  static std::vector<std::string> subjects(GmailSearchResult& result) {
    std::vector<std::string> texts;
    for (GmailThread& thread : result) texts.push_back(thread.subject);
    return texts;
  }

  std::unique_ptr<DovecotServer> server_;
};

TEST_F(ImapDovecot, SubjectSearchKeepsExactCaseNewestFirst) {
  auto mailbox = open();
  mailbox->login();
  // Two names whose encoded forms differ by case alone: IMAP finds both for either.
  const std::string lower = subjectWithName("YWJj", "120000000157");
  const std::string upper = subjectWithName("ywJJ", "120000000157");
  mailbox->sendMessage(message(lower, "ROOT/abc"));
  mailbox->sendMessage(message(upper, "ROOT/\xc3\x9f\xc3\x9f"));
  mailbox->sendMessage(message("unrelated", "x"));

  // The query runs up to the encoded name, yet only the lower-case subject comes back, although
  // the server's search matched both.
  GmailSearchResult exact = mailbox->getMessagesByQuery("subject:kestro1: [p:0 n:120000000157 t:d nm:YWJj", true);
  EXPECT_EQ(subjects(exact), std::vector<std::string>{lower});
  GmailSearchResult both = mailbox->getMessagesByQuery("subject:kestro1: [p:0 ", true);
  // upper was sent after lower, so it heads the list.
  ASSERT_EQ(subjects(both), (std::vector<std::string>{upper, lower})) << "newest first";
  EXPECT_EQ(both[0].snippet, "ROOT/\xc3\x9f\xc3\x9f");
  EXPECT_EQ(both[1].snippet, "ROOT/abc");
  EXPECT_FALSE(both[0].sent_date.empty());
  // length() counts the thread's messages; each send here makes a thread of one.
  EXPECT_EQ(both[0].length(), 1u);
  // A prefix in other case finds nothing, so matching on the literal prefix is case-sensitive too.
  EXPECT_TRUE(mailbox->getMessagesByQuery("subject:KESTRO1: [p:0 ", true).empty());
}

// Attachments go out as a literal that follows the APPEND at once where the server
// announces LITERAL+, and after its go-ahead where it does not.
class ImapAttachments : public ImapDovecot, public ::testing::WithParamInterface<const char*> {
 protected:
  DovecotOptions options() const override {
    DovecotOptions options;
    options.capabilities = GetParam();
    return options;
  }
};

TEST_P(ImapAttachments, AttachmentsComeBackByteForByte) {
  struct Case {
    const char* name;
    std::string payload;
  };
  // The second case's length of 26 is given explicitly, so the NUL does not end the string. A
  // 58-byte payload fills one 76-character base64 line (57 bytes) and spills one byte onto a
  // second line.
  const std::vector<Case> cases{
      {"empty", ""},
      {"line ends and NUL", std::string("a\r\nb\nc\r\0d\r\nFrom here\r\n.\r\n", 26)},
      {"one MiB and a byte", patternBytes(MiB + 1, 3)},
      {"one 76-character line and a byte", patternBytes(58, 4)},
  };
  auto mailbox = open();
  mailbox->login();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A distinct id per case (120000000200 + i), so the search finds only this case's message.
    const std::string subject = subjectWithName("cGFydA==", std::to_string(120000000200 + i));
    mailbox->sendMessage(message(subject, "/tmp/local", {{"part1_abc.ks", "application/octet-stream", cases[i].payload}}));
    GmailSearchResult found = mailbox->getMessagesByQuery("subject:" + subject, true);
    ASSERT_EQ(found.size(), 1u) << cases[i].name;
    GmailMessage* first = found[0].message(0);
    ASSERT_TRUE(first) << cases[i].name;
    ASSERT_EQ(first->attachments.size(), 1u) << cases[i].name;
    GmailAttachment& attachment = first->attachments[0];
    EXPECT_EQ(attachment.filename, "part1_abc.ks") << cases[i].name;
    EXPECT_EQ(attachment.filesize, static_cast<std::int64_t>(cases[i].payload.size())) << cases[i].name;
    const auto content = mailbox->fetchAttachment(attachment);
    ASSERT_TRUE(content) << cases[i].name;
    EXPECT_TRUE(*content == cases[i].payload) << cases[i].name << ": " << content->size() << " bytes back";
  }
}

// The empty value keeps the server's own capabilities, which this suite names LiteralPlus. The
// second list leaves out LITERAL+, so the client has to wait for the go-ahead.
INSTANTIATE_TEST_SUITE_P(LiteralKinds, ImapAttachments,
                         ::testing::Values("", "IMAP4rev1 UIDPLUS SPECIAL-USE MOVE"),
                         [](const auto& info) {
                           return std::string(*info.param ? "SynchronisingLiterals" : "LiteralPlus");
                         });

TEST_F(ImapDovecot, TheFolderIsMadeWhenMissingAndTheInboxStaysClean) {
  // "Store" does not exist yet; sending into it has to create it.
  auto store = open("Store");
  store->login();
  const std::string subject = subjectWithName("U3RvcmU=");
  store->sendMessage(message(subject));
  auto again = open("Store");
  again->login();
  EXPECT_EQ(again->getMessagesByQuery("subject:" + subject, true).size(), 1u);
  auto inbox = open("INBOX");
  inbox->login();
  // The message went to Store, so INBOX holds no subject with the prefix.
  EXPECT_TRUE(inbox->getMessagesByQuery("subject:kestro1", true).empty());
  // A new mailbox that never logged in throws on its first search.
  EXPECT_THROW(open("Store")->getMessagesByQuery("subject:" + subject, true), GmailError) << "not logged in";
}

// A session sees what another one stored since its last command: searches and
// conversation lookups answer from the folder as it is now, as the web service does.
TEST_F(ImapDovecot, ASessionSeesWhatAnotherStoredSinceItsLastCommand) {
  auto looker = open();
  looker->login();
  const std::string subject = subjectWithName("bGF0ZXI=", "120000000701");
  // looker has already searched before the store, so an answer taken from a stale view of the
  // folder would miss the message.
  ASSERT_TRUE(looker->getMessagesByQuery("subject:" + subject, true).empty());
  auto writer = open();
  writer->login();
  const GmailMessageStub stored = writer->sendMessage(message(subject));

  // Looked up by the id in the stub that sendMessage returned, without any search in between.
  EXPECT_EQ(looker->fetchConversation(stored.id).size(), 1u) << "looked up by id";
  auto other = open();
  other->login();
  ASSERT_TRUE(other->getMessagesByQuery("subject:" + subject, true).size() == 1u);
  const std::string second = subjectWithName("c2Vjb25k", "120000000702");
  // This message is stored after other's last search, so its search has to see the change.
  writer->sendMessage(message(second));
  EXPECT_EQ(other->getMessagesByQuery("subject:" + second, true).size(), 1u) << "found by a search";
}

// A download looks the next part up on a companion session, on another thread, while the
// first session fetches the current attachment; either session fetches what the other listed.
TEST_F(ImapDovecot, ACompanionLooksUpOnItsOwnConnectionWhileTheFirstFetches) {
  auto mailbox = open();
  mailbox->login();
  const std::string current = subjectWithName("Y3VycmVudA==", "120000000601");
  const std::string next = subjectWithName("bmV4dA==", "120000000602");
  const std::string currentBytes = patternBytes(2 * MiB, 7);
  // MiB / 3 is 349525 bytes, a part shorter than the 2 MiB current one.
  const std::string nextBytes = patternBytes(MiB / 3, 8);
  mailbox->sendMessage(message(current, "/tmp/c", {{"part1_c.ks", "application/octet-stream", currentBytes}}));
  mailbox->sendMessage(message(next, "/tmp/c", {{"part2_c.ks", "application/octet-stream", nextBytes}}));
  GmailSearchResult currentFound = mailbox->getMessagesByQuery("subject:" + current, true);
  GmailSearchResult nextFound = mailbox->getMessagesByQuery("subject:" + next, true);
  ASSERT_EQ(currentFound.size(), 1u);
  ASSERT_EQ(nextFound.size(), 1u);
  GmailAttachment currentPart = currentFound[0].message(0)->attachments.at(0);
  const std::string nextThread = nextFound[0].id;

  std::unique_ptr<Mailbox> companion = mailbox->openCompanion();
  ASSERT_TRUE(companion);
  std::vector<GmailMessage> looked;
  std::string lookupError;
  // Errors are caught into a string so that the main thread, after join, can assert on them.
  std::thread lookup([&] {
    try {
      looked = companion->fetchConversation(nextThread);
    } catch (const std::exception& error) {
      lookupError = error.what();
    }
  });
  const auto currentContent = mailbox->fetchAttachment(currentPart);
  lookup.join();
  ASSERT_EQ(lookupError, "");
  ASSERT_TRUE(currentContent);
  EXPECT_TRUE(*currentContent == currentBytes);
  ASSERT_EQ(looked.size(), 1u);
  ASSERT_EQ(looked[0].attachments.size(), 1u);
  // The first session fetches an attachment that the companion listed.
  const auto nextContent = mailbox->fetchAttachment(looked[0].attachments[0]);
  ASSERT_TRUE(nextContent);
  EXPECT_TRUE(*nextContent == nextBytes);
  // The count is the first session's own: one means the companion's lookup neither reused that
  // connection nor made it reconnect.
  EXPECT_EQ(mailbox->connectionsOpened(), 1u) << "the companion has a connection of its own";
}

TEST_F(ImapDovecot, LoginFailuresAreTold) {
  // The certificate names localhost too. (First: after a refused login Dovecot slows
  // the next ones from the same address down.)
  ImapLocation byName = parseImapUrl("imaps://localhost:" + std::to_string(server_->port()));
  byName.endpoint.caFile = server_->caFile().string();
  EXPECT_NO_THROW(ImapMailbox("alice", "alice-password", byName, "localhost").login());
  // No CA file is set, so the test server's certificate is checked against the default trust store
  // and the login has to fail with a message that mentions certificates.
  ImapLocation untrusted = parseImapUrl(server_->imapUrl());
  ImapMailbox stranger("alice", "alice-password", untrusted, "localhost");
  try {
    stranger.login();
    FAIL() << "a server whose certificate no trusted authority signed was accepted";
  } catch (const GmailError& error) {
    EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
  }
  // The TLS setup is sound here, so only the password can fail, and it has to fail as
  // GmailLoginFailure.
  EXPECT_THROW(open({}, 0, "wrong")->login(), GmailLoginFailure);
}

// The trash follows what the server offers: MOVE to \Trash, copy to \Trash and expunge,
// or only expunge when there is no trash folder.
struct TrashCase {
  const char* name;
  bool trashFolder;
  const char* capabilities;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const TrashCase& trashCase, std::ostream* out) { *out << trashCase.name; }

class ImapTrash : public ImapDovecot, public ::testing::WithParamInterface<TrashCase> {
 protected:
  DovecotOptions options() const override {
    DovecotOptions options;
    options.trashFolder = GetParam().trashFolder;
    options.capabilities = GetParam().capabilities;
    return options;
  }
};

TEST_P(ImapTrash, TrashedThreadsAreNoLongerFound) {
  auto mailbox = open();
  mailbox->login();
  // The mailbox has to detect whether the server has a trash folder, matching what the parameter
  // asked of the server.
  EXPECT_EQ(mailbox->trashFolder().has_value(), GetParam().trashFolder);
  const std::string gone = subjectWithName("Z29uZQ==", "120000000301");
  const std::string kept = subjectWithName("a2VwdA==", "120000000302");
  mailbox->sendMessage(message(gone));
  mailbox->sendMessage(message(kept));
  GmailSearchResult found = mailbox->getMessagesByQuery("subject:" + gone, true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(mailbox->trashThread(found[0]));
  EXPECT_TRUE(mailbox->getMessagesByQuery("subject:" + gone, true).empty());
  EXPECT_EQ(mailbox->getMessagesByQuery("subject:" + kept, true).size(), 1u);
  // Only when a Trash folder exists does the trashed message have to be found there.
  if (GetParam().trashFolder) {
    auto trash = open("Trash");
    trash->login();
    EXPECT_EQ(trash->getMessagesByQuery("subject:" + gone, true).size(), 1u) << "kept in the trash";
  }
}

// The first case keeps the server's default capabilities; the second list leaves out MOVE; the
// third case starts the server without a trash folder.
INSTANTIATE_TEST_SUITE_P(ServerKinds, ImapTrash,
                         ::testing::Values(TrashCase{"MoveToTrash", true, ""},
                                           TrashCase{"CopyToTrashWithoutMove", true,
                                                     "IMAP4rev1 LITERAL+ UIDPLUS SPECIAL-USE"},
                                           TrashCase{"ExpungeWithoutTrashFolder", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class ImapStartTls : public ImapDovecot {
 protected:
  DovecotOptions options() const override {
    DovecotOptions options;
    options.implicitTls = false;
    return options;
  }
};

TEST_F(ImapStartTls, APlainPortIsUpgradedBeforeTheLogin) {
  auto mailbox = open();
  // The parsed location must report a plain port, so the working login and send show that the
  // connection was upgraded on that port.
  ASSERT_FALSE(mailbox->location().endpoint.implicitTls);
  mailbox->login();
  mailbox->sendMessage(message(subjectWithName("dGxz")));
  EXPECT_EQ(mailbox->getMessagesByQuery("subject:" + subjectWithName("dGxz"), true).size(), 1u);
}

// A connection cut by the network in the middle of a transfer.
class ImapCutConnection : public ImapDovecot {
 protected:
  void SetUp() override {
    ImapDovecot::SetUp();
    // The base SetUp may skip the test or fail it; the forwarder is only made when a server is
    // running.
    if (IsSkipped() || HasFatalFailure()) return;
    forwarder_ = std::make_unique<CuttingForwarder>(server_->port());
  }
  // Still trusts the server's CA file, since the forwarder passes the TLS bytes through unchanged.
  std::unique_ptr<ImapMailbox> throughForwarder() { return open({}, forwarder_->port()); }
  std::unique_ptr<CuttingForwarder> forwarder_;
};

TEST_F(ImapCutConnection, AFetchCutMidwayIsFetchedAgainOnANewConnection) {
  const std::string payload = patternBytes(2 * MiB, 9);
  const std::string subject = subjectWithName("Y3V0", "120000000401");
  auto direct = open();
  direct->login();
  direct->sendMessage(message(subject, "/tmp/x", {{"part1_x.ks", "application/octet-stream", payload}}));

  auto mailbox = throughForwarder();
  mailbox->login();
  GmailSearchResult found = mailbox->getMessagesByQuery("subject:" + subject, true);
  ASSERT_EQ(found.size(), 1u);
  GmailAttachment& attachment = found[0].message(0)->attachments.at(0);
  // The cut falls after 1 MiB toward the client, half-way through the 2 MiB fetch; content() has
  // to fetch everything again.
  forwarder_->cutAfter(CuttingForwarder::Direction::ToClient, MiB);
  const auto content = attachment.content();
  EXPECT_EQ(forwarder_->cuts(), 1u);
  // Two connections: the one that was cut and the new login that fetched the attachment.
  EXPECT_EQ(mailbox->connectionsOpened(), 2u) << "logged in again";
  ASSERT_TRUE(content);
  EXPECT_TRUE(*content == payload) << content->size() << " bytes back";
}

TEST_F(ImapCutConnection, AnAppendCutMidwayStoresNothingAndTheNextSendReconnects) {
  auto mailbox = throughForwarder();
  mailbox->login();
  const std::string subject = subjectWithName("YXBwZW5k", "120000000501");
  const std::string payload = patternBytes(MiB, 5);
  // The cut falls half-way through the 1 MiB literal going to the server, so the APPEND cannot
  // finish.
  forwarder_->cutAfter(CuttingForwarder::Direction::ToServer, MiB / 2);
  EXPECT_THROW(mailbox->sendMessage(message(subject, "/tmp/x", {{"part1_y.ks", "application/octet-stream", payload}})),
               GmailError);
  EXPECT_EQ(forwarder_->cuts(), 1u);
  EXPECT_TRUE(mailbox->getMessagesByQuery("subject:" + subject, true).empty()) << "a broken literal is not stored";
  // The same send again on the mailbox whose connection broke; it has to open a second connection.
  mailbox->sendMessage(message(subject, "/tmp/x", {{"part1_y.ks", "application/octet-stream", payload}}));
  EXPECT_EQ(mailbox->getMessagesByQuery("subject:" + subject, true).size(), 1u);
  EXPECT_EQ(mailbox->connectionsOpened(), 2u);
}

// The storage layer over a connection that breaks during an upload and a download:
// its retries finish both, with one entry and the bytes intact.
class ImapCutStorage : public ImapCutConnection {
 protected:
  void TearDown() override {
    // The NodeManager and its sessions are dropped before the base teardown runs, while the
    // forwarder and the server are still there.
    manager_.reset();
    ImapCutConnection::TearDown();
  }
  std::unique_ptr<NodeManager> manager_;
};

TEST_F(ImapCutStorage, UploadAndDownloadSurviveCutConnections) {
  ServiceEndpoints endpoints = server_->endpoints();
  // Only the IMAP endpoint is moved to the forwarder; the other endpoints stay as the server gave
  // them.
  endpoints.imapUrl = "imaps://127.0.0.1:" + std::to_string(forwarder_->port());
  StorageSettings settings;
  settings.splitSize = 1;
  MailboxFactory factory = [inner = gmailAccountFactory(endpoints)](const std::string& user, const std::string& password,
                                                                    const std::optional<std::string>& proxy) {
    auto mailbox = inner(user, password, proxy);
    // Every account the manager builds gets a no-op retry pause; the dynamic_cast throws
    // std::bad_cast if the factory built something other than an ImapMailbox.
    dynamic_cast<ImapMailbox&>(*mailbox).setRetryPause([](std::chrono::milliseconds) {});
    return mailbox;
  };
  manager_ = std::make_unique<NodeManager>(factory, settings);
  ASSERT_TRUE(manager_->login("alice", "alice-password", std::nullopt));
  testing::ScratchFolder scratch;
  // 2.5 MiB at a split size of 1 MiB makes three parts: 1 MiB, 1 MiB and 0.5 MiB.
  const std::string bytes = patternBytes(2 * MiB + MiB / 2, 11);
  writeLocalFile(scratch.path() / "big.bin", bytes);
  // Part 2 of 3 breaks off half-way.
  forwarder_->cutAfter(CuttingForwarder::Direction::ToServer, MiB + MiB);
  ASSERT_TRUE(manager_->getRootNode()->uploadSubFile(scratch.path() / "big.bin"));
  EXPECT_EQ(forwarder_->cuts(), 1u);

  // A second login before the listing, so the root comes from the server after the retried upload
  // and must hold one entry.
  ASSERT_TRUE(manager_->login("alice", "alice-password", std::nullopt));
  auto root = manager_->getRootNode();
  ASSERT_EQ(root->getChildren().size(), 1u) << "one entry";
  auto entry = std::dynamic_pointer_cast<FileNode>(root->getChildren()[0]);
  ASSERT_TRUE(entry);
  // The download is cut after 0.5 MiB toward the client, the forwarder's second cut.
  forwarder_->cutAfter(CuttingForwarder::Direction::ToClient, MiB / 2);
  ASSERT_TRUE(entry->download(scratch.path() / "back.bin", false));
  EXPECT_EQ(forwarder_->cuts(), 2u);
  EXPECT_TRUE(readLocalFile(scratch.path() / "back.bin") == bytes);
  // This prefix with the data node's id matches each stored part of the file; three means that the
  // retried part was not stored a second time.
  const std::size_t parts =
      manager_->getSession()->getMessagesByQuery("subject:kestro1: [p:1 n:" + entry->getDataNode()->getNodeId(), true).size();
  EXPECT_EQ(parts, 3u) << "no part stored twice";
}

// What a plain IMAP client (Python's imaplib) shows of a message Kestro stored.
TEST_F(ImapDovecot, APlainImapClientSeesTheSubjectAndTheAttachmentName) {
  // std::system returns nonzero when python3 or one of these modules is missing, and the test is
  // then skipped instead of failed.
  if (std::system("python3 -c 'import imaplib, ssl, email' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with imaplib is not installed: no plain IMAP client to compare with";
  }
  auto mailbox = open();
  mailbox->login();
  const std::string subject = subjectWithName("aW50ZXJvcA==", "120000000601");
  mailbox->sendMessage(message(subject, "/home/alice/report.pdf", {{"part1_q.ks", "application/octet-stream", "xyz"}}));

  testing::ScratchFolder scratch;
  const auto script = scratch.path() / "read.py";
  // The script connects over TLS with the test CA and opens the Kestro folder read-only. It reads
  // message 1 and prints the subject and the decoded length of each part that has a file name.
  writeLocalFile(script,
                 "import imaplib, ssl, sys, email\n"
                 "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
                 "m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]), ssl_context=ctx)\n"
                 "m.login('alice', 'alice-password')\n"
                 "m.select('Kestro', readonly=True)\n"
                 "typ, data = m.fetch('1', '(RFC822)')\n"
                 "msg = email.message_from_bytes(data[0][1])\n"
                 "print('SUBJECT=' + str(msg['Subject']))\n"
                 "for part in msg.walk():\n"
                 "    if part.get_filename(): print('FILE=' + part.get_filename() + ' ' + str(len(part.get_payload(decode=True))))\n");
  // The port is the script's argv[1] and the CA file its argv[2].
  const std::string command = "python3 " + script.string() + " " + std::to_string(server_->port()) + " " +
                              server_->caFile().string();
  // pclose runs on every path out of the test, the failed assertions included.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  EXPECT_NE(output.find("SUBJECT=" + subject + "\n"), std::string::npos) << output;
  // "xyz" decodes back to 3 bytes under the name the part was sent with.
  EXPECT_NE(output.find("FILE=part1_q.ks 3\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace kestro
