#pragma once
// A real tinyproxy on 127.0.0.1, started for one test and stopped with it. It accepts
// CONNECT only to the ports named at start.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestro::testing {

class TinyproxyProcess {
 public:
  explicit TinyproxyProcess(const std::vector<int>& connectPorts) {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestro-tinyproxy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
    std::filesystem::create_directories(dir_);
    port_ = freePort();
    std::ofstream config(dir_ / "tinyproxy.conf");
    config << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
           << "LogLevel Warning\nLogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";
    for (int p : connectPorts) config << "ConnectPort " << p << "\n";
    config.close();
    std::string configPath = (dir_ / "tinyproxy.conf").string();
    // The strings in `args` must outlive the spawn call, since `argv` points into them.
    std::vector<std::string> args = {"tinyproxy", "-d", "-c", configPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null so the proxy's output stays out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start tinyproxy");
    for (int attempt = 0; attempt < 200 && !listening(); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!listening()) throw std::runtime_error("tinyproxy does not listen");
  }

  ~TinyproxyProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  bool listening() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestro::testing
