/*
 * Helpers shared by the storage benchmarks: a throwaway work folder, a repeatable pseudo-random
 * source file, a logged-in NodeManager, and the fork-based measurement. In inChild the child runs
 * and times `work`, sends only the seconds back through a pipe and reports success by its exit
 * code. The parent reads the seconds, then gets peak memory and CPU time from the child's resource
 * usage via wait4.
 */
#include "bench/support/bench_setup.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "storage/gmail_account_factory.h"
#include "storage/temporary_file.h"

namespace kestro::bench {

WorkFolder::WorkFolder() {
  // The temporary file serves only to obtain a fresh unique name; it is removed and the same path
  // is then created as a directory.
  TemporaryFile marker("kestro-bench-", "");
  path_ = marker.path();
  marker.remove();
  std::filesystem::create_directory(path_);
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void writePseudoRandomFile(const std::filesystem::path& path, std::size_t mebibytes) {
  std::ofstream out(path, std::ios::binary);
  // 1 << 17 words of 8 bytes make 1048576 bytes, so each pass of the outer loop writes exactly one
  // MiB.
  std::vector<std::uint64_t> block(1 << 17);
  // A fixed nonzero seed gives the same byte stream on every run; xorshift state that reached zero
  // would stay zero.
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t written = 0; written < mebibytes; ++written) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  // A failed write leaves the stream in a failed state, so this one check after the flush catches
  // any earlier write that failed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::unique_ptr<NodeManager> loggedInManager(const ServiceEndpoints& endpoints, int splitSize,
                                             std::optional<std::filesystem::path> resumeJournal) {
  StorageSettings settings;
  settings.splitSize = splitSize;
  // The resume journal is set only when a path is given; otherwise the settings keep their
  // default.
  if (resumeJournal) settings.resumeJournal = *resumeJournal;
  auto manager = std::make_unique<NodeManager>(gmailAccountFactory(endpoints), settings);
  // These are the fixed credentials of the local service's test user.
  if (!manager->login("alice", "alice-password", std::nullopt)) throw std::runtime_error("login refused");
  return manager;
}

double secondsOf(const std::function<void()>& work) {
  // steady_clock is used because it is not moved by adjustments to the system clock.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ChildFigures inChild(const std::function<bool()>& work) {
  int channel[2];
  // The pipe is made before fork so that both processes inherit both ends.
  if (pipe(channel) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(channel[0]);
    bool ok = false;
    double seconds = 0;
    try {
      // Only `work` is timed. If it throws, seconds stays 0 and ok stays false.
      seconds = secondsOf([&] { ok = work(); });
    } catch (const std::exception& error) {
      std::cerr << "failed: " << error.what() << '\n';
    }
    // _exit skips atexit handlers and static destructors, which would otherwise run the parent's
    // teardown a second time inside the child. Exit code 2 marks a failed write of the seconds.
    if (write(channel[1], &seconds, sizeof seconds) != sizeof seconds) _exit(2);
    _exit(ok ? 0 : 1);
  }
  // The write end is closed here so that a child dying before its write makes read return
  // end-of-file; seconds then becomes 0.
  close(channel[1]);
  ChildFigures figures;
  if (read(channel[0], &figures.seconds, sizeof figures.seconds) != sizeof figures.seconds) figures.seconds = 0;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  // wait4 blocks until the child ends and fills in that child's own resource usage.
  wait4(child, &status, 0, &usage);
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // ru_maxrss is in KiB on Linux, so 204800 becomes 200.0 MiB.
  figures.peakRssMiB = usage.ru_maxrss / 1024.0;
  // This is the sum of user and system CPU time, each made of whole seconds plus microseconds.
  figures.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
  return figures;
}

}  // namespace kestro::bench
