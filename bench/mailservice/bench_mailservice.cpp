// Benchmarks of kestro-mailservice, run in this process on loopback ports:
// - download and send of 5 MiB attachments, one request after another as an upload makes
//   them, against raw loopback HTTPS: openssl s_server -WWW serving the same bytes to the
//   curl command (and the service measured the same way), and a bare OpenSSL server taking
//   the same send bodies;
// - a subject search of a folder in mailboxes of 10,000 and 100,000 threads (median time
//   of one thread-list request), which an index keeps from growing with the mailbox;
// - a new client's login and inbox listing while 64 connections sit idle and 64 drip a
//   TLS handshake a byte every half second (goal: under 2 s), with the per-address cap as
//   set by default and lifted, so that the worker pool alone carries all 128.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "mailservice/mail_service.h"
#include "mailservice/mail_store.h"
#include "mailservice/tls_material.h"

namespace {

using namespace kestro::mailservice;
namespace fs = std::filesystem;

constexpr std::size_t PART_BYTES = 5 * 1024 * 1024;

std::string partBytes() {
  std::string bytes(PART_BYTES, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

fs::path freshDir(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string jsonField(const std::string& line, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  auto at = line.find(marker) + marker.size();
  return line.substr(at, line.find('"', at) - at);
}

// curl write callback: it appends each chunk to the std::string given as WRITEDATA. It returns the
// full size*count because any smaller value makes curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// curl header callback, called once per header line. For "Set-Cookie: SID=abc; Path=/" it skips
// the 12-character prefix, cuts at the first ';' and stores cookies["SID"] = "abc". A later cookie
// of the same name replaces the earlier one, and only the two spellings shown are matched.
size_t takeCookie(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  if (line.rfind("Set-Cookie: ", 0) == 0 || line.rfind("set-cookie: ", 0) == 0) {
    std::string pair = line.substr(12, line.find(';') - 12);
    auto eq = pair.find('=');
    (*static_cast<std::map<std::string, std::string>*>(target))[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return size * count;
}

// One keep-alive HTTPS connection, as the web client would hold it.
class Client {
 public:
  // One easy handle lives as long as the Client, so its connection cache lets successive requests
  // reuse one TLS connection.
  explicit Client(std::string caFile) : ca_(std::move(caFile)), curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }

  std::string get(const std::string& url) { return perform(url, nullptr, {}); }
  std::string post(const std::string& url, const std::string& body, const std::string& type) {
    return perform(url, &body, type);
  }
  long status() const { return status_; }
  // Filled by takeCookie from every response and sent back in full with every request.
  std::map<std::string, std::string> cookies;

 private:
  // Resetting the handle clears every option but keeps live connections, so each call sets all
  // options again. The Cookie header lists every stored pair in map order, e.g. {SID:a,
  // GMAIL_AT:b} gives "Cookie: GMAIL_AT=b;SID=a;".
  std::string perform(const std::string& url, const std::string* body, const std::string& type) {
    std::string out;
    std::string cookieHeader = "Cookie: ";
    for (const auto& [k, v] : cookies) cookieHeader += k + "=" + v + ";";
    curl_slist* headers = curl_slist_append(nullptr, cookieHeader.c_str());
    // An empty Expect header stops curl from waiting for a 100-continue answer before sending a
    // large POST body.
    headers = curl_slist_append(headers, "Expect:");
    if (body) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, takeCookie);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &cookies);
    // No signals for name-lookup timeouts, which matters because curl runs here beside other
    // threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    if (body) {
      // POSTFIELDS does not copy, so the caller's body must outlive curl_easy_perform. The
      // explicit size sends binary bodies in full instead of stopping at their first zero byte.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    CURLcode rc = curl_easy_perform(curl_);
    // The header list is only needed during the transfer, so it is freed before the result is
    // checked, on failure too.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    // Read only after a successful transfer; a failed one throws and leaves status_ at its
    // previous value.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
    return out;
  }
  std::string ca_;
  CURL* curl_;
  long status_ = 0;
};

// A service in this process on a free loopback port.
class RunningService {
 public:
  // Port 0 for both listeners lets the OS choose free ports, and the URLs are read from
  // startupLine only after bind(), so they carry the real ports. The default argument takes the
  // cap from a default ServiceSettings, so callers pass a value only to lift it.
  explicit RunningService(fs::path dataDir, std::size_t maxConnectionsPerAddress = ServiceSettings{}.maxConnectionsPerAddress)
      : dataDir_(std::move(dataDir)) {
    ServiceSettings settings;
    settings.maxConnectionsPerAddress = maxConnectionsPerAddress;
    settings.port = 0;
    settings.pagesPort = 0;
    settings.dataDir = dataDir_;
    settings.accounts = {{"alice", "alice-password"}};
    service_ = std::make_unique<MailService>(settings);
    service_->bind();
    std::string line = service_->startupLine();
    loginUrl = jsonField(line, "login_url");
    mailUrl = jsonField(line, "mail_url");
    caFile = jsonField(line, "ca_file");
    // run() stays on its own thread until the destructor's stop() lets join return, so the service
    // is down before the members go.
    runner_ = std::thread([this] { service_->run(); });
  }
  ~RunningService() {
    service_->stop();
    runner_.join();
  }

  // A client signed in as alice.
  std::unique_ptr<Client> signIn() {
    // Posts the login form, follows the CheckCookie link found in the answer, and throws unless
    // the GMAIL_AT cookie arrived along the way.
    auto client = std::make_unique<Client>(caFile);
    std::string page = client->post(loginUrl, "Passwd=alice-password&continue=x&Email=alice",
                                    "application/x-www-form-urlencoded");
    const std::string marker = "CheckCookie?continue=";
    auto at = page.find(marker) + marker.size();
    // The link runs from after the marker to the next double quote.
    std::string link = page.substr(at, page.find('"', at) - at);
    int length = 0;
    // A null handle is allowed here; length receives the decoded size, which can differ from the
    // encoded one.
    char* decoded = curl_easy_unescape(nullptr, link.c_str(), static_cast<int>(link.size()), &length);
    client->get(std::string(decoded, static_cast<std::size_t>(length)));
    curl_free(decoded);
    if (!client->cookies.count("GMAIL_AT")) throw std::runtime_error("login failed");
    return client;
  }

  int port() const { return std::stoi(loginUrl.substr(loginUrl.rfind(':') + 1)); }

  std::string loginUrl, mailUrl, caFile;

 private:
  fs::path dataDir_;
  std::unique_ptr<MailService> service_;
  std::thread runner_;
};

// Shared by composeForm and formType so the Content-Type header and the body always agree on the
// boundary.
const std::string BOUNDARY = "===============0123456789==";

// Builds a multipart body of eleven text fields, each opened by "--" + BOUNDARY, then one
// octet-stream part named file0 carrying `bytes`, closed by "--" + BOUNDARY + "--". Its size, a
// little over 5 MiB, is the per-request byte count the upload and send benchmarks report.
std::string composeForm(const std::string& at, const std::string& subject, const std::string& bytes) {
  std::string body = "--" + BOUNDARY;
  const std::pair<const char*, std::string> fields[] = {
      {"cc", ""}, {"msgbody", "C:/data/file.bin"}, {"subject", subject}, {"cmid", "1"}, {"to", "alice@localhost"},
      {"draft", ""}, {"at", at}, {"th", ""}, {"rm", ""}, {"bcc", ""}, {"view", "sm"}};
  for (const auto& [name, value] : fields)
    body += "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" + value + "\r\n--" + BOUNDARY;
  body += "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: form-data; name=\"file0\"; "
          "filename=\"part1.ks\"\r\n\r\n" + bytes + "\r\n--" + BOUNDARY + "--\r\n";
  return body;
}

const std::string& formType() {
  // Built once on first call; the boundary is quoted as a Content-Type parameter.
  static const std::string type = "multipart/form-data; boundary=\"" + BOUNDARY + "\"";
  return type;
}

// The mail service used by the transfer benchmarks, with one stored 5 MiB part.
struct TransferFixture {
  // Members initialise in declaration order: dir before service, which stores into it, and service
  // before client, which signs in to it, so this order must stay.
  fs::path dir = freshDir("kestro-bench-transfer");
  std::string bytes = partBytes();
  RunningService service{dir};
  std::unique_ptr<Client> client = service.signIn();
  std::string attachmentUrl;

  TransferFixture() {
    // Sends one message to alice carrying the 5 MiB part, with the GMAIL_AT cookie as the form's
    // at field.
    std::string answer = client->post(service.mailUrl + "?", composeForm(client->cookies["GMAIL_AT"], "part", bytes), formType());
    // D(["sr","1",1,"Your message has been sent.","<thread>"]);
    auto end = answer.rfind("\"]);");
    // For the answer shape shown above, end points at the final `"]);` and start lies one past the
    // quote before it, so thread is the last quoted value.
    auto start = answer.rfind('"', end - 1) + 1;
    std::string thread = answer.substr(start, end - start);
    attachmentUrl = service.mailUrl + "?disp=attd&attid=0.1&th=" + thread + "&view=att";
    // The download must equal the sent bytes before any benchmark relies on the URL.
    if (client->get(attachmentUrl) != bytes) throw std::runtime_error("stored part differs");
  }
  // Runs at program exit, since the fixture lives in a function-local static.
  ~TransferFixture() { fs::remove_all(dir); }
};

// Built by whichever transfer benchmark runs first and then shared by all three, so the login and
// the first send happen once.
TransferFixture& transfer() {
  static TransferFixture fixture;
  return fixture;
}

// openssl s_server -WWW on a free loopback port, serving the same 5 MiB with the same
// certificate: the raw HTTPS speed of this machine.
struct RawServer {
  fs::path dir = freshDir("kestro-bench-raw");
  pid_t pid = -1;
  int port = 0;
  std::string url;

  RawServer() {
    TlsFiles tls = ensureLocalTlsMaterial(dir);
    std::ofstream(dir / "part.bin", std::ios::binary) << partBytes();
    // Binds a socket to port 0 to learn a free port, then closes it so s_server can take it; the
    // port is free at that moment but not reserved.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    close(probe);
    std::string accept = "127.0.0.1:" + std::to_string(port);
    std::string cert = tls.certFile.string(), key = tls.keyFile.string(), folder = dir.string();
    pid = fork();
    // In the child, chdir is needed because s_server -WWW serves files relative to its working
    // directory. Redirecting stdio to /dev/null keeps its output out of the figures, and
    // _exit(127) ends the child if chdir or exec fails.
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    url = "https://localhost:" + std::to_string(port) + "/part.bin";
    Client client(tls.caFile.string());
    // Polls up to 100 times, 50 ms apart (about 5 s plus request time), until a full 5 MiB
    // download succeeds. Errors from a server not yet listening are swallowed.
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        if (client.get(url).size() == PART_BYTES) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("openssl s_server did not start");
  }
  // waitpid reaps the child before its folder is removed.
  ~RawServer() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
  }
  std::string caFile() const { return (dir / "ca.pem").string(); }
};

// The barest HTTPS server OpenSSL allows: one thread, one keep-alive connection at a time,
// each GET answered with the 5 MiB in one write, each POST body read and dropped. It sets
// the ceiling for what any HTTPS server can move on this machine.
class BareTlsServer {
 public:
  // Keeps a backlog of 4 because only one client connects at a time; bad certificate or key files
  // throw.
  BareTlsServer() : dir_(freshDir("kestro-bench-bare")), payload_(partBytes()) {
    TlsFiles tls = ensureLocalTlsMaterial(dir_);
    caFile = tls.caFile.string();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, tls.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("bare server: bad TLS material");
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0)
      throw std::runtime_error("bare server: cannot listen");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    url = "https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/part.bin";
    // Started last, after ctx_, listener_ and url are set, since serve reads them.
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set before shutdown so the failing accept ends serve. join also waits for a
  // running exchange, which ends when the client closes; in BM_BareTlsUpload the Client is
  // declared after the server and so is destroyed first.
  ~BareTlsServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
    fs::remove_all(dir_);
  }
  std::string url;
  std::string caFile;

 private:
  // Serves one connection at a time: accept, TLS handshake, then exchange until the peer closes. A
  // failed handshake just closes the socket and waits for the next client.
  void serve() {
    while (!stopping_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      // TCP_NODELAY lets small answers such as the POST "ok" leave without Nagle delay.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) exchange(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(fd);
    }
  }
  // Loops over the requests on one connection. Bytes read past the blank line that ends a head
  // stay in buffer as the start of the body or of the next request.
  void exchange(SSL* ssl) {
    std::string buffer;
    std::vector<char> chunk(1 << 16);
    while (true) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) return;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
      }
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t length = 0;
      // Only lines after a CRLF are checked, so the request line never matches. The value starts
      // 17 characters past the CRLF (2 for the CRLF, 15 for the name), and strtoull skips the
      // leading space; with no such header the length stays 0.
      for (auto at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (strncasecmp(head.c_str() + at + 2, "Content-Length:", 15) == 0)
          length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
      }
      while (buffer.size() < length) {
        int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) return;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
      }
      // The body is read and dropped; any bytes beyond it stay for the next pipelined request.
      buffer.erase(0, length);
      // Every method other than POST is answered with the payload.
      bool post = head.rfind("POST", 0) == 0;
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(post ? 2 : payload_.size()) + "\r\n\r\n";
      if (post) answer += "ok";
      if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) return;
      // The payload goes in record-sized writes, as a streaming server sends it.
      for (std::size_t at = 0; !post && at < payload_.size(); at += 16384) {
        // 5,242,880 / 16,384 gives 320 full writes; min() matters only for a payload that is not a
        // multiple of 16 KiB.
        int size = static_cast<int>(std::min<std::size_t>(16384, payload_.size() - at));
        if (SSL_write(ssl, payload_.data() + at, size) <= 0) return;
      }
    }
  }
  fs::path dir_;
  std::string payload_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// SetBytesProcessed totals the bytes moved. The MB/s counter divides iterations × bytes by elapsed
// time, which is real time because every benchmark here uses UseRealTime; e.g. 40 downloads of
// 5,242,880 bytes give 209.7 MB over that time.
void reportRate(benchmark::State& state, std::size_t bytesPerRequest) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRequest));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesPerRequest) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Downloads `url` `times` times with one curl command (one connection where the server
// keeps it open); false when curl fails.
bool curlCommandDownloads(const std::string& url, const std::string& caFile, const std::string& cookie, int times) {
  // One curl invocation lists the URL `times` times, each written to /dev/null, so curl can reuse
  // one connection. -f turns an HTTP error into a nonzero exit, and system returns 0 only on a
  // clean exit.
  std::string command = "curl -sf --cacert '" + caFile + "'";
  if (!cookie.empty()) command += " -H 'Cookie: " + cookie + "'";
  for (int i = 0; i < times; ++i) command += " -o /dev/null '" + url + "'";
  return std::system(command.c_str()) == 0;
}

// Each command iteration therefore moves 10 × 5 MiB = 52,428,800 bytes.
constexpr int DOWNLOADS_PER_COMMAND = 10;

void BM_RawLoopbackHttpsDownload(benchmark::State& state) {
  // Started outside the timed loop, so only the curl command runs are measured.
  RawServer raw;
  for (auto _ : state) {
    if (!curlCommandDownloads(raw.url, raw.caFile(), "", DOWNLOADS_PER_COMMAND)) state.SkipWithError("curl failed");
  }
  reportRate(state, PART_BYTES * DOWNLOADS_PER_COMMAND);
}

void BM_ServiceAttachmentDownloadCurlCommand(benchmark::State& state) {
  auto& fixture = transfer();
  // The curl command gets only the SID cookie of the signed-in client.
  std::string cookie = "SID=" + fixture.client->cookies["SID"];
  for (auto _ : state) {
    if (!curlCommandDownloads(fixture.attachmentUrl, fixture.service.caFile, cookie, DOWNLOADS_PER_COMMAND))
      state.SkipWithError("curl failed");
  }
  reportRate(state, PART_BYTES * DOWNLOADS_PER_COMMAND);
}

// Uses the same form shape and the same 5 MiB as BM_ServiceSend, so both move bodies of nearly
// equal size; the reply must be exactly "ok".
void BM_BareTlsUpload(benchmark::State& state) {
  BareTlsServer bare;
  Client client(bare.caFile);
  std::string form = composeForm("token", "subject", partBytes());
  for (auto _ : state) {
    if (client.post(bare.url, form, formType()) != "ok") state.SkipWithError("upload failed");
  }
  reportRate(state, form.size());
}

void BM_ServiceAttachmentDownload(benchmark::State& state) {
  auto& fixture = transfer();
  for (auto _ : state) {
    // Reuses the shared client's keep-alive connection; an answer of any other length marks the
    // run as an error.
    if (fixture.client->get(fixture.attachmentUrl).size() != PART_BYTES) state.SkipWithError("short answer");
  }
  reportRate(state, PART_BYTES);
}

// Each iteration posts the whole form again through the shared client. Success needs HTTP 200 and
// the "sr" answer prefix that the fixture's first send also produced.
void BM_ServiceSend(benchmark::State& state) {
  auto& fixture = transfer();
  std::string form = composeForm(fixture.client->cookies["GMAIL_AT"], "kestro1: [p:1 n:5 t:a nm:ZGF0YQ== sz:5 ex:1]",
                                 fixture.bytes);
  for (auto _ : state) {
    std::string answer = fixture.client->post(fixture.service.mailUrl + "?", form, formType());
    if (fixture.client->status() != 200 || answer.find("D([\"sr\",\"1\",1,") == std::string::npos)
      state.SkipWithError("send failed");
  }
  reportRate(state, form.size());
}

// A mailbox of `threads` node messages: folders of 100 entries each (a folder message, then
// 99 file entries inside it), filled through the store before the service starts.
struct SearchFixture {
  fs::path dir;
  std::unique_ptr<RunningService> service;
  std::unique_ptr<Client> client;
  int folders = 0;

  explicit SearchFixture(int threads) : dir(freshDir("kestro-bench-search")) {
    {
      MailStore store(dir / "mailbox.sqlite3");
      store.upsertAccount("alice", "alice-password", 100000);
      auto account = store.findAccount("alice");
      // Each folder holds one folder message plus 99 entries, so 10,000 threads give 100 folders
      // and 100,000 give 1,000.
      folders = threads / 100;
      // One NewMessage is reused; only subject and body change between deliveries.
      NewMessage message;
      message.senderUser = "alice";
      message.senderAddress = message.to = "alice@localhost";
      for (int f = 0; f < folders; ++f) {
        // Folder ids are 1000 apart and entry ids add 1 to 99, so none collide: folder 3 is
        // 178000003000 and its entries run 178000003001 to 178000003099.
        std::string folderId = std::to_string(178000000000LL + f * 1000);
        message.subject = "kestro1: [p:0 n:" + folderId + " t:d nm:Rm9sZGVy sz:0 ex:0]";
        message.body = "ROOT/Folder" + std::to_string(f);
        store.deliver({account->id}, message);
        for (int e = 1; e < 100; ++e) {
          std::string id = std::to_string(178000000000LL + f * 1000 + e);
          // Each entry's subject carries its folder's id after p:, which is what the search asks
          // for.
          message.subject = "kestro1: [p:" + folderId + " n:" + id + " t:f nm:ZmlsZS50eHQ= sz:1234 ex:" + id + "9]";
          message.body = "ROOT/Folder" + std::to_string(f) + "/file" + std::to_string(e) + ".txt";
          store.deliver({account->id}, message);
        }
      }
    }
    service = std::make_unique<RunningService>(dir);
    client = service->signIn();
  }
  // Client first, then the service, so the folder is removed only after the service has stopped.
  ~SearchFixture() {
    client.reset();
    service.reset();
    fs::remove_all(dir);
  }
};

void BM_SubjectSearch(benchmark::State& state) {
  SearchFixture fixture(static_cast<int>(state.range(0)));
  std::vector<double> milliseconds;
  // A fixed seed gives the same folder sequence in every run.
  std::mt19937 random(5);
  for (auto _ : state) {
    int folder = static_cast<int>(random() % static_cast<unsigned>(fixture.folders));
    // Percent-decoded, the query reads `subject:kestro1: [p:<folder id> `, naming one folder's id
    // after p:.
    std::string query = "subject%3Akestro1%3A+%5Bp%3A" + std::to_string(178000000000LL + folder * 1000) + "+";
    // Only the request itself is timed; choosing the folder and checking the page stay outside.
    auto start = std::chrono::steady_clock::now();
    std::string page = fixture.client->get(fixture.service->mailUrl + "?q=" + query + "&start=0&search=query&view=tl");
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The expected prefix includes 99, the number of entries per folder; any other page marks the
    // run as an error.
    if (page.find("D([\"ts\",0,50,99,") == std::string::npos) state.SkipWithError("wrong search result");
  }
  // With 201 iterations the sorted index 201/2 = 100 is the exact middle, so the median is one
  // measured value.
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// Loopback TCP connections that send nothing, or the start of a TLS record a byte at a time.
class SlowClients {
 public:
  // The first `idle` sockets only connect and the rest receive the drip: with 64 and 64, sockets
  // 0–63 stay silent and 64–127 drip. SOCK_CLOEXEC keeps them out of child processes such as curl
  // commands, and a failed connect throws.
  SlowClients(int port, int idle, int dripping) {
    for (int i = 0; i < idle + dripping; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect a slow client");
      (i < idle ? idle_ : dripping_).push_back(fd);
    }
    dripper_ = std::thread([this] {
      // The fixed string is 5 + 507 = 512 bytes, sent one byte per round to every dripping socket,
      // so finishing would take about 256 s; the benchmark stops it long before that.
      const std::string record = std::string("\x16\x03\x01\x02\x00", 5) + std::string(507, 'h');
      for (std::size_t at = 0; !stop_ && at < record.size(); ++at) {
        // MSG_NOSIGNAL makes a send on a socket the service closed return an error instead of
        // raising SIGPIPE.
        for (int fd : dripping_) ::send(fd, record.data() + at, 1, MSG_NOSIGNAL);
        // The half-second wait is slept in 10 ms steps, so the destructor's stop_ is seen within
        // about 10 ms instead of 500.
        for (int waited = 0; !stop_ && waited < 500; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // The dripper is joined before any socket closes, so it never sends on a closed or reused
  // descriptor.
  ~SlowClients() {
    stop_ = true;
    dripper_.join();
    for (int fd : idle_) ::close(fd);
    for (int fd : dripping_) ::close(fd);
  }

 private:
  std::vector<int> idle_, dripping_;
  std::atomic<bool> stop_{false};
  std::thread dripper_;
};

void BM_LoginBesideSlowClients(benchmark::State& state) {
  // Arg 1 lifts the per-address cap to 100000, so only the worker pool limits the 128 slow
  // connections.
  const bool capLifted = state.range(0) != 0;
  fs::path dir = freshDir("kestro-bench-slow");
  {
    RunningService service(dir, capLifted ? 100000 : ServiceSettings{}.maxConnectionsPerAddress);
    SlowClients slow(service.port(), 64, 64);
    for (auto _ : state) {
      // Each iteration builds a fresh client: a new TLS connection, a full login and one inbox
      // listing.
      auto client = service.signIn();
      client->get(service.mailUrl + "?start=0&search=inbox&view=tl");
      if (client->status() != 200) state.SkipWithError("listing failed");
    }
  }
  fs::remove_all(dir);
  state.SetLabel(capLifted ? "per-address cap lifted" : "default per-address cap");
}

// Fixed iteration counts with real time, because the work runs in other threads and processes
// whose time the benchmark thread's CPU time would not show.
BENCHMARK(BM_RawLoopbackHttpsDownload)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceAttachmentDownloadCurlCommand)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTlsUpload)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceAttachmentDownload)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceSend)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginBesideSlowClients)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubjectSearch)->Arg(10000)->Arg(100000)->Iterations(201)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // curl's global init must finish before any thread uses curl. SIGPIPE is ignored so a write to a
  // socket the peer closed fails with an error instead of ending the process.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  signal(SIGPIPE, SIG_IGN);
  // The service's per-request log lines would drown the figures.
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
