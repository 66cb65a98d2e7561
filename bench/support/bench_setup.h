#pragma once
// Set-up the storage benchmarks share: a work folder of their own, a source file of
// pseudo-random bytes (the same bytes on every run, so figures compare), a NodeManager
// logged in to a local service, and measurements in a child process whose peak
// resident memory and CPU time are its own. Benchmarks only: failures abort or throw.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/service_endpoints.h"
#include "storage/node_manager.h"

namespace kestro::bench {

// A new folder under the temporary folder, removed with its contents by the destructor.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `mebibytes` MiB of xorshift bytes to `path`; incompressible, as a user's media
// or archives are.
void writePseudoRandomFile(const std::filesystem::path& path, std::size_t mebibytes);

// A manager over `endpoints` (the web service or an IMAP address), logged in as the
// local services' test user, with parts of `splitSize` MiB and the given resume
// journal. Throws std::runtime_error when the login is refused.
std::unique_ptr<NodeManager> loggedInManager(const ServiceEndpoints& endpoints, int splitSize,
                                             std::optional<std::filesystem::path> resumeJournal = std::nullopt);

// Wall-clock seconds `work` takes.
double secondsOf(const std::function<void()>& work);

struct ChildFigures {
  double seconds = 0;  // wall clock, of `work` alone
  double peakRssMiB = 0;
  double cpuSeconds = 0;  // user + system time of the child
  bool ok = false;        // `work` gave true without throwing
};

// Runs `work` in a child process of its own and waits for it.
ChildFigures inChild(const std::function<bool()>& work);

}  // namespace kestro::bench
