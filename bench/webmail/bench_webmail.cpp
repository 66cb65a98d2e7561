// Throughput of the web client for one data part (5 MiB) each way, against plain libcurl
// moving the same bytes in the same request shape (one new TLS connection per request,
// the same cookies, the same multipart body) to the same local kestro-mailservice.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "tests/support/local_service.h"
#include "webmail/gmail_account.h"
#include "webmail/multipart_body.h"

namespace kestro {
namespace {

// 5 * 1024 * 1024 = 5242880, the same value as the sz field in the subjects. It is the byte count
// credited per iteration.
constexpr std::size_t kPartSize = 5 * 1024 * 1024;

// State shared by all four benchmarks: one local service, one logged-in account, a 5 MiB part on
// disk, and a message already stored for the download benchmarks to fetch.
struct Fixture {
  std::unique_ptr<testing::LocalService> service;
  std::unique_ptr<GmailAccount> account;
  std::filesystem::path partFile;
  std::string partBytes;
  std::unique_ptr<GmailAttachment> attachment;

  Fixture() {
    service = std::make_unique<testing::LocalService>(testing::LocalServiceOptions{});
    account = std::make_unique<GmailAccount>("alice", "alice-password", std::nullopt, std::string(), service->endpoints());
    account->login();
    // The fixed seed gives the same part on every run. Each char keeps only the low byte of a
    // 64-bit draw.
    std::mt19937_64 random(7);
    partBytes.resize(kPartSize);
    for (auto& c : partBytes) c = static_cast<char>(random());
    // The process id keeps parallel runs from overwriting each other's part file.
    partFile = std::filesystem::temp_directory_path() / ("kestro-bench-part-" + std::to_string(::getpid()) + ".ks");
    std::ofstream(partFile, std::ios::binary) << partBytes;
    // The query prefix "n:42 " matches only this message and not the n:43 or n:44 messages sent by
    // the send benchmarks, so the download benchmarks fetch the fixture's own attachment.
    GmailComposedMessage message = composed("kestro1: [p:1 n:42 t:a nm:ZGF0YQ== sz:5242880 ex:1]");
    account->sendMessage(message);
    auto found = account->getMessagesByQuery("subject:kestro1: [p:1 n:42 ", true);
    attachment = std::make_unique<GmailAttachment>(found[0].message(0)->attachments.at(0));
  }
  // Runs as a static destructor at program exit.
  ~Fixture() { std::filesystem::remove(partFile); }

  GmailComposedMessage composed(const std::string& subject) const {
    GmailComposedMessage message;
    message.to = account->ownAddress();
    message.subject = subject;
    // The body text is the part file's path string, while the attachment list carries the file
    // itself.
    message.body = partFile.string();
    message.filenames = {partFile};
    return message;
  }
};

// The function-local static is built on first use, which happens in the first benchmark before its
// timed loop, so setup time is not measured.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// This is libcurl's write callback. Returning the full size*count tells curl that all bytes were
// taken; any other value would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One plain libcurl exchange with a fresh handle: the same cookies, CA and headers.
std::string plainCurl(const std::string& url, const std::string* body, const std::string& contentType) {
  Fixture& f = fixture();
  std::string answer;
  // A fresh handle has no cached connection, so every call opens a new connection.
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  // The cookie header is rebuilt each call from the account's current cookies.
  headers = curl_slist_append(headers, ("Cookie: " + f.account->cookies().cookieHeaderValue()).c_str());
  // An empty "Expect:" suppresses curl's 100-continue handshake on large POST bodies, which would
  // otherwise add a round trip.
  headers = curl_slist_append(headers, "Expect:");
  if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, f.service->endpoints().caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  if (body) {
    // POSTFIELDS is used without copying, so `body` must outlive curl_easy_perform, which it does
    // here. The explicit size lets binary bytes containing NUL go out in full.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // A transport error or any status other than 200 throws.
  if (result != CURLE_OK || status != 200) throw std::runtime_error("plain libcurl exchange failed");
  return answer;
}

void BM_SendPart_Client(benchmark::State& state) {
  Fixture& f = fixture();
  GmailComposedMessage message = f.composed("kestro1: [p:1 n:43 t:a nm:ZGF0YQ== sz:5242880 ex:1]");
  for (auto _ : state) benchmark::DoNotOptimize(f.account->sendMessage(message));
  // Only the part's payload is counted, not the multipart overhead, so client and libcurl rates
  // measure the same bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPartSize));
}

void BM_SendPart_PlainLibcurl(benchmark::State& state) {
  Fixture& f = fixture();
  // The action token is fetched once and reused for every request.
  std::string token = f.account->_getActionToken();
  FormParameters fields = {{"cc", ""}, {"msgbody", f.partFile.string()}, {"subject", "kestro1: [p:1 n:44 t:a nm:ZGF0YQ== sz:5242880 ex:1]"},
                           {"cmid", "1"}, {"to", f.account->ownAddress()}, {"draft", ""}, {"at", token},
                           {"th", ""}, {"rm", ""}, {"bcc", ""}, {"view", "sm"}};
  // The multipart body is built once, outside the loop, so the libcurl loop times only the
  // transfer of ready-made bytes.
  MultipartBody multipart = _paramsToMime(fields, {f.partFile}, {});
  std::string body = multipart.body->toBytes();
  std::string url = f.account->_buildURL({});
  for (auto _ : state) {
    std::string answer = plainCurl(url, &body, multipart.contentType());
    // The "sr" entry is taken as evidence that the service handled the send.
    if (answer.find("\"sr\",") == std::string::npos) state.SkipWithError("no send result");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPartSize));
}

void BM_DownloadPart_Client(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto bytes = f.account->fetchAttachment(*f.attachment);
    if (!bytes || bytes->size() != kPartSize) state.SkipWithError("wrong attachment");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPartSize));
}

void BM_DownloadPart_PlainLibcurl(benchmark::State& state) {
  Fixture& f = fixture();
  // The URL is built once. A GET needs neither a body nor a content type.
  std::string url = f.account->_buildURL(
      {{"disp", "attd"}, {"attid", f.attachment->id}, {"th", f.attachment->threadId}, {"view", "att"}});
  for (auto _ : state) {
    std::string bytes = plainCurl(url, nullptr, "");
    if (bytes.size() != kPartSize) state.SkipWithError("wrong attachment");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPartSize));
}

// UseRealTime reports wall-clock time, since most of each iteration is spent waiting on the
// network; each benchmark runs for at least 3 s.
BENCHMARK(BM_SendPart_Client)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SendPart_PlainLibcurl)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DownloadPart_Client)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DownloadPart_PlainLibcurl)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
}  // namespace kestro

// BENCHMARK_MAIN supplies main. The fixture is created lazily by the first benchmark that runs.
BENCHMARK_MAIN();
