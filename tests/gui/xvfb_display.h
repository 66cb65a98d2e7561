#pragma once
// XvfbDisplay: a private X server (Xvfb) for the GUI tests, on a display number the
// server picks itself (-displayfd), so tests never need a real display and never clash
// with another run. DISPLAY points at it while the object lives; the destructor stops
// the server. Throws std::runtime_error when Xvfb cannot be started.

#include <sys/types.h>

#include <string>

namespace kestro::testing {

class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kestro::testing
