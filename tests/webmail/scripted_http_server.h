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
 public:
  ScriptedHttpServer() {
    // After routing the body has been read; the answer has not gone out yet.
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({request.method, request.target, request.path, request.headers, request.body});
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
