// The status bar's transfer progress: held in the middle of an upload and of a
// download (after the first part moved), the bar shows the file's bytes done, percent
// and rate; when the batch ends the progress is gone.

#include <gmock/gmock.h>
#include <wx/statusbr.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "tests/gui/explorer_fixture.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro::testing {
namespace {

using ::testing::MatchesRegex;

// Holds the worker in the second attachment fetch until released.
class FetchHold {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    fetches_ = 0;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!armed_ || ++fetches_ != 2) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int fetches_ = 0;
  bool reached_ = false;
  bool released_ = false;
};

class HeldFetches : public ForwardingMailbox {
 public:
  HeldFetches(std::unique_ptr<Mailbox> inner, FetchHold& hold) : ForwardingMailbox(std::move(inner)), hold_(hold) {}
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override {
    hold_.pass();
    return ForwardingMailbox::fetchAttachment(attachment);
  }

 private:
  FetchHold& hold_;
};

class TransferProgressBar : public FolderWindow {
 protected:
  TransferProgressBar() {
    wrapMailbox = [this](std::unique_ptr<Mailbox> inner) -> std::unique_ptr<Mailbox> {
      return std::make_unique<HeldFetches>(std::move(inner), hold);
    };
  }
  void TearDown() override {
    hold.release();
    FolderWindow::TearDown();
  }

  std::string progressField() const { return std::string(frame->GetStatusBar()->GetStatusText(0).utf8_str()); }

  FetchHold hold;
  ScratchFolder local;
};

TEST_F(TransferProgressBar, ShowsTheCurrentFileWhileItMovesAndGoesWithTheBatch) {
  // 3 MiB that do not compress: three full parts of 1 MiB and a small last one.
  std::string content(3 * 1048576, '\0');
  std::mt19937 random(14);
  for (char& byte : content) byte = static_cast<char>(random());
  const auto path = local.write("big.bin", content);
  loginAlice();
  newFolder("Progress");
  select("Progress");

  gate.arm(Gate::Call::Send, /*skip=*/1);
  prompts.chooseNext(std::vector<std::string>{path.string()});
  prompts.answerNext(ANSWER_YES);
  frame->ProcessCommand(ID_MENU_UPLOADFILE);
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  // The timer shows the first part's bytes at its next tick.
  ASSERT_TRUE(pumpUntil([&] { return progressField().rfind("1024.0 KB", 0) == 0; })) << progressField();
  EXPECT_THAT(progressField(), MatchesRegex("1024\\.0 KB / 3\\.0 MB  33%  [0-9.]+ [KM]?B/s"));
  gate.release();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(pumpUntil([&] { return progressField().empty(); })) << progressField();

  const auto into = local / "down";
  std::filesystem::create_directories(into);
  selectRows({"big.bin"});
  hold.arm();
  prompts.chooseNext(std::vector<std::string>{into.string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(pumpUntil([&] { return hold.reached(); }));
  ASSERT_TRUE(pumpUntil([&] { return progressField().rfind("1024.0 KB", 0) == 0; })) << progressField();
  EXPECT_THAT(progressField(), MatchesRegex("1024\\.0 KB / 3\\.0 MB  33%  [0-9.]+ [KM]?B/s"));
  hold.release();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(lastLogText(), "Downloaded file(s) completely.");
  ASSERT_TRUE(pumpUntil([&] { return progressField().empty(); })) << progressField();
  std::ifstream in(into / "big.bin", std::ios::binary);
  std::ostringstream back;
  back << in.rdbuf();
  EXPECT_TRUE(back.str() == content) << "the file came back whole";
}

}  // namespace
}  // namespace kestro::testing
