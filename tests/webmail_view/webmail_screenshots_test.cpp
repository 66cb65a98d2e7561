// Pictures of the webmail view for docs/screenshots (scripts/webmail_screenshots.sh):
// the sign-in page, the list of Kestro's messages (desktop and phone) and a data message
// with its part attachment. Disabled in the test command; the script runs it with
// KESTRO_SCREENSHOT_DIR set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/webmail_view/webmail_browser_fixture.h"

namespace kestro::testing {
namespace {

class WebmailScreenshots : public WebmailBrowser {
 protected:
  int pageSize() const override { return 50; }

  void save(BrowserSession& browser, const std::string& name) {
    std::ofstream(std::filesystem::path(folder_) / name, std::ios::binary) << browser.screenshotPng();
  }

  std::string folder_ = std::getenv("KESTRO_SCREENSHOT_DIR") ? std::getenv("KESTRO_SCREENSHOT_DIR") : "";
};

TEST_F(WebmailScreenshots, DISABLED_RenderWebmailPictures) {
  if (folder_.empty()) GTEST_SKIP() << "KESTRO_SCREENSHOT_DIR names no folder for the pictures";
  writeSettings(1);
  scratch_.write("up/Quarterly report 2026.pdf", patternBytes(180000, 1));
  scratch_.write("up/holiday-lake.jpg", patternBytes(1048576 + 420000, 2));
  scratch_.write("up/notes.txt", "Buy milk.\nCall the garage about the brakes.\n");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"mkdir", "/Documents"},
           {"mkdir", "/Photos"},
           {"put", (scratch_ / "up/Quarterly report 2026.pdf").string(), "--to", "/Documents"},
           {"put", (scratch_ / "up/holiday-lake.jpg").string(), "--to", "/Photos"},
           {"put", (scratch_ / "up/notes.txt").string()}}) {
    const CliRun run = cli(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }

  auto browser = newBrowser("pictures");
  browser->setWindowSize(1000, 640);
  browser->open(url("/webmail/login"));
  browser->waitFor("input[name=user]");
  save(*browser, "webmail-login.png");

  browser->setWindowSize(1200, 760);
  signIn(*browser, "alice", ALICE_PASSWORD);
  browser->waitFor(".threads");
  save(*browser, "webmail-list.png");

  // The newest data part of the photo: open it from its entry.
  browser->type(browser->waitFor("input[name=q]"), "t:f");
  browser->clickToNavigate(browser->waitFor(".search button"));
  browser->clickToNavigate(browser->waitFor(".threads li:nth-child(2) a"));
  browser->clickToNavigate(browser->waitFor(".note a.data-parts"));
  browser->clickToNavigate(browser->waitFor(".threads li:last-child a"));
  browser->waitFor("a.attachment");
  save(*browser, "webmail-data-part.png");

  browser->setWindowSize(390, 780);
  browser->open(url("/webmail/"));
  browser->waitFor(".threads");
  save(*browser, "webmail-list-phone.png");
}

}  // namespace
}  // namespace kestro::testing
