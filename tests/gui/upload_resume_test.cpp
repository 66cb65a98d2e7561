// An upload that broke off in the window, run again from the window, sends only the
// parts the mailbox lacks and gives back the file byte for byte.

#include <gmock/gmock.h>

#include <memory>

#include "tests/gui/explorer_fixture.h"
#include "tests/support/byte_files.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The account's line: once `sendsLeft` runs out every send fails, as when the line
// drops; it counts the data parts (messages with an attachment) that got through.
struct Line {
  int sendsLeft = 1000;
  int partsSent = 0;
};

class DroppingLine : public ForwardingMailbox {
 public:
  DroppingLine(std::unique_ptr<Mailbox> inner, std::shared_ptr<Line> line)
      : ForwardingMailbox(std::move(inner)), line_(std::move(line)) {}

  GmailMessageStub sendMessage(const GmailComposedMessage& message) override {
    if (line_->sendsLeft <= 0) throw GmailSendError("the line dropped");
    --line_->sendsLeft;
    GmailMessageStub stub = ForwardingMailbox::sendMessage(message);
    if (!message.filenames.empty() || !message.files.empty()) ++line_->partsSent;
    return stub;
  }
  void pauseBeforeRetry(std::chrono::milliseconds) override {}  // the line stays down

 private:
  std::shared_ptr<Line> line_;
};

class UploadResume : public FolderWindow {
 protected:
  UploadResume() {
    resumeJournal = journalFolder.path() / "kestro_resume.db";
    wrapMailbox = [line = line](std::unique_ptr<Mailbox> account) -> std::unique_ptr<Mailbox> {
      return std::make_unique<DroppingLine>(std::move(account), line);
    };
  }

  void uploadConfirmed(const std::filesystem::path& file) {
    prompts.chooseNext(std::vector<std::string>{file.string()});
    prompts.answerNext(ANSWER_YES);
    frame->ProcessCommand(ID_MENU_UPLOADFILE);
    ASSERT_TRUE(waitIdle());
  }

  ScratchFolder journalFolder;
  std::shared_ptr<Line> line = std::make_shared<Line>();
};

TEST_F(UploadResume, TheSameUploadAgainSendsOnlyTheMissingParts) {
  loginAlice();
  newFolder("Resumed");
  select("Resumed");
  ScratchFolder local;
  const std::string bytes = randomBytes(3 * 1048576 + 500000, 17);  // four parts of 1 MiB
  const auto file = local.path() / "film.bin";
  writeBytes(file, bytes);

  line->sendsLeft = 2;
  const auto first = log();
  uploadConfirmed(file);
  EXPECT_THAT(linesSince(first), Contains("    Failed to upload file."));
  EXPECT_EQ(line->partsSent, 2);
  EXPECT_THAT(storedFiles("Resumed"), ::testing::IsEmpty());

  line->sendsLeft = 1000;
  line->partsSent = 0;
  const auto before = log();
  uploadConfirmed(file);
  EXPECT_EQ(line->partsSent, 2) << "the stored parts travelled again";
  EXPECT_THAT(linesSince(before), Contains("      2 part(s) were stored already, 2 sent now."));
  EXPECT_THAT(storedFiles("Resumed"), ElementsAre("film.bin"));

  ScratchFolder target;
  selectRows({"film.bin"});
  prompts.chooseNext(std::vector<std::string>{target.path().string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(readBytes(target.path() / "film.bin"), bytes);
}

}  // namespace
}  // namespace kestro::testing
