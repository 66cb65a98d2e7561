// The start-up version check: an equal version is only logged, an unreachable page
// changes nothing, and a newer one opens the "Update" notice with the maker's update
// page once, when the worker is idle, never while a login and its listing run.

#include <gmock/gmock.h>

#include "dialogs/new_version_dialog.h"
#include "tests/gui/tool_window_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Pumps the event loop through `ticks` turns of at least one timer tick each.
void pumpTimerTicks(int ticks) {
  int turns = 0;
  pumpUntil([&] { return ++turns > ticks * 10; });
}

class VersionCheckSameVersion : public ToolWindowTest {
 protected:
  void SetUp() override {}  // each test opens its own frame
  void TearDown() override {
    if (frame) closeFrame();
  }
};

TEST_F(VersionCheckSameVersion, EqualVersionIsLoggedAndAnnouncesNothing) {
  openToolFrame();
  pumpTimerTicks(3);  // an unscripted dialog would fail the test
  EXPECT_THAT(log(), Contains(EndsWith("] No new version was detected.")));
  EXPECT_THAT(log(), Not(Contains(HasSubstr("We have a new version"))));
}

TEST_F(VersionCheckSameVersion, UnreachablePageChangesNothing) {
  latestVersionUrl = "http://127.0.0.1:1/latest-version.txt";
  openToolFrame();
  pumpTimerTicks(3);
  EXPECT_EQ(log().size(), 2u) << "only the two start-up lines";
}

class VersionCheckNewerVersion : public VersionCheckSameVersion {
 protected:
  static void SetUpTestSuite() { startService(toolServiceOptions({"--latest-version", "1.0.0"})); }
};

TEST_F(VersionCheckNewerVersion, NoticeWaitsForTheLoginAndOpensOnce) {
  int notices = 0;
  std::string page;
  prompts.onNextDialog([&](wxDialog& shown) {
    ++notices;
    EXPECT_EQ(shown.GetTitle(), "Update");
    EXPECT_FALSE(frame->isWorkerBusy());
    auto& notice = dynamic_cast<KestroNewVersionDetectedDlg&>(shown);
    ASSERT_TRUE(pumpUntil([&] { return notice.pageSettled(); }));
    page = std::string(notice.htmlView()->ToText().utf8_str());
    EXPECT_TRUE(notice.Close());
  });
  // The login is queued behind the version check before the window handles a single
  // event, and its root listing is held at the gate.
  gate.arm(Gate::Call::Search);
  openToolFrame(false);
  frame->_login(ALICE, ALICE_PASSWORD, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& line : log()) {
      if (line.find("We have a new version 1.0.0") != std::string::npos) return true;
    }
    return false;
  }));
  pumpTimerTicks(3);
  EXPECT_EQ(notices, 0) << "not while the login's listing runs";

  gate.release();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(pumpUntil([&] { return notices == 1; }));
  EXPECT_THAT(page, HasSubstr("The newest version of Kestro is 1.0.0"));
  pumpTimerTicks(5);
  EXPECT_EQ(notices, 1) << "closing the notice does not bring it back";
}

TEST(UpdatePageLinks, OpenInTheDesktopBrowserResolvedAgainstThePage) {
  struct Case {
    const char* href;
    const char* opened;
  };
  const Case cases[] = {
      {"group.html", "http://localhost:8480/kestro/group.html"},
      {"/other/", "http://localhost:8480/other/"},
      {"https://example.org/x", "https://example.org/x"},
  };
  wxDialog parent(nullptr, wxID_ANY, "links");
  MyHtmlWindow view(&parent);
  view.setBaseAddress("http://localhost:8480/kestro/update.html");
  std::vector<std::string> opened;
  ShellOpener previous = setShellOpener([&](const std::string& target) { opened.push_back(target); });
  for (const Case& link : cases) {
    opened.clear();
    view.openLink(link.href);
    EXPECT_THAT(opened, ::testing::ElementsAre(link.opened)) << link.href;
  }
  setShellOpener(std::move(previous));
}

}  // namespace
}  // namespace kestro::testing
