/*
 * Runs chromedriver as a child process and speaks the W3C WebDriver protocol to it over loopback
 * HTTP with libcurl. ChromeDriver picks a free port, forks and execs the driver, then polls
 * /status until it reports ready. call() sends one request and returns the answer's "value" or
 * throws WebDriverError. BrowserSession opens a session from a hand-built capabilities document
 * and deletes it in its destructor. Most of its methods are one call under /session/<id>, with
 * element ids passed as plain strings. waitUntil is the only polling loop; it serves driver
 * startup and shutdown, element lookup, page loads and script checks.
 */
#include "tests/webmail_view/web_driver.h"

#include <curl/curl.h>
#include <nettle/base64.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace kestro::testing {

namespace {

// The key that the WebDriver standard uses for the element reference inside each element object in
// an answer.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// then closed so chromedriver can bind the same port.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw WebDriverError("no socket for a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  // Port stays -1 when bind or getsockname fails, so either failure lands here.
  if (port <= 0) throw WebDriverError("no free loopback port");
  return port;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One plain HTTP exchange with the driver; nothing when the driver did not answer.
std::optional<HttpAnswer> exchange(const std::string& method, const std::string& url, const std::string& body,
                                   long timeoutSeconds) {
  // The unique_ptr runs curl_easy_cleanup on every return path, the early nullopt returns
  // included.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  HttpAnswer answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // "*" turns off proxies for every host, so a proxy set in the environment cannot intercept
  // loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // The timeout covers the whole transfer, in seconds: 2 for the /status polls and 90 for call().
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // Only POST sends a body; GET and DELETE go out empty, with the verb set through
  // CURLOPT_CUSTOMREQUEST.
  if (method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // The unary '+' turns the capture-less lambda into a plain function pointer, which curl's C
  // setopt requires. Returning size*count tells curl that every byte was taken.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  CURLcode result = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  // A transport failure, such as a refused connection or a timeout, gives nothing. An HTTP error
  // status still comes back as an answer, for the caller to judge.
  if (result != CURLE_OK) return std::nullopt;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace

// The condition always runs at least once, even with a zero bound, and the deadline is checked
// only after a poll. The loop sleeps 25 ms between polls, so the default 20 s allows about 800
// polls. Exceptions other than WebDriverError propagate.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    try {
      if (condition()) return true;
    } catch (const WebDriverError&) {
      // The page changed under the poll; the next one looks again.
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The first binary that is missing or not executable is named; both must pass access(X_OK).
std::optional<std::string> browserUnavailableReason() {
  for (const char* binary : {CHROMIUM_BINARY, CHROMEDRIVER_BINARY})
    if (::access(binary, X_OK) != 0)
      return std::string(binary) + " is not installed (scripts/install-deps.sh installs chromium and chromium-driver)";
  return std::nullopt;
}

ChromeDriver::ChromeDriver(const std::filesystem::path& logFile) {
  // libcurl must be set up globally before any handle is made, so this happens before the first
  // exchange.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int port = freeLoopbackPort();
  // The argument strings are built before fork, so the child only passes ready strings to execl.
  const std::string portArgument = "--port=" + std::to_string(port);
  const std::string logArgument = "--log-path=" + logFile.string();
  pid_ = ::fork();
  if (pid_ < 0) throw WebDriverError("cannot fork for chromedriver");
  if (pid_ == 0) {
    // The child's stdin, stdout and stderr go to /dev/null so driver chatter cannot mix with test
    // output; its log goes to --log-path. _exit(127) runs only when execl fails, and it skips the
    // parent's atexit handlers.
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execl(CHROMEDRIVER_BINARY, CHROMEDRIVER_BINARY, portArgument.c_str(), logArgument.c_str(), "--allowed-ips=",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  baseUrl_ = "http://127.0.0.1:" + std::to_string(port);
  // Each poll waits at most 2 s for an answer, within waitUntil's default 20 s. Only a 200 answer
  // whose value.ready is true counts as ready; a body that does not parse counts as not ready yet.
  bool ready = waitUntil([&] {
    auto answer = exchange("GET", baseUrl_ + "/status", "", 2);
    if (!answer || answer->status != 200) return false;
    try {
      return Json::parse(answer->body).value("value", Json::object()).value("ready", false);
    } catch (const std::exception&) {
      return false;
    }
  });
  // A driver that never became ready is killed and reaped, so no zombie outlives the throw.
  if (!ready) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw WebDriverError("chromedriver did not become ready on " + baseUrl_ + " (log: " + logFile.string() + ")");
  }
}

// The driver gets SIGTERM and up to 10 s of non-blocking waitpid polls, then SIGKILL and a
// blocking wait. A pid_ of zero or less means there is no child to stop.
ChromeDriver::~ChromeDriver() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

// Answers have three outcomes: no answer, a body that is not JSON (reported with its first 300
// bytes), or a status other than 200 (reported with the driver's error code and up to 600
// characters of its message).
Json ChromeDriver::call(const std::string& method, const std::string& path, const std::string& body) {
  auto answer = exchange(method, baseUrl_ + path, body, 90);
  if (!answer) throw WebDriverError("no answer from chromedriver to " + method + " " + path);
  Json parsed;
  try {
    parsed = Json::parse(answer->body);
  } catch (const std::exception& error) {
    throw WebDriverError(method + " " + path + ": " + error.what() + ": " + answer->body.substr(0, 300));
  }
  Json value = parsed.value("value", Json());
  if (answer->status != 200)
    throw WebDriverError(method + " " + path + ": " + value.value("error", "") + ": " +
                         value.value("message", "").substr(0, 600));
  return value;
}

BrowserSession::BrowserSession(ChromeDriver& driver, const std::filesystem::path& profileDir,
                               const std::filesystem::path& downloadDir)
    : driver_(driver) {
  std::filesystem::create_directories(profileDir);
  std::filesystem::create_directories(downloadDir);
  std::string arguments;
  for (const std::string argument :
       {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
        "--no-proxy-server", "--ignore-certificate-errors", "--hide-scrollbars", "--window-size=1200,900",
        "--force-device-scale-factor=1", "--lang=en-US"}) {
    // The comma goes in only when something came before it, which yields a JSON array body such as
    // "--headless","--no-sandbox".
    arguments += (arguments.empty() ? "" : ",") + jsonQuote(argument);
  }
  // The profile argument is appended last, after a list that is never empty, so its leading comma
  // is always correct.
  arguments += "," + jsonQuote("--user-data-dir=" + profileDir.string());
  const std::string capabilities =
      "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",\"acceptInsecureCerts\":true,"
      "\"pageLoadStrategy\":\"normal\",\"unhandledPromptBehavior\":\"ignore\","
      "\"goog:chromeOptions\":{\"binary\":" + jsonQuote(CHROMIUM_BINARY) + ",\"args\":[" + arguments +
      "],\"prefs\":{\"download.default_directory\":" + jsonQuote(downloadDir.string()) +
      ",\"download.prompt_for_download\":false,\"download.directory_upgrade\":true,"
      "\"safebrowsing.enabled\":false}}}}}";
  Json value = driver_.call("POST", "/session", capabilities);
  // at() throws when the answer has no sessionId, and get<std::string> throws when it is not a
  // string.
  session_ = value.at("sessionId").get<std::string>();
  if (session_.empty()) throw WebDriverError("chromedriver gave no session id");
  // Headless browsers save downloads only where they are told to, in so many words.
  try {
    // If this Chrome-specific command fails, the download.* preferences in the capabilities are
    // all that remain.
    driver_.call("POST", "/session/" + session_ + "/goog/cdp/execute",
                 "{\"cmd\":\"Browser.setDownloadBehavior\",\"params\":{\"behavior\":\"allow\",\"downloadPath\":" +
                     jsonQuote(downloadDir.string()) + "}}");
  } catch (const WebDriverError&) {
    // Older drivers take the preference alone.
  }
}

BrowserSession::~BrowserSession() {
  try {
    // Errors are swallowed so the destructor never throws, even when the browser has already gone.
    driver_.call("DELETE", "/session/" + session_);
  } catch (const WebDriverError&) {
    // The browser is gone already; chromedriver's end takes the rest.
  }
}

void BrowserSession::open(const std::string& url) {
  driver_.call("POST", "/session/" + session_ + "/url", "{\"url\":" + jsonQuote(url) + "}");
}

// get<std::string> throws nlohmann's type error when the value is not a string.
std::string BrowserSession::currentUrl() { return driver_.call("GET", "/session/" + session_ + "/url").get<std::string>(); }
std::string BrowserSession::title() { return driver_.call("GET", "/session/" + session_ + "/title").get<std::string>(); }

void BrowserSession::setWindowSize(int width, int height) {
  driver_.call("POST", "/session/" + session_ + "/window/rect",
               "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
}

std::vector<std::string> BrowserSession::findAll(const std::string& css) {
  Json found = driver_.call("POST", "/session/" + session_ + "/elements",
                                 "{\"using\":\"css selector\",\"value\":" + jsonQuote(css) + "}");
  std::vector<std::string> ids;
  // Each found element comes back as an object whose one useful member sits under ELEMENT_KEY; the
  // ids keep the order the driver listed them in.
  for (const auto& item : found) ids.push_back(item.at(ELEMENT_KEY).get<std::string>());
  return ids;
}

// find() looks once and never waits; waitFor() polls it.
std::optional<std::string> BrowserSession::find(const std::string& css) {
  auto all = findAll(css);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::string BrowserSession::waitFor(const std::string& css, std::chrono::milliseconds bound) {
  std::optional<std::string> found;
  // Each poll overwrites `found`, so after success it holds the id from the poll that succeeded.
  // On a timeout the error names the page's current URL.
  if (!waitUntil([&] { return (found = find(css)).has_value(); }, bound))
    throw WebDriverError("no element \"" + css + "\" on " + currentUrl());
  return *found;
}

std::string BrowserSession::text(const std::string& element) {
  return driver_.call("GET", "/session/" + session_ + "/element/" + element + "/text").get<std::string>();
}

std::string BrowserSession::attribute(const std::string& element, const std::string& name) {
  return driver_.call("GET", "/session/" + session_ + "/element/" + element + "/attribute/" + name).get<std::string>();
}

void BrowserSession::click(const std::string& element) {
  driver_.call("POST", "/session/" + session_ + "/element/" + element + "/click", "{}");
}

void BrowserSession::clickToNavigate(const std::string& element) {
  // The mark sits only on the current document. A freshly loaded page lacks it, so waiting for
  // readyState "complete" and the mark gone tells a new page from the old one. Without the mark,
  // the old page's "complete" would end the wait at once.
  script("document.documentElement.setAttribute('data-left-behind', '');");
  click(element);
  bool loaded = waitUntil([&] {
    return script("return document.readyState === 'complete' && "
                  "!document.documentElement.hasAttribute('data-left-behind');")
        .get<bool>();
  });
  if (!loaded) throw WebDriverError("no new page after a click, still on " + currentUrl());
}

void BrowserSession::type(const std::string& element, const std::string& text) {
  // Send Keys types at the end of the field's current contents, which is why signIn clears the
  // field first.
  driver_.call("POST", "/session/" + session_ + "/element/" + element + "/value", "{\"text\":" + jsonQuote(text) + "}");
}

void BrowserSession::clear(const std::string& element) {
  driver_.call("POST", "/session/" + session_ + "/element/" + element + "/clear", "{}");
}

std::vector<std::string> BrowserSession::texts(const std::string& css) {
  std::vector<std::string> out;
  for (const auto& element : findAll(css)) out.push_back(text(element));
  return out;
}

// `argumentsJson` is inserted as it is and must be JSON array text. The result is whatever the
// script returns, as JSON.
Json BrowserSession::script(const std::string& script, const std::string& argumentsJson) {
  return driver_.call("POST", "/session/" + session_ + "/execute/sync",
                      "{\"script\":" + jsonQuote(script) + ",\"args\":" + argumentsJson + "}");
}

// Reading the alert text fails when no prompt is open. Any WebDriverError, including one with
// another cause, is read as "no alert".
bool BrowserSession::alertOpen() {
  try {
    driver_.call("GET", "/session/" + session_ + "/alert/text");
    return true;
  } catch (const WebDriverError&) {
    return false;
  }
}

std::string BrowserSession::screenshotPng() {
  const std::string encoded = driver_.call("GET", "/session/" + session_ + "/screenshot").get<std::string>();
  // BASE64_DECODE_LENGTH gives an upper bound. The buffer shrinks to the decoded length once
  // decoding succeeds, and bad input or trailing garbage throws.
  std::string bytes(BASE64_DECODE_LENGTH(encoded.size()), '\0');
  base64_decode_ctx decoder;
  base64_decode_init(&decoder);
  std::size_t length = bytes.size();
  if (!base64_decode_update(&decoder, &length, reinterpret_cast<std::uint8_t*>(bytes.data()), encoded.size(),
                            encoded.data()) ||
      !base64_decode_final(&decoder))
    throw WebDriverError("the screenshot is not base64");
  bytes.resize(length);
  return bytes;
}

}  // namespace kestro::testing
