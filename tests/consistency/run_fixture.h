#pragma once
// The fixture of the tests with several runs on one store: a local kestro-mailservice,
// kestro-cli runs as a user would start them, and sessions of the test itself (each with
// a tree of its own, as a second process has).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_manager.h"
#include "tests/cli_e2e/cli_runner.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"

namespace kestro {

using testing::CliRun;
using testing::ScratchFolder;

inline constexpr const char* PASSWORD = "alice-password";

inline std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 3;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Mailbox that hands every call to a real account and can run another run's work just
// before this run trashes a thread.
class HookedMailbox : public Mailbox {
 public:
  explicit HookedMailbox(std::unique_ptr<Mailbox> inner) : inner_(std::move(inner)) {}
  std::function<void()> beforeTrash;

  const std::string& name() const override { return inner_->name(); }
  const std::string& mailDomain() const override { return inner_->mailDomain(); }
  void login() override { inner_->login(); }
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages) override {
    return inner_->getMessagesByQuery(query, allPages);
  }
  bool trashThread(const GmailThread& thread) override {
    if (auto hook = std::exchange(beforeTrash, nullptr)) hook();
    return inner_->trashThread(thread);
  }
  bool trashMessage(const GmailMessage& message) override { return inner_->trashMessage(message); }
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override { return inner_->sendMessage(message); }
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override {
    return inner_->fetchConversation(threadId);
  }
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override {
    return inner_->fetchAttachment(attachment);
  }
  void pauseBeforeRetry(std::chrono::milliseconds duration) override { inner_->pauseBeforeRetry(duration); }

 private:
  std::unique_ptr<Mailbox> inner_;
};

class MultiRun : public ::testing::Test {
 protected:
  void start(testing::LocalServiceOptions options = {}) {
    service_ = std::make_unique<testing::LocalService>(std::move(options));
  }

  // A kestro-cli run as a user would start it.
  CliRun cli(std::vector<std::string> arguments) {
    const ServiceEndpoints endpoints = service_->endpoints();
    std::vector<std::string> full{"--config",      (scratch_.path() / "kestro.ini").string(),
                                  "--login-url",   endpoints.loginUrl,
                                  "--mail-url",    endpoints.mailUrl,
                                  "--mail-domain", endpoints.mailDomain,
                                  "--ca-file",     endpoints.caFile,
                                  "--user",        "alice"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return testing::runCli(full, std::string(PASSWORD), scratch_.path());
  }
  CliRun ok(std::vector<std::string> arguments) {
    CliRun run = cli(std::move(arguments));
    EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    return run;
  }

  // Another run: a logged-in manager with a tree of its own, through `proxy` when given.
  // `hooked` receives its mailbox, for tests that stop it before a trash.
  std::unique_ptr<NodeManager> run(std::optional<std::string> proxy = std::nullopt, HookedMailbox** hooked = nullptr) {
    MailboxFactory real = gmailAccountFactory(service_->endpoints());
    auto manager = std::make_unique<NodeManager>(
        [real, hooked](const std::string& u, const std::string& p, const std::optional<std::string>& x) {
          auto box = std::make_unique<HookedMailbox>(real(u, p, x));
          if (hooked) *hooked = box.get();
          return std::unique_ptr<Mailbox>(std::move(box));
        },
        StorageSettings{}, &log_);
    EXPECT_TRUE(manager->login("alice", PASSWORD, proxy));
    return manager;
  }

  std::filesystem::path local(const std::string& relative) const { return scratch_.path() / relative; }

  // Uploads local file `name` with `bytes` into remote folder `folder` through the cli.
  void put(const std::string& name, const std::string& bytes, const std::string& folder) {
    writeFile(local("up/" + name), bytes);
    ok({"put", local("up/" + name).string(), "--to", folder});
  }

  // Entries (subjects) the service holds for node `id`, found as a run of the doctor would.
  std::size_t storedEntriesOf(NodeManager& manager, const std::string& id, char type) {
    std::size_t count = 0;
    for (GmailThread& thread : manager.getSession()->getMessagesByQuery("subject:kestro1: [p:", true)) {
      if (thread.subject.find(" n:" + id + " t:" + std::string(1, type)) != std::string::npos) ++count;
    }
    return count;
  }

  struct RecordedLines : BasicLogger {
    std::vector<std::string> lines;
    void _writeLogImp(const std::string& line, std::optional<LogFlag>) override { lines.push_back(line); }
  } log_;
  ScratchFolder scratch_;
  std::unique_ptr<testing::LocalService> service_;
};

}  // namespace kestro
