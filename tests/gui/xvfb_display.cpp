/*
 * Starts a private Xvfb as a child process, reads the display number that the server writes into a
 * pipe, and points DISPLAY at it. The destructor sends SIGTERM and reaps the child.
 */
#include "tests/gui/xvfb_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kestro::testing {

XvfbDisplay::XvfbDisplay() {
  // The write end goes to Xvfb through -displayfd; the server writes its display number there,
  // ended by a newline.
  int announce[2];
  if (pipe(announce) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork for Xvfb");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no Xvfb outlives a crashed test
    // The child keeps only the write end.
    close(announce[0]);
    const std::string fd = std::to_string(announce[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // This is reached only when execlp fails. _exit leaves the parent's atexit handlers and
    // buffered streams alone.
    _exit(127);
  }
  // With the write end closed here, read returns 0 once the child exits without writing, instead
  // of waiting out the deadline.
  close(announce[1]);
  std::string number;
  pollfd wait{announce[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads one byte at a time until the newline. Each poll waits only for what is left of the 30 s,
  // so "99\n" becomes the name ":99".
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(announce[0], &c, 1) != 1) break;
    number += c;
  }
  close(announce[0]);
  if (number.empty() || number.back() != '\n') {
    // The child is killed and reaped, so no zombie stays behind when the constructor throws.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not announce its display (is the xvfb package installed?)");
  }
  number.pop_back();
  name_ = ":" + number;
  // The last argument of 1 replaces any DISPLAY that was already set.
  setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  // SIGTERM, then a blocking waitpid, so the server is gone before the object is.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace kestro::testing
