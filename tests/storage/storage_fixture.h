#pragma once
// Fixtures of the storage tests: a logged-in NodeManager, a log sink that records every
// line, and a private temporary folder (TMPDIR too) that must be empty when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/basic_logger.h"
#include "storage/dir_node.h"
#include "storage/node_manager.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/memory_mailbox.h"

namespace kestro {

using testing::ScratchFolder;

class RecordingLog : public BasicLogger {
 public:
  struct Line {
    std::string text;
    std::optional<LogFlag> flag;
  };
  std::vector<Line> lines;
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const Line& line : lines) result.push_back(line.text);
    return result;
  }

 protected:
  void _writeLogImp(const std::string& line, std::optional<LogFlag> flag) override { lines.push_back({line, flag}); }
};

inline std::string readLocalFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeLocalFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string patternBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A private temporary folder (also TMPDIR) that must be empty when the test ends.
class TemporaryFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temporary_ = scratch_.path() / "tmp";
    std::filesystem::create_directory(temporary_);
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
    ::setenv("TMPDIR", temporary_.c_str(), 1);
  }

  void TearDown() override {
    root_.reset();
    manager_.reset();
    EXPECT_EQ(ScratchFolder::entriesOf(temporary_), std::vector<std::string>{}) << "temporary files left";
    if (oldTmpdir_) ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // A logged-in manager over `factory`, parts of `splitSize` MiB.
  void connect(MailboxFactory factory, int splitSize = 1) {
    StorageSettings settings;
    settings.splitSize = splitSize;
    manager_ = std::make_unique<NodeManager>(std::move(factory), settings, &log_);
    ASSERT_TRUE(manager_->login("alice", "alice-password", std::nullopt));
    root_ = manager_->getRootNode();
  }

  // A new login: a fresh tree that lists everything again from the mailbox.
  std::shared_ptr<DirNode> relist() {
    EXPECT_TRUE(manager_->login("alice", "alice-password", std::nullopt));
    root_ = manager_->getRootNode();
    return root_;
  }

  std::filesystem::path local(const std::string& name) const { return scratch_.path() / name; }

  std::vector<std::string> names(const std::vector<NodePtr>& nodes) const {
    std::vector<std::string> result;
    for (const NodePtr& node : nodes) result.push_back(node->getName());
    return result;
  }

  ScratchFolder scratch_;
  std::filesystem::path temporary_;
  std::optional<std::string> oldTmpdir_;
  RecordingLog log_;
  std::unique_ptr<NodeManager> manager_;
  std::shared_ptr<DirNode> root_;
};

// The same over an in-process mailbox.
class StorageFixture : public TemporaryFolderFixture {
 protected:
  void SetUp() override {
    TemporaryFolderFixture::SetUp();
    connect([this](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
    });
  }

  testing::MemoryMailbox mailbox_;
};

}  // namespace kestro
