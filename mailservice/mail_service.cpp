#include "mailservice/mail_service.h"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "mailservice/connection_guard.h"
#include "mailservice/data_folder.h"
#include "mailservice/fault_injector.h"
#include "mailservice/log_text.h"
#include "mailservice/login_routes.h"
#include "mailservice/mail_routes.h"
#include "mailservice/mail_store.h"
#include "mailservice/maker_pages.h"
#include "mailservice/request_checks.h"
#include "mailservice/send_request.h"
#include "mailservice/service_context.h"
#include "mailservice/tls_material.h"
#include "mailservice/webmail_view.h"

namespace kestro::mailservice {

namespace {

constexpr std::size_t PAGES_MAX_BODY = 64 * 1024;

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string loggedParams(const httplib::Request& request) {
  std::string out;
  // Only these say what was asked; tokens, queries and form fields stay out of the log.
  for (const char* name : {"view", "search", "start", "act", "th"}) {
    if (!request.has_param(name)) continue;
    out += " ";
    out += name;
    out += "=";
    out += loggable(request.get_param_value(name), 40);
  }
  return out;
}

// Head checks every request passes before its body is read. False when the request is
// answered already (and its connection closes after the answer).
bool acceptableHead(const httplib::Request& request, httplib::Response& response, std::size_t maxBody) {
  try {
    auto length = declaredBodyLength(request);
    if (length && *length > maxBody) throw BadRequest(413, "body too large");
  } catch (const BadRequest& refused) {
    spdlog::warn("{} {}: refused with {}: {}", loggable(request.method), loggable(request.path), refused.status(),
                 refused.what());
    answerErrorAndClose(request, response, refused.status(), refused.what());
    return false;
  }
  // Ranges are the handlers' business: the HTTP library would build a reply of many
  // ranges whole in memory.
  const_cast<httplib::Request&>(request).ranges.clear();
  return true;
}

void configureServer(httplib::Server& server, std::size_t maxBody, ConnectionGuard* guard, int& listeningSocket,
                     std::size_t maxWorkers, int keepAliveSeconds) {
  server.new_task_queue = [guard, maxWorkers] {
    std::function<void()> saturated;
    if (guard) saturated = [guard] { guard->relieve(); };
    return new WorkerPool(std::min<std::size_t>(8, maxWorkers), maxWorkers, std::move(saturated));
  };
  server.set_socket_options([&listeningSocket](socket_t socket) {
    httplib::default_socket_options(socket);
    listeningSocket = socket;
  });
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(maxBody);
  // One read or write waiting this long ends the connection; how long a request head may
  // take in all is the connection guard's business where there is one (the maker's pages
  // have none, and short reads instead).
  server.set_read_timeout(guard ? 30 : 5, 0);
  server.set_write_timeout(60, 0);
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(keepAliveSeconds);
  server.set_logger([guard](const httplib::Request& request, const httplib::Response& response) {
    spdlog::info("{} {}{} -> {} ({} bytes in, {} out)", loggable(request.method, 16), loggable(request.path),
                 loggedParams(request), response.status, request.body.size(),
                 response.body.empty() ? response.content_length_ : response.body.size());
    if (guard) guard->answered(request);
  });
  server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    spdlog::error("{} {}: failed: {}", loggable(request.method, 16), loggable(request.path), loggable(what));
    answerError(response, 500, "Internal error");
  });
}

// The connection counts as JSON, for tests and benchmarks on this machine; other
// addresses are told there is no such page.
void installConnectionStatus(httplib::Server& server, const ConnectionGuard& guard) {
  server.Get(CONNECTION_STATUS_PATH, [&guard](const httplib::Request& request, httplib::Response& response) {
    if (request.remote_addr != "127.0.0.1" && request.remote_addr != "::1") {
      answerError(response, 404, "Not found");
      return;
    }
    const ConnectionCounts counts = guard.counts();
    response.set_content("{\"opened\":" + std::to_string(counts.opened) + ",\"open\":" + std::to_string(counts.open) +
                             ",\"resumed\":" + std::to_string(counts.resumed) + "}",
                         "application/json");
  });
}

}  // namespace

// A client speaking through a proxy tunnel names the whole address in its request line
// ("POST https://host:port/path"); HTTP/1.1 servers must accept that absolute form, and the
// routes match on the path alone.
void reduceAbsoluteFormTarget(httplib::Request& request) {
  std::string& path = request.path;
  std::size_t schemeEnd = path.find("://");
  if (schemeEnd == std::string::npos || path.compare(0, 4, "http") != 0) return;
  std::size_t pathStart = path.find('/', schemeEnd + 3);
  path = pathStart == std::string::npos ? "/" : path.substr(pathStart);
}

std::filesystem::path defaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "kestro-mailservice";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "kestro-mailservice";
  throw std::runtime_error("no data folder: give --data, or set HOME");
}

struct MailService::Impl {
  ServiceSettings settings;
  std::unique_ptr<ConnectionGuard> guard;  // outlives the servers' connections
  TlsFiles tls;
  std::unique_ptr<MailStore> store;
  std::unique_ptr<FaultInjector> faults;
  std::unique_ptr<ServiceContext> context;
  std::unique_ptr<httplib::SSLServer> https;
  httplib::Server pages;
  int httpsPort = 0;
  int pagesPort = 0;
  int httpsSocket = -1;  // listening sockets, as the HTTP library made them
  int pagesSocket = -1;
  std::thread pagesThread;
};

MailService::MailService(ServiceSettings settings) : impl_(std::make_unique<Impl>()) {
  auto& self = *impl_;
  self.settings = std::move(settings);
  if (self.settings.dataDir.empty()) self.settings.dataDir = defaultDataDir();
  prepareDataFolder(self.settings.dataDir);

  if (self.settings.certFile.empty() != self.settings.keyFile.empty())
    throw std::runtime_error("--cert and --key go together");
  if (self.settings.certFile.empty()) {
    std::vector<std::string> names;
    if (self.settings.publicHost != "localhost") names.push_back(self.settings.publicHost);
    self.tls = ensureLocalTlsMaterial(self.settings.dataDir, names);
  } else {
    self.tls = TlsFiles{self.settings.certFile, self.settings.keyFile, {}};
  }

  self.store = std::make_unique<MailStore>(self.settings.dataDir / DATABASE_FILE_NAME, self.settings.passwordIterations);
  for (const auto& [user, password] : self.settings.accounts) {
    self.store->upsertAccount(user, password, self.settings.passwordIterations);
    spdlog::info("account {} ready", loggable(user));
  }
  self.faults = std::make_unique<FaultInjector>(self.settings.failRate, self.settings.lostReplyRate,
                                                self.settings.faultSeed, self.settings.failSendsAfter);
  self.context = std::make_unique<ServiceContext>(self.settings, *self.store, *self.faults, 0);

  self.guard = std::make_unique<ConnectionGuard>(
      ConnectionLimits{std::chrono::milliseconds(self.settings.requestHeadTimeoutMs),
                       std::chrono::seconds(self.settings.keepAliveSeconds), self.settings.maxConnectionsPerAddress});
  const auto certFile = self.tls.certFile.string();
  const auto keyFile = self.tls.keyFile.string();
  self.https = std::make_unique<httplib::SSLServer>([certFile, keyFile, guard = self.guard.get()](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                                  SSL_OP_NO_RENEGOTIATION);
    guard->watch(ctx);
    return SSL_CTX_use_certificate_chain_file(&ctx, certFile.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!self.https->is_valid()) throw std::runtime_error("cannot use the TLS certificate " + certFile);

  configureServer(*self.https, self.settings.maxBodyBytes, self.guard.get(), self.httpsSocket,
                  self.settings.maxWorkers, static_cast<int>(self.settings.keepAliveSeconds));
  configureServer(self.pages, PAGES_MAX_BODY, nullptr, self.pagesSocket, ConnectionGuard::MAX_WORKERS, 5);
  self.pages.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    return acceptableHead(request, response, PAGES_MAX_BODY) ? httplib::Server::HandlerResponse::Unhandled
                                                              : httplib::Server::HandlerResponse::Handled;
  });

  // A client that waits for "100 Continue" before sending a body learns here, from the
  // head alone, whether the body is wanted.
  self.https->set_expect_100_continue_handler([&self](const httplib::Request& request, httplib::Response& response) {
    reduceAbsoluteFormTarget(const_cast<httplib::Request&>(request));
    if (!acceptableHead(request, response, self.settings.maxBodyBytes)) return response.status;
    if (request.method == "POST" && isMailPath(request.path)) {
      try {
        checkSendHead(request, *self.context);
      } catch (const BadRequest& refused) {
        spdlog::warn("{} {}: refused with {}: {}", request.method, loggable(request.path), refused.status(),
                     refused.what());
        answerErrorAndClose(request, response, refused.status(), refused.what());
        return refused.status();
      }
    }
    return 100;
  });

  // The HTTP library would read a multipart body into its own form map; the send needs the
  // raw bytes (strict parsing, attachments byte for byte), so its type travels aside.
  self.https->set_pre_routing_handler([&self](const httplib::Request& request, httplib::Response& response) {
    self.guard->headReceived(request);
    reduceAbsoluteFormTarget(const_cast<httplib::Request&>(request));
    if (!acceptableHead(request, response, self.settings.maxBodyBytes)) return httplib::Server::HandlerResponse::Handled;
    auto& headers = const_cast<httplib::Request&>(request).headers;
    headers.erase(FORM_CONTENT_TYPE_HEADER);
    auto type = headers.find("Content-Type");
    if (type != headers.end() && type->second.size() >= 10 &&
        strncasecmp(type->second.c_str(), "multipart/", 10) == 0) {
      std::string value = type->second;
      headers.erase(type);
      headers.emplace(FORM_CONTENT_TYPE_HEADER, value);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  installConnectionStatus(*self.https, *self.guard);
  installLoginRoutes(*self.https, *self.context);
  installMailRoutes(*self.https, *self.context);
  installWebmailView(*self.https, *self.context);
  installMakerPages(self.pages, self.settings.latestVersion);
}

MailService::~MailService() {
  stop();
  if (impl_->pagesThread.joinable()) impl_->pagesThread.join();
}

void MailService::bind() {
  auto& self = *impl_;
  auto bindOne = [&](httplib::Server& server, int wanted, const char* what, const int& listeningSocket) {
    int port = wanted;
    if (wanted == 0) {
      port = server.bind_to_any_port(self.settings.bindAddress);
    } else if (!server.bind_to_port(self.settings.bindAddress, wanted)) {
      port = -1;
    }
    if (port <= 0)
      throw std::runtime_error(std::string("cannot listen on ") + self.settings.bindAddress + " port " +
                               std::to_string(wanted) + " (" + what + ")");
    // The HTTP library queues only five connections that wait to be accepted; beyond them
    // the system drops new ones, which then wait a second or more to try again.
    if (listeningSocket >= 0) ::listen(listeningSocket, SOMAXCONN);
    return port;
  };
  self.httpsPort = bindOne(*self.https, self.settings.port, "HTTPS", self.httpsSocket);
  self.context->httpsPort = self.httpsPort;
  self.pagesPort = bindOne(self.pages, self.settings.pagesPort, "maker pages", self.pagesSocket);
}

std::string MailService::startupLine() const {
  const auto& self = *impl_;
  std::string origin = "https://" + self.settings.publicHost + ":" + std::to_string(self.httpsPort);
  std::string pages = "http://" + self.settings.publicHost + ":" + std::to_string(self.pagesPort) + MAKER_PAGES_PATH;
  return "{\"login_url\":" + jsonString(origin + LOGIN_PATH) + ",\"mail_url\":" + jsonString(origin + MAIL_PATH) +
         ",\"mail_domain\":" + jsonString(self.settings.domain) + ",\"pages_url\":" + jsonString(pages) +
         ",\"ca_file\":" + jsonString(self.tls.caFile.empty() ? "" : std::filesystem::absolute(self.tls.caFile).string()) +
         "}";
}

void MailService::run() {
  auto& self = *impl_;
  self.pagesThread = std::thread([&self] { self.pages.listen_after_bind(); });
  spdlog::info("serving mail on {} port {}, maker pages on port {}", self.settings.bindAddress, self.httpsPort,
               self.pagesPort);
  self.https->listen_after_bind();
  self.pages.stop();
  if (self.pagesThread.joinable()) self.pagesThread.join();
}

void MailService::stop() {
  if (impl_->https) impl_->https->stop();
  // After the stop no connection starts a new request; the idle ones end now instead of
  // after their keep-alive time.
  if (impl_->guard) impl_->guard->closeIdle();
  impl_->pages.stop();
}

}  // namespace kestro::mailservice
