// The storage layer against real mail servers on loopback: kestro-mailservice through the
// web client, and Dovecot through the IMAP back end; one suite runs on both.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <thread>

#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/gmail_exception.h"
#include "storage/mailbox_operations.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/local_service.h"
#include "tools/fs_doctor.h"
#include "webmail/gmail_account.h"
#include "webmail/imap_mailbox.h"

namespace kestro {
namespace {

constexpr std::size_t MiB = 1048576;

std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

// Accounts for the service at `endpoints` whose pauses between retries are a fiftieth
// of the real ones: the tests stay quick and the pauses still grow.
MailboxFactory quickRetryAccounts(const ServiceEndpoints& endpoints) {
  return [factory = gmailAccountFactory(endpoints)](const std::string& user, const std::string& password,
                                                    const std::optional<std::string>& proxy) {
    std::unique_ptr<Mailbox> mailbox = factory(user, password, proxy);
    const auto quick = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration / 50); };
    if (auto* account = dynamic_cast<GmailAccount*>(mailbox.get())) account->setRetryPause(quick);
    if (auto* imap = dynamic_cast<ImapMailbox*>(mailbox.get())) imap->setRetryPause(quick);
    return mailbox;
  };
}

class ServiceStorage : public TemporaryFolderFixture {
 protected:
  // The service is started before the test's TMPDIR is set: its data folder is not ours to check.
  void start(testing::LocalServiceOptions options = {}) {
    service_ = std::make_unique<testing::LocalService>(std::move(options));
    TemporaryFolderFixture::SetUp();
    connect(quickRetryAccounts(service_->endpoints()));
  }
  void SetUp() override {}
  void TearDown() override {
    TemporaryFolderFixture::TearDown();
    service_.reset();
  }

  std::shared_ptr<FileNode> upload(const std::string& name, const std::string& bytes) {
    writeLocalFile(local(name), bytes);
    return root_->uploadSubFile(local(name));
  }

  std::unique_ptr<testing::LocalService> service_;
};

// The same suite on every back end.
enum class Backend { WebService, Imap };

void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::WebService ? "web service" : "IMAP"); }

class EveryBackend : public TemporaryFolderFixture, public ::testing::WithParamInterface<Backend> {
 protected:
  // The server is started before the test's TMPDIR is set: its data folder is not ours to check.
  void SetUp() override {
    if (GetParam() == Backend::WebService) {
      service_ = std::make_unique<testing::LocalService>();
      endpoints_ = service_->endpoints();
    } else {
      KESTRO_START_DOVECOT(dovecot_, testing::DovecotOptions{});
      endpoints_ = dovecot_->endpoints();
    }
    TemporaryFolderFixture::SetUp();
    connect(quickRetryAccounts(endpoints_));
  }
  void TearDown() override {
    if (!temporary_.empty()) TemporaryFolderFixture::TearDown();
    service_.reset();
    dovecot_.reset();
  }

  std::shared_ptr<FileNode> upload(const std::string& name, const std::string& bytes) {
    writeLocalFile(local(name), bytes);
    return root_->uploadSubFile(local(name));
  }

  std::string downloaded(const NodePtr& entry, const std::string& localName) {
    if (!entry || !entry->download(local(localName), false)) return "<no download>";
    return readLocalFile(local(localName));
  }

  ServiceEndpoints endpoints_;
  std::unique_ptr<testing::LocalService> service_;
  std::unique_ptr<testing::DovecotServer> dovecot_;
};

TEST_P(EveryBackend, EveryUploadDownloadsByteIdentical) {
  const std::vector<std::size_t> sizes{0, 1, MiB - 1, MiB, MiB + 1, 3 * MiB + MiB / 2};
  for (std::size_t size : sizes) {
    ASSERT_TRUE(upload("f" + std::to_string(size), patternBytes(size, static_cast<unsigned>(size) + 7))) << size;
  }
  relist();
  for (std::size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    NodePtr entry = root_->findChildNodeByPath(name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->getSize(), size);
    ASSERT_TRUE(entry->download(local(name + ".back"), false)) << name;
    EXPECT_EQ(sha256Of(readLocalFile(local(name + ".back"))), sha256Of(readLocalFile(local(name)))) << name;
  }
}

TEST_P(EveryBackend, TreeOperationsKeepTheirEffectsAcrossLogins) {
  auto docs = root_->makeSubDir("Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(root_->makeSubDir("Docs/Deep"));
  ASSERT_TRUE(root_->makeSubDir("Archive"));
  ASSERT_TRUE(upload("ßß.txt", "umlaut"));
  ASSERT_TRUE(upload("moved.txt", "moved bytes"));
  NodePtr renamed = manager_->moveNode(docs, root_, root_, "Papers");
  ASSERT_TRUE(renamed);
  NodePtr moved = manager_->moveNode(root_->findChildNodeByPath("moved.txt"), root_,
                                     std::dynamic_pointer_cast<DirNode>(root_->findChildNodeByPath("Papers/Deep")),
                                     "there.txt");
  ASSERT_TRUE(moved);

  relist();
  EXPECT_EQ(names(root_->getChildren()), (std::vector<std::string>{"Papers", "ßß.txt", "Archive"})) << "newest first";
  EXPECT_EQ(downloaded(root_->findChildNodeByPath("Papers/Deep/there.txt"), "there.back"), "moved bytes");
  EXPECT_EQ(downloaded(root_->findChildNodeByPath("ßß.txt"), "umlaut.back"), "umlaut");
  EXPECT_TRUE(root_->findChildNodeByPath("Papers")->unlink());
  EXPECT_TRUE(root_->findChildNodeByPath("ßß.txt")->unlink());
  EXPECT_TRUE(root_->findChildNodeByPath("Archive")->unlink());
  EXPECT_TRUE(relist()->getChildren().empty());
}

// Encoded names of names that differ by case may differ by case alone; subject searches
// that ignore case must not mix the two files up.
TEST_P(EveryBackend, NamesDifferingOnlyByCaseStayApart) {
  ASSERT_TRUE(upload("Report.txt", "upper"));
  ASSERT_TRUE(upload("report.txt", "lower"));
  ASSERT_TRUE(upload("REPORT.TXT", "capitals"));
  relist();
  EXPECT_EQ(root_->getChildren().size(), 3u);
  EXPECT_EQ(downloaded(root_->findChildNodeByPath("Report.txt"), "a.back"), "upper");
  EXPECT_EQ(downloaded(root_->findChildNodeByPath("report.txt"), "b.back"), "lower");
  EXPECT_EQ(downloaded(root_->findChildNodeByPath("REPORT.TXT"), "c.back"), "capitals");
  EXPECT_TRUE(root_->findChildNodeByPath("report.txt")->unlink());
  relist();
  EXPECT_EQ(names(root_->getChildren()), (std::vector<std::string>{"REPORT.TXT", "Report.txt"}));
}

// The doctor repairs a store on either back end: an entry whose data is gone is trashed,
// data whose entry is gone gets a new entry that downloads whole.
TEST_P(EveryBackend, TheDoctorRepairsLostEntriesAndLostData) {
  auto lostEntry = upload("orphan.bin", patternBytes(MiB + 17, 4));
  auto lostData = upload("hollow.bin", patternBytes(100, 5));
  ASSERT_TRUE(lostEntry && lostData);
  Mailbox& session = *manager_->getSession();
  trashMessageByQuerySubject(session, lostEntry->getSubjectIDOnly(), "test");
  trashMessageByQuerySubject(session, lostData->getDataNode()->getSubjectIDOnly(), "test");

  relist();
  FsDoctorOptions options;
  // Date texts are exact to the minute: two minutes on, what the test stored has settled.
  options.settleTime = std::chrono::seconds(1);
  options.clock = [] { return std::chrono::system_clock::now() + std::chrono::minutes(2); };
  options.sleep = [](std::chrono::milliseconds) {};
  FsDoctor doctor(*manager_, options);
  doctor.startAnalyze();
  const auto trashed = doctor.deleteAllInvalid();
  const auto restored = doctor.restoreAllData();
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].repaired) << trashed[0].note;
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(restored[0].repaired) << restored[0].note;

  relist();
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"orphan.bin"});
  EXPECT_TRUE(downloaded(root_->findChildNodeByPath("orphan.bin"), "orphan.back") == patternBytes(MiB + 17, 4));
}

INSTANTIATE_TEST_SUITE_P(Backends, EveryBackend, ::testing::Values(Backend::WebService, Backend::Imap),
                         [](const auto& info) { return info.param == Backend::WebService ? "WebService" : "Imap"; });

// At a 30 % failure rate each retrying operation either succeeds within its four
// attempts or raises GmailException; a download, whose conversation and attachment
// fetches are single requests, may also end with the client's own error. Whatever
// happens, no partial file and no temporary file stays behind.
TEST_F(ServiceStorage, AFlakyServiceGivesSuccessOrACleanFailure) {
  testing::LocalServiceOptions options;
  options.failRate = 0.3;
  options.extraArgs = {"--fault-seed", "7"};
  service_ = std::make_unique<testing::LocalService>(options);
  TemporaryFolderFixture::SetUp();
  StorageSettings settings;
  settings.splitSize = 1;
  manager_ = std::make_unique<NodeManager>(quickRetryAccounts(service_->endpoints()), settings, &log_);
  bool loggedIn = false;
  for (int attempt = 0; attempt < 10 && !loggedIn; ++attempt) {
    try {
      loggedIn = manager_->login("alice", "alice-password", std::nullopt);
    } catch (const MailboxFailure&) {
    }
  }
  ASSERT_TRUE(loggedIn);

  std::size_t succeeded = 0;
  std::size_t failed = 0;
  auto attempt = [&](const std::function<bool()>& operation) {
    try {
      (operation() ? succeeded : failed) += 1;
    } catch (const GmailException&) {
      ++failed;
    }
  };
  std::vector<std::pair<std::string, std::string>> uploaded;
  for (int i = 0; i < 4; ++i) {
    attempt([&] { return manager_->getRootNode()->makeSubDir("d" + std::to_string(i)) != nullptr; });
    const std::string name = "u" + std::to_string(i);
    const std::string bytes = patternBytes(i * MiB / 2 + 100, i + 1);
    writeLocalFile(local(name), bytes);
    attempt([&] {
      bool ok = manager_->getRootNode()->uploadSubFile(local(name)) != nullptr;
      if (ok) uploaded.emplace_back(name, bytes);
      return ok;
    });
  }
  for (const auto& [name, bytes] : uploaded) {
    const std::filesystem::path target = local(name + ".back");
    try {
      NodePtr entry = manager_->getRootNode()->findChildNodeByPath(name);
      ASSERT_TRUE(entry) << name;
      if (entry->download(target, false)) {
        ++succeeded;
        EXPECT_EQ(sha256Of(readLocalFile(target)), sha256Of(bytes)) << name;
      } else {
        ++failed;
        EXPECT_FALSE(std::filesystem::exists(target)) << name;
      }
    } catch (const GmailException&) {
      ++failed;
      EXPECT_FALSE(std::filesystem::exists(target)) << name;
    } catch (const GmailError&) {
      ++failed;
      EXPECT_FALSE(std::filesystem::exists(target)) << name;
    }
  }
  EXPECT_GT(succeeded, 0u);
  std::cerr << "flaky service: " << succeeded << " succeeded, " << failed << " failed cleanly\n";
}

// A send whose reply is lost after the service stored it is sent again: the folder
// entry is then stored more than once but listed once, while a file's data, whose
// parts may be stored twice too, still downloads whole.
TEST_F(ServiceStorage, LostRepliesDuplicateEntriesButNotFileContent) {
  testing::LocalServiceOptions options;
  options.lostReplyRate = 0.5;
  options.extraArgs = {"--fault-seed", "11"};
  start(options);

  std::map<std::string, int> made;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "d" + std::to_string(i);
    try {
      if (root_->makeSubDir(name)) made[name] = 0;
    } catch (const GmailException&) {
      made[name] = 0;  // every attempt stored a copy; every reply was lost
    }
  }
  const std::string bytes = patternBytes(2 * MiB + 3);
  std::shared_ptr<FileNode> file;
  for (int i = 0; i < 3 && !file; ++i) {
    try {
      file = upload("big" + std::to_string(i), bytes);
    } catch (const GmailException&) {
    }
  }
  ASSERT_TRUE(file);

  relist();
  std::size_t listed = 0;
  for (const auto& child : root_->getSubDirs()) {
    ++made[child->getName()];
    ++listed;
  }
  for (const auto& [name, copies] : made) EXPECT_EQ(copies, 1) << name;
  EXPECT_EQ(listed, made.size());
  const std::size_t stored =
      manager_->getSession()->getMessagesByQuery("subject:" + root_->getSearchChildrenSubject(), true).size();
  EXPECT_GT(stored, made.size() + 1) << "some entry was stored twice";

  NodePtr entry = root_->findChildNodeByPath(file->getName());
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->download(local("big.back"), false));
  EXPECT_EQ(sha256Of(readLocalFile(local("big.back"))), sha256Of(bytes));
}

}  // namespace
}  // namespace kestro
