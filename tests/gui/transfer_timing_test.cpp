// A measured run, not a test of speed: uploads and downloads one large file through the
// window's worker and prints how long the GUI thread's 100 ms timer ever waited between
// two ticks, and how the log panel's length stayed bounded. Disabled by default; run:
//   KESTRO_TIMING_MIB=256 gui_test --gtest_also_run_disabled_tests --gtest_filter='TransferTiming.*'

#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <fstream>

#include "commands/file_commands.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "tests/gui/window_fixture.h"

namespace kestro::testing {
namespace {

// Records the longest gap between two ticks of a 100 ms timer on the GUI thread.
class TickGaps : public wxEvtHandler {
 public:
  TickGaps() : timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      const auto now = std::chrono::steady_clock::now();
      if (ticks_ > 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
      ++ticks_;
    });
    timer_.Start(100);
  }
  ~TickGaps() override { timer_.Stop(); }
  long longestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count(); }
  int ticks() const { return ticks_; }

 private:
  wxTimer timer_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_{};
  int ticks_ = 0;
};

class TransferTiming : public WindowTest {
 protected:
  TransferTiming() { splitSize = 5; }  // the default part size

  template <class Command, class Params, class Result>
  double runThroughWindow(Params params, const char* what) {
    bool done = false;
    typename Command::Callbacks callbacks;
    callbacks.handler = frame;
    callbacks.onSuccess = frame->onGui<Result>([&](const Result&) { done = true; });
    callbacks.onFailure = frame->onGui<Result>([&](const Result&) {
      ADD_FAILURE() << what << " failed";
      done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    TickGaps gaps;
    frame->queueCommand(std::make_shared<Command>(std::move(params), callbacks));
    frame->_switchToRunningCmd();
    EXPECT_TRUE(pumpUntil([&] { return done; }, std::chrono::minutes(20)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << what << ": " << seconds << " s, " << gaps.ticks() << " timer ticks, longest gap "
              << gaps.longestMs() << " ms, log panel " << frame->logPanel()->GetNumberOfLines() << " lines\n";
    return seconds;
  }
};

TEST_F(TransferTiming, DISABLED_UploadAndDownloadKeepTheTimerTicking) {
  const char* size = std::getenv("KESTRO_TIMING_MIB");
  const long mib = size ? std::atol(size) : 256;
  loginAlice();
  ScratchFolder local;
  const auto source = local / "large.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (long i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>(i + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto root = frame->nodeManager().getRootNode();
  runThroughWindow<UploadFileCmd, UploadFileParams, UploadFileParams>(
      UploadFileParams{root, source, std::string("large.bin"), TreeItemRef(frame->rootItem())}, "upload");
  std::shared_ptr<FileNode> stored;
  for (const auto& file : root->getSubFiles()) {
    if (file->getName() == "large.bin") stored = file;
  }
  ASSERT_TRUE(stored);
  runThroughWindow<DownloadFileCmd, DownloadFileParams, bool>(
      DownloadFileParams{stored, local / "back.bin", local.path(), false}, "download");
  EXPECT_EQ(std::filesystem::file_size(local / "back.bin"), std::filesystem::file_size(source));
}

}  // namespace
}  // namespace kestro::testing
