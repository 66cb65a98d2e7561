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
#include "tests/support/byte_files.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro {

using testing::CliRun;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;
using testing::ScratchFolder;

inline constexpr const char* PASSWORD = "alice-password";

// A Mailbox that hands every call to a real account and can run another run's work just
// before this run trashes a thread.
class HookedMailbox : public ForwardingMailbox {
 public:
  using ForwardingMailbox::ForwardingMailbox;
  std::function<void()> beforeTrash;

  bool trashThread(const GmailThread& thread) override {
    if (auto hook = std::exchange(beforeTrash, nullptr)) hook();
    return ForwardingMailbox::trashThread(thread);
  }
};

class MultiRun : public ::testing::Test {
 protected:
  void start(testing::LocalServiceOptions options = {}) {
    service_ = std::make_unique<testing::LocalService>(std::move(options));
  }

  // A kestro-cli run as a user would start it.
  CliRun cli(std::vector<std::string> arguments) {
    const ServiceEndpoints endpoints = service_->endpoints();
    const std::vector<std::string> full = testing::serviceArguments(endpoints, scratch_.path() / "kestro.ini", arguments);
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
    writeBytes(local("up/" + name), bytes);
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
