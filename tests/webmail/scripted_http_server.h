#pragma once
// A plain-HTTP server on 127.0.0.1 (a free port) for tests: routes are set by the
// test, every request is recorded. Started by the constructor, stopped by the destructor.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestro::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "<none>" : found->second;
  }
};

class ScriptedHttpServer {
  static constexpr const char* kAsideType = "X-Scripted-Content-Type";

 public:
  ScriptedHttpServer() {
    // The HTTP library would take a multipart body apart; the tests want its bytes, so
    // its type travels aside until the request is recorded.
    server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
      auto& headers = const_cast<httplib::Request&>(request).headers;
      auto type = headers.find("Content-Type");
      if (type != headers.end() && type->second.rfind("multipart/", 0) == 0) {
        std::string value = type->second;
        headers.erase(type);
        headers.emplace(kAsideType, value);
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // After routing the body has been read; the answer has not gone out yet.
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      httplib::Headers headers = request.headers;
      auto aside = headers.find(kAsideType);
      if (aside != headers.end()) {
        headers.emplace("Content-Type", aside->second);
        headers.erase(aside);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({request.method, request.target, request.path, headers, request.body});
    });
  }
  ~ScriptedHttpServer() { stop(); }

  httplib::Server& routes() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestro::testing
