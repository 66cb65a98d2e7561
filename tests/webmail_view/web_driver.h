#pragma once
// A headless Chromium for tests, driven through chromedriver's WebDriver HTTP API on
// loopback. ChromeDriver starts chromedriver (one per test suite is plenty); each
// BrowserSession is a fresh browser profile with its own cookies and download folder.
// Waits poll a condition with a bound; nothing waits a fixed time.
//
// The service's certificate comes from a test CA, so the browser is told to accept it
// (--ignore-certificate-errors and acceptInsecureCerts): tests only, and only loopback.
// Failures throw WebDriverError with the driver's message.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <string_view>

#include <nlohmann/json.hpp>

namespace kestro::testing {

using Json = nlohmann::json;

// `text` as a JSON string literal, quotes included, for the requests written by hand.
inline std::string jsonQuote(std::string_view text) { return Json(std::string(text)).dump(); }

class WebDriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* CHROMIUM_BINARY = "/usr/bin/chromium";
inline constexpr const char* CHROMEDRIVER_BINARY = "/usr/bin/chromedriver";

class ChromeDriver {
 public:
  // Starts chromedriver on a free loopback port and waits until it is ready. Throws
  // WebDriverError (with the reason) when it cannot.
  explicit ChromeDriver(const std::filesystem::path& logFile);
  ~ChromeDriver();
  ChromeDriver(const ChromeDriver&) = delete;
  ChromeDriver& operator=(const ChromeDriver&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  // One request to the driver; the parsed "value" of its answer. Throws WebDriverError for
  // an error answer or no answer.
  Json call(const std::string& method, const std::string& path, const std::string& body = "");

 private:
  pid_t pid_ = -1;
  std::string baseUrl_;
};

// Why this machine cannot run the browser tests, or nothing when it can.
std::optional<std::string> browserUnavailableReason();

class BrowserSession {
 public:
  // A new browser (headless, fresh profile); downloads land in `downloadDir`.
  BrowserSession(ChromeDriver& driver, const std::filesystem::path& profileDir, const std::filesystem::path& downloadDir);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  void open(const std::string& url);
  std::string currentUrl();
  std::string title();
  void setWindowSize(int width, int height);

  // Element ids. find: nothing when no element matches now.
  std::optional<std::string> find(const std::string& css);
  std::vector<std::string> findAll(const std::string& css);
  // The first match, waiting for it; throws WebDriverError when none appears.
  std::string waitFor(const std::string& css, std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::string text(const std::string& element);
  std::string attribute(const std::string& element, const std::string& name);
  void click(const std::string& element);
  // Clicks a link or button that loads another page and waits until that page has loaded
  // (a form post may still be on its way when click() returns).
  void clickToNavigate(const std::string& element);
  void type(const std::string& element, const std::string& text);
  void clear(const std::string& element);

  // Texts of every element that matches.
  std::vector<std::string> texts(const std::string& css);

  // Runs `script` as the body of a function (WebDriver's own channel, outside the page's
  // policy: the tests use it to look at the page and to tamper with forms).
  Json script(const std::string& script, const std::string& argumentsJson = "[]");
  // True when the page holds an open alert, confirm or prompt box.
  bool alertOpen();
  std::string screenshotPng();

 private:
  ChromeDriver& driver_;
  std::string session_;
};

// Polls `condition` until it holds or `bound` passes; the result of the last poll. A poll
// that throws WebDriverError (an element of a page that just went) counts as not yet.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace kestro::testing
