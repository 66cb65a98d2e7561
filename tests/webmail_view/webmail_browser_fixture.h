#pragma once
// The browser tests' stage: a kestro-mailservice on loopback with the accounts "alice"
// and "mallory", one chromedriver for the whole suite, headless browsers on demand, mail
// sent through the web client, and kestro-cli runs against the same service.
// Without a usable Chromium every test skips and says why.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli_e2e/cli_runner.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"
#include "tests/webmail_view/web_driver.h"
#include "webmail/mailbox.h"

namespace kestro::testing {

inline constexpr const char* ALICE_PASSWORD = "alice-password";
inline constexpr const char* MALLORY_PASSWORD = "mallory-password";

class WebmailBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Threads per list page of the service.
  virtual int pageSize() const { return 3; }

  // A fresh browser with its own profile and download folder (named `name`).
  std::unique_ptr<BrowserSession> newBrowser(const std::string& name);
  std::filesystem::path downloadsOf(const std::string& name) const;

  // https://localhost:PORT + path
  std::string url(const std::string& path) const;

  // Fills and posts the sign-in form; waits for the page that follows.
  void signIn(BrowserSession& browser, const std::string& user, const std::string& password);
  // Subjects of the rows of the list on screen.
  std::vector<std::string> listedSubjects(BrowserSession& browser);
  // Clicks `link` and waits for a finished download of `size` bytes in `folder` that was not
  // there before; its path.
  std::filesystem::path download(BrowserSession& browser, const std::string& link, const std::filesystem::path& folder,
                                 std::size_t size);

  // Sends a message through the web client as `user`.
  void send(const std::string& user, const std::string& password, const std::string& to, const std::string& subject,
            const std::string& body, std::vector<GmailAttachmentPart> attachments = {});

  // kestro-cli as alice with this test's kestro.ini (see writeSettings).
  CliRun cli(std::vector<std::string> arguments);
  // kestro.ini for the CLI runs: [advance] splitsize in MiB.
  void writeSettings(int splitSizeMiB);

  static std::string readFile(const std::filesystem::path& path);
  static std::string patternBytes(std::size_t size, unsigned seed);

  ScratchFolder scratch_;
  std::unique_ptr<LocalService> service_;

 private:
  static inline std::unique_ptr<ChromeDriver> driver_;
  static inline std::string unavailable_;
  static inline std::unique_ptr<ScratchFolder> driverFolder_;
};

}  // namespace kestro::testing
