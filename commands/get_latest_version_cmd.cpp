/*
 * Fetches a short text page with libcurl, keeps only its first line and checks that the line looks
 * like a version number. collectFirstLine gathers the bytes into a FirstLineReader and aborts the
 * transfer as soon as a newline arrives or the text grows past the limit. fetchFirstLine then uses
 * the reader's flags to tell that deliberate abort apart from a real failure. GetLatestVersionCmd
 * turns every exception into the outcome false with a console diagnostic.
 */
#include "commands/get_latest_version_cmd.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "commands/command_diagnostics.h"
#include "commands/maker_addresses.h"

namespace kestro {

namespace {

// A version page is one short line; anything longer is not one.
constexpr std::size_t MAX_FIRST_LINE = 64 * 1024;
// The connect limit covers only setting up the connection; the total limit caps the whole transfer
// at thirty seconds.
constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr long TOTAL_TIMEOUT_SECONDS = 30;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

void ensureCurlGlobalInit() {
  // call_once runs the libcurl global setup once per process, before the first easy handle is
  // made, even when several threads fetch.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FirstLineReader {
  std::string received;
  bool lineComplete = false;
  bool tooLong = false;
};

// Stops the transfer (by taking fewer bytes than offered) once the first line is in.
size_t collectFirstLine(char* data, size_t size, size_t count, void* userdata) {
  auto* reader = static_cast<FirstLineReader*>(userdata);
  const size_t length = size * count;
  reader->received.append(data, length);
  if (reader->received.find('\n') != std::string::npos) {
    reader->lineComplete = true;
    // Taking fewer bytes than offered makes curl_easy_perform stop with CURLE_WRITE_ERROR.
    // lineComplete lets the caller count that stop as success.
    return 0;
  }
  if (reader->received.size() > MAX_FIRST_LINE) {
    reader->tooLong = true;
    return 0;
  }
  return length;
}

}  // namespace

std::string fetchFirstLine(const std::string& url) {
  ensureCurlGlobalInit();
  CurlEasy curl(curl_easy_init());
  if (!curl) throw std::runtime_error("cannot create an HTTP client");

  FirstLineReader reader;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");  // never a proxy from the environment, like every other request
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, TOTAL_TIMEOUT_SECONDS);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectFirstLine);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reader);

  const CURLcode code = curl_easy_perform(curl.get());
  // Tested before the code, because this abort also ends in CURLE_WRITE_ERROR.
  if (reader.tooLong) throw std::runtime_error("the first line is too long");
  // Example: a body "1.2.3\n" sets lineComplete, the callback takes 0 bytes, and perform gives
  // CURLE_WRITE_ERROR, which is accepted here.
  const bool stoppedAfterLine = code == CURLE_WRITE_ERROR && reader.lineComplete;
  if (code != CURLE_OK && !stoppedAfterLine) {
    throw std::runtime_error(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // An error page ("404 Not Found") may well begin with digits; it is not a version.
  if (status < 200 || status >= 300) throw std::runtime_error("HTTP status " + std::to_string(status));

  // When the body has no newline, find gives npos and substr keeps the whole body. A CR left over
  // from a CRLF line end is removed next.
  std::string line = reader.received.substr(0, reader.received.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool beginsWithVersionNumber(const std::string& line) {
  if (line.empty()) return false;
  const char first = line.front();
  return (first >= '0' && first <= '9') || first == '.';
}

GetLatestVersionCmd::GetLatestVersionCmd(Callbacks callbacks, std::optional<std::string> url)
    : TypedCmd({}, {}, std::move(callbacks)),
      url_(url ? std::move(*url) : makerAddresses().latestVersionUrl) {}

bool GetLatestVersionCmd::_ExecuteImp() {
  // Reset so that a failed run reports (nothing, false) even when this object ran before.
  result_ = {};
  try {
    std::string line = fetchFirstLine(url_);
    if (!beginsWithVersionNumber(line)) return false;
    printConsoleDiagnostic("latestVersion " + line);
    result_ = {std::move(line), true};
    return true;
  } catch (const std::exception& error) {
    printConsoleDiagnostic(std::string("GetLatestVersion error: ") + error.what());
    return false;
  }
}

}  // namespace kestro
