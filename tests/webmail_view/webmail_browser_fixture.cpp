/*
 * A gtest fixture that joins a local mail service, one suite-wide chromedriver and per-test
 * browser sessions. SetUpTestSuite starts the driver, or records in unavailable_ why it cannot;
 * each SetUp then skips whenever that reason is set. A test gets a fresh LocalService with two
 * accounts and a throwaway "probe" browser that shows Chromium really starts. The helpers sign in
 * through the login form, read the thread list, wait for downloads, send mail through
 * GmailAccount, and run the command-line client against the same service.
 */
#include "tests/webmail_view/webmail_browser_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "webmail/gmail_account.h"

namespace kestro::testing {

void WebmailBrowser::SetUpTestSuite() {
  if (auto reason = browserUnavailableReason()) {
    unavailable_ = *reason;
    return;
  }
  // The log folder is made before the driver so --log-path points into an existing folder.
  driverFolder_ = std::make_unique<ScratchFolder>();
  try {
    driver_ = std::make_unique<ChromeDriver>(driverFolder_->path() / "chromedriver.log");
  } catch (const WebDriverError& error) {
    unavailable_ = error.what();
  }
}

void WebmailBrowser::TearDownTestSuite() {
  // The driver is reset first so chromedriver has stopped writing its log before the folder is
  // removed.
  driver_.reset();
  driverFolder_.reset();
}

void WebmailBrowser::SetUp() {
  // GTEST_SKIP returns from SetUp, so no service starts and the test body is skipped.
  if (!unavailable_.empty()) GTEST_SKIP() << "no browser for the webmail view tests: " << unavailable_;
  LocalServiceOptions options;
  options.accounts = {{"alice", ALICE_PASSWORD}, {"mallory", MALLORY_PASSWORD}};
  options.pageSize = pageSize();
  service_ = std::make_unique<LocalService>(options);
  // A machine where Chromium is installed but cannot start (no shared memory, a broken
  // profile folder) says so here, once, and skips.
  try {
    // The probe session is a temporary, deleted at the end of this statement. Its profile and
    // download folders stay in scratch_.
    newBrowser("probe");
  } catch (const WebDriverError& error) {
    // unavailable_ is shared by the suite, since SetUpTestSuite writes it, so after one failed
    // probe the later tests skip at their first line without retrying.
    unavailable_ = std::string("Chromium does not start: ") + error.what();
    GTEST_SKIP() << "no browser for the webmail view tests: " << unavailable_;
  }
}

void WebmailBrowser::TearDown() { service_.reset(); }

std::unique_ptr<BrowserSession> WebmailBrowser::newBrowser(const std::string& name) {
  // Each name gets its own profile and download folder, so two browsers in one test hold separate
  // cookies; reusing a name reuses the folders.
  return std::make_unique<BrowserSession>(*driver_, scratch_ / ("profile-" + name), downloadsOf(name));
}

std::filesystem::path WebmailBrowser::downloadsOf(const std::string& name) const {
  return scratch_ / ("downloads-" + name);
}

std::string WebmailBrowser::url(const std::string& path) const {
  const std::string login = service_->endpoints().loginUrl;  // https://localhost:PORT/accounts/...
  return login.substr(0, login.find('/', 8)) + path;
}

void WebmailBrowser::signIn(BrowserSession& browser, const std::string& user, const std::string& password) {
  browser.open(url("/webmail/login"));
  const std::string userField = browser.waitFor("input[name=user]");
  browser.clear(userField);
  browser.type(userField, user);
  browser.type(browser.waitFor("input[name=password]"), password);
  browser.clickToNavigate(browser.waitFor(".signin button[type=submit]"));
  // Either the signed-in page (.signout) or the login page with a notice ends the wait, so the
  // caller decides whether a rejected password is expected. ASSERT_TRUE returns from this void
  // helper when it fails.
  ASSERT_TRUE(waitUntil([&] { return browser.find(".signout").has_value() || browser.find(".signin .notice").has_value(); }))
      << "no page after signing in as " << user;
}

std::vector<std::string> WebmailBrowser::listedSubjects(BrowserSession& browser) {
  browser.waitFor(".count");
  return browser.texts(".threads li .subject");
}

std::filesystem::path WebmailBrowser::download(BrowserSession& browser, const std::string& link,
                                               const std::filesystem::path& folder, std::size_t size) {
  // The names present before the click are recorded, so a file left from an earlier download of
  // the same size is not mistaken for the new one.
  std::vector<std::filesystem::path> before;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) before.push_back(entry.path());
  browser.click(link);
  std::filesystem::path found;
  bool done = waitUntil(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const auto& path = entry.path();
          if (std::find(before.begin(), before.end(), path) != before.end()) continue;
          // Chromium's partial .crdownload files are skipped, and the size must match exactly. The
          // error_code overload makes a file that vanishes mid-poll count as not yet, rather than
          // throwing.
          if (path.extension() == ".crdownload" || !entry.is_regular_file()) continue;
          std::error_code error;
          if (std::filesystem::file_size(path, error) == size && !error) {
            found = path;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(60));
  if (!done) throw WebDriverError("no download of " + std::to_string(size) + " bytes in " + folder.string());
  return found;
}

void WebmailBrowser::send(const std::string& user, const std::string& password, const std::string& to,
                          const std::string& subject, const std::string& body,
                          std::vector<GmailAttachmentPart> attachments) {
  // Mail goes through the service's mail API rather than the browser; login() must run before
  // sendMessage().
  GmailAccount account(user, password, std::nullopt, {}, service_->endpoints());
  account.login();
  GmailComposedMessage message;
  message.to = to;
  message.subject = subject;
  message.body = body;
  message.files = std::move(attachments);
  account.sendMessage(message);
}

void WebmailBrowser::writeSettings(int splitSizeMiB) {
  static const char* const BASE64_DIGITS[] = {"", "MQ==", "Mg==", "Mw==", "NA==", "NQ==", "Ng==", "Nw=="};
  // The value written is the table entry at splitSizeMiB, so only 0 to 7 index the table.
  scratch_.write("kestro.ini", std::string("[advance]\nsplitsize = ") + BASE64_DIGITS[splitSizeMiB] + "\n");
}

CliRun WebmailBrowser::cli(std::vector<std::string> arguments) {
  const ServiceEndpoints endpoints = service_->endpoints();
  // The run uses the scratch settings file that writeSettings fills, alice's password, and the
  // scratch folder.
  const std::vector<std::string> full = serviceArguments(endpoints, scratch_ / "kestro.ini", arguments);
  return runCli(full, std::string(ALICE_PASSWORD), scratch_.path());
}

std::string WebmailBrowser::readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read whole, in binary; a file that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// The output is deterministic, so a test can rebuild the expected bytes of a download. Each byte
// is the top 8 bits of a 32-bit linear congruential step, with wraparound modulo 2^32. For seed 0
// the state starts at 7, and the first step gives 1025555898, whose top byte is 61.
std::string WebmailBrowser::patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 7;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace kestro::testing
