#include "webmail/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "webmail/mailbox.h"
#include "webmail/proxy_tunnel.h"

namespace kestro {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Streams a RequestBody into libcurl: memory segments straight, files chunk by chunk.
class BodyReader {
 public:
  explicit BodyReader(const RequestBody* body) : body_(body) {}

  std::size_t read(char* buffer, std::size_t room) {
    std::size_t filled = 0;
    while (filled < room && segment_ < body_->segments().size()) {
      const auto& segment = body_->segments()[segment_];
      if (segment.file.empty()) {
        const std::string_view bytes = segment.memory();
        std::size_t take = std::min<std::size_t>(room - filled, bytes.size() - offset_);
        std::memcpy(buffer + filled, bytes.data() + offset_, take);
        filled += take;
        offset_ += take;
        if (offset_ == bytes.size()) next();
        continue;
      }
      if (!file_.is_open()) {
        file_.open(segment.file, std::ios::binary);
        if (!file_) return fail("cannot read the file to attach: " + segment.file.string());
      }
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room - filled, segment.fileSize - offset_));
      file_.read(buffer + filled, static_cast<std::streamsize>(want));
      std::size_t got = static_cast<std::size_t>(file_.gcount());
      if (got != want) return fail("the file to attach changed while it was sent: " + segment.file.string());
      filled += got;
      offset_ += got;
      if (offset_ == segment.fileSize) next();
    }
    taken_ += filled;
    return filled;
  }

  // True once libcurl has taken any byte of the body.
  bool started() const { return taken_ > 0; }

  bool rewind() {
    taken_ = 0;
    segment_ = 0;
    offset_ = 0;
    file_.close();
    file_.clear();
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  void next() {
    ++segment_;
    offset_ = 0;
    if (file_.is_open()) file_.close();
    file_.clear();
  }
  std::size_t fail(std::string message) {
    error_ = std::move(message);
    return CURL_READFUNC_ABORT;
  }

  const RequestBody* body_;
  std::size_t segment_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t taken_ = 0;
  std::ifstream file_;
  std::string error_;
};

struct Exchange {
  HttpResponse response;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  CURL* easy = nullptr;
  BodyReader* reader = nullptr;
  ProxyHTTPConnection* tunnel = nullptr;
  std::chrono::milliseconds tunnelTimeout{0};
  bool tunnelOpened = false;
  std::string tunnelError;
  int attempts = 0;          // times libcurl was about to send the request
  std::string refusedRetry;  // why a second attempt was not allowed
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (size * count > exchange->maxBody - exchange->response.body.size()) {
    exchange->tooLarge = true;
    return 0;  // ends the transfer
  }
  exchange->response.body.append(data, size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  HttpResponse& response = exchange->response;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (an interim 1xx answer came first): start afresh.
    response.headers = HeaderList();
    std::size_t codeEnd = line.find(' ');
    std::size_t reasonStart = codeEnd == std::string_view::npos ? line.size() : line.find(' ', codeEnd + 1);
    response.reason = reasonStart == std::string_view::npos ? "" : trimmed(line.substr(reasonStart));
    return line.size();
  }
  if (trimmed(line).empty()) return line.size();
  if ((line[0] == ' ' || line[0] == '\t') && !response.headers.entries().empty()) {
    // An obsolete folded continuation of the header before.
    response.headers.extendLast(" " + trimmed(line));
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  std::string value = trimmed(line.substr(colon + 1));
  if (name.size() == 14 && strncasecmp(name.c_str(), "content-length", 14) == 0) {
    // Read from the header itself: libcurl fills its own figure only after this callback.
    // Reserving up front matters: growing a body of megabytes step by step faults in
    // fresh memory over and over.
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size() && length > 0) {
      if (length > exchange->maxBody) {
        exchange->tooLarge = true;
        return 0;  // ends the transfer before anything is set aside
      }
      response.body.reserve(static_cast<std::size_t>(length));
    }
  }
  response.headers.add(std::move(name), std::move(value));
  return line.size();
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  return static_cast<BodyReader*>(user)->read(buffer, size * count);
}

// libcurl rewinds a body only to send it again: after a kept-alive connection died
// before any answer came. Once a byte of the body has left, the service may have taken
// the whole request and acted on it (a send stored), so the body is not sent again.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<BodyReader*>(user);
  if (offset != 0 || origin != SEEK_SET || reader->started()) return CURL_SEEKFUNC_CANTSEEK;
  return reader->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

constexpr const char* MAY_HAVE_ARRIVED =
    "the connection closed before the answer came; the request may have reached the service and is not sent again";

// Called each time libcurl is about to send the request on a connection. A second call
// in one exchange is libcurl's retry after a kept-alive connection closed without an
// answer: allowed once, and for a request with a body only while none of it has left
// (without the body the service cannot have acted on it).
int beforeRequest(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  ++exchange->attempts;
  if (exchange->attempts == 1) return CURL_PREREQFUNC_OK;
  if (exchange->attempts > 2) {
    exchange->refusedRetry = "the connection closed again before any answer came";
    return CURL_PREREQFUNC_ABORT;
  }
  if (exchange->reader && exchange->reader->started()) {
    exchange->refusedRetry = MAY_HAVE_ARRIVED;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

curl_socket_t openTunnel(void* user, curlsocktype purpose, curl_sockaddr* /*address*/) {
  auto* exchange = static_cast<Exchange*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || exchange->tunnelOpened) {
    exchange->tunnelError = "Proxy connection failed: one tunnel per request";
    return CURL_SOCKET_BAD;
  }
  try {
    UniqueSocket socket = exchange->tunnel->connect(exchange->tunnelTimeout);
    exchange->tunnelOpened = true;
    return socket.release();
  } catch (const std::exception& error) {
    exchange->tunnelError = error.what();
    return CURL_SOCKET_BAD;
  }
}

int tunnelAlreadyConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// The store of trusted authorities of one transport: the system's roots and the extra
// ones of the CA file. Built once: parsing the system bundle for every connection costs
// more than the transfer of a data part.
struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

std::unique_ptr<X509_STORE, X509StoreDeleter> buildTrustStore(const std::string& pem, const std::string& source) {
  std::unique_ptr<X509_STORE, X509StoreDeleter> store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1)
    throw GmailError("cannot load the system's trusted authorities");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw GmailError("cannot read the certificate authority file " + source);
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store.get(), certificate);  // a certificate already there is fine
    X509_free(certificate);
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();
  if (added == 0) throw GmailError("the certificate authority file " + source + " holds no certificate");
  return store;
}

CURLcode useTrustStore(CURL*, void* sslContext, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string schemeOf(const std::string& url) {
  std::size_t colon = url.find("://");
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Libcurl's detail can quote the address; keep the query string out of error texts.
std::string withoutQuery(std::string text, const std::string& url) {
  std::size_t query = url.find('?');
  if (query == std::string::npos) return text;
  std::string full = url;
  for (std::size_t at; (at = text.find(full)) != std::string::npos;) text.replace(at, full.size(), addressForDisplay(url));
  std::string tail = url.substr(query);
  for (std::size_t at; (at = text.find(tail)) != std::string::npos;) text.erase(at, tail.size());
  return text;
}

}  // namespace

struct HttpTransport::Impl {
  TransportSettings settings;
  std::unique_ptr<X509_STORE, X509StoreDeleter> trustStore;
  std::optional<ConnectHTTPHandler> httpHandler;
  std::optional<ConnectHTTPSHandler> httpsHandler;
  std::size_t exchanges = 0;
  std::size_t connections = 0;
  // One handle for all exchanges of the account: it keeps the connections that are
  // alive between exchanges (direct path), libcurl's parsed store of trusted
  // authorities and its TLS sessions, which new connections to the same host resume.
  std::unique_ptr<CURL, CurlEasyDeleter> easy;

  X509_STORE* authorities() {
    if (!trustStore) {
      std::ifstream in(settings.caFile, std::ios::binary);
      if (!in) throw GmailError("cannot read the certificate authority file " + settings.caFile);
      std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      trustStore = buildTrustStore(pem, settings.caFile);
    }
    return trustStore.get();
  }
};

HttpTransport::HttpTransport(TransportSettings settings) : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->settings = std::move(settings);
  if (impl_->settings.proxy) {
    impl_->httpHandler.emplace(*impl_->settings.proxy);
    impl_->httpsHandler.emplace(*impl_->settings.proxy);
  }
}

HttpTransport::~HttpTransport() = default;

const TransportSettings& HttpTransport::settings() const { return impl_->settings; }

std::size_t HttpTransport::exchanges() const { return impl_->exchanges; }

std::size_t HttpTransport::connectionsOpened() const { return impl_->connections; }

HttpResponse HttpTransport::perform(const HttpRequest& request) {
  const std::string& url = request.url;
  std::string shown = addressForDisplay(url);
  std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") throw GmailError("unsupported address: " + shown);

  if (!impl_->easy) impl_->easy.reset(curl_easy_init());
  if (!impl_->easy) throw GmailError("cannot start an HTTP exchange (" + shown + ")");
  CURL* handle = impl_->easy.get();
  curl_easy_reset(handle);
  // The options set below point into this call's frame: clear them on every way out.
  struct ResetOnExit {
    CURL* handle;
    ~ResetOnExit() { curl_easy_reset(handle); }
  } resetOnExit{handle};
  Exchange exchange;
  exchange.maxBody = impl_->settings.maxBodyBytes;
  exchange.easy = handle;
  exchange.response.url = url;
  char errorDetail[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorDetail);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  const bool viaProxy = impl_->settings.proxy.has_value();
  if (viaProxy) {
    // Through the proxy a connection (a tunnel) serves one request.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(impl_->settings.idleReuse.count()));
  }
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, beforeRequest);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->settings.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(impl_->settings.stallTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  if (!impl_->settings.caFile.empty()) {
    // The transport's own store replaces the one libcurl would load for each connection;
    // verification of chain and host name stays on.
    X509_STORE* store = impl_->authorities();
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store);
  }

  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  auto addHeaderLine = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw GmailError("cannot build the request headers (" + shown + ")");
    headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers.entries()) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
      throw GmailError("request header \"" + (hasLineBreak(name) ? std::string("?") : name) +
                       "\" is not a single line (" + shown + ")");
    // "Name;" is libcurl's way to send a header with an empty value.
    addHeaderLine(value.empty() ? name + ";" : name + ": " + value);
  }
  if (viaProxy && !request.headers.has("Connection")) addHeaderLine("Connection: close");
  if (!request.headers.has("Accept")) addHeaderLine("Accept:");
  addHeaderLine("Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  std::optional<BodyReader> reader;
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    static const RequestBody kEmpty;
    const RequestBody* body = request.body ? request.body.get() : &kEmpty;
    reader.emplace(body);
    exchange.reader = &*reader;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &*reader);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &*reader);
  } else if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    throw GmailError("unsupported request method " + request.method);
  }

  std::unique_ptr<ProxyHTTPConnection> tunnel;
  std::unique_ptr<curl_slist, CurlListDeleter> resolve;
  if (impl_->settings.proxy) {
    tunnel = scheme == "https" ? impl_->httpsHandler->open(request.method, url)
                               : impl_->httpHandler->open(request.method, url);
    exchange.tunnel = tunnel.get();
    exchange.tunnelTimeout = impl_->settings.connectTimeout;
    // Through a proxy the request line names the whole address.
    curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, url.c_str());
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openTunnel);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, tunnelAlreadyConnected);
    if (!isIpLiteral(tunnel->targetHost())) {
      // The proxy resolves the real host; a placeholder address keeps libcurl from
      // asking the local resolver (it never connects to it: the tunnel is the socket).
      std::string entry = tunnel->targetHost() + ":" + std::to_string(tunnel->targetPort()) + ":127.0.0.1";
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
      curl_easy_setopt(handle, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    }
  }

  ++impl_->exchanges;
  CURLcode result = curl_easy_perform(handle);
  long opened = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
    impl_->connections += static_cast<std::size_t>(opened);
  if (result != CURLE_OK) {
    std::string description;
    if (!exchange.refusedRetry.empty())
      description = exchange.refusedRetry;
    else if (result == CURLE_SEND_FAIL_REWIND)
      description = MAY_HAVE_ARRIVED;
    else if (exchange.tooLarge)
      description = "the answer is larger than " + std::to_string(exchange.maxBody) + " bytes";
    else if (!exchange.tunnelError.empty())
      description = exchange.tunnelError;
    else if (reader && !reader->error().empty())
      description = reader->error();
    else
      description = std::string(curl_easy_strerror(result)) + (errorDetail[0] ? std::string(": ") + errorDetail : "");
    throw GmailError(withoutQuery(description, url) + " (" + shown + ")");
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace kestro
