// Upload and download MB/s of a 256 MiB file through a Dovecot IMAP server on loopback,
// next to envelope-only encode and decode MB/s of the same run, with the peak resident
// memory of each. Each measurement runs in a child process of its own, so its peak
// resident memory is its own (wait4). The CPU time of the client and of Dovecot during
// each measurement are printed too: on a machine of two cores both share them, which
// bounds how close a transfer can come to the envelope alone.
// Usage: bench_imap [--size-mib N] [--split-size N]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_setup.h"
#include "ostrel/envelope.h"
#include "storage/dir_node.h"
#include "storage/node_manager.h"
#include "tests/support/dovecot_server.h"

namespace {

using namespace kestro;

struct Figures {
  double seconds = 0;
  double peakRssMiB = 0;
  double cpuSeconds = 0;
  double dovecotCpuSeconds = 0;
  bool ok = false;
};

std::size_t fileMiB = 256;
int splitSize = DEFAULT_SPLIT_SIZE;
std::filesystem::path workFolder;
std::unique_ptr<testing::DovecotServer> dovecot;
std::vector<std::pair<std::string, Figures>> results;

struct ProcessTimes {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double ownSeconds = 0;     // utime + stime
  double reapedSeconds = 0;  // cutime + cstime: children it has waited for
};

std::vector<ProcessTimes> allProcesses() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<ProcessTimes> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessTimes process;
    process.pid = std::atoi(stat.c_str());
    process.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() < 15) continue;  // field[0] is the state, field[1] the parent
    process.parent = std::atoi(field[1].c_str());
    process.ownSeconds = (std::stod(field[11]) + std::stod(field[12])) / tick;
    process.reapedSeconds = (std::stod(field[13]) + std::stod(field[14])) / tick;
    processes.push_back(std::move(process));
  }
  return processes;
}

// CPU seconds used so far by the Dovecot this benchmark started: its master process,
// the processes the master has reaped and the ones still running. `imapRunning` tells
// whether a mail process still serves a connection.
double dovecotCpuSeconds(bool* imapRunning = nullptr) {
  const std::vector<ProcessTimes> processes = allProcesses();
  pid_t master = -1;
  double total = 0;
  for (const ProcessTimes& p : processes) {
    if (p.parent == getpid() && p.name == "dovecot") {
      master = p.pid;
      total += p.ownSeconds + p.reapedSeconds;
    }
  }
  if (imapRunning) *imapRunning = false;
  for (const ProcessTimes& p : processes) {
    if (p.parent != master) continue;
    total += p.ownSeconds + p.reapedSeconds;
    if (imapRunning && (p.name == "imap" || p.name == "imap-login")) *imapRunning = true;
  }
  return total;
}

Figures inChild(const std::function<bool()>& work) {
  const double dovecotBefore = dovecotCpuSeconds();
  const bench::ChildFigures child = bench::inChild(work);
  Figures figures{child.seconds, child.peakRssMiB, child.cpuSeconds, 0, child.ok};
  // The mail process of the closed connection is reaped by the master a moment later;
  // its CPU time counts once it has been.
  bool imapRunning = true;
  double dovecotAfter = 0;
  for (int wait = 0; wait < 250 && imapRunning; ++wait) {
    dovecotAfter = dovecotCpuSeconds(&imapRunning);
    if (imapRunning) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  figures.dovecotCpuSeconds = dovecotAfter - dovecotBefore;
  return figures;
}

std::unique_ptr<NodeManager> loggedInManager() { return bench::loggedInManager(dovecot->endpoints(), splitSize); }

void measure(benchmark::State& state, const std::string& name, const std::function<bool()>& work) {
  for (auto _ : state) {
    const Figures figures = inChild(work);
    if (!figures.ok) state.SkipWithError((name + " failed").c_str());
    state.SetIterationTime(figures.seconds);
    state.counters["MB/s"] = figures.seconds > 0 ? static_cast<double>(fileMiB) * 1048576 / 1e6 / figures.seconds : 0;
    state.counters["peak_RSS_MiB"] = figures.peakRssMiB;
    state.counters["client_CPU_s"] = figures.cpuSeconds;
    state.counters["Dovecot_CPU_s"] = figures.dovecotCpuSeconds;
    results.emplace_back(name, figures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mib") == 0) fileMiB = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--split-size") == 0) splitSize = std::stoi(argv[i + 1]);
  }
  try {
    dovecot = std::make_unique<testing::DovecotServer>();
  } catch (const testing::DovecotUnavailable& unavailable) {
    std::fprintf(stderr, "bench_imap: Dovecot cannot run here: %s\n", unavailable.what());
    return 1;
  }
  auto work = std::make_unique<bench::WorkFolder>();
  workFolder = work->path();
  bench::writePseudoRandomFile(workFolder / "source.bin", fileMiB);

  const auto source = workFolder / "source.bin";
  const auto encoded = workFolder / "encoded.zip";
  benchmark::RegisterBenchmark("envelope_encode", [&](benchmark::State& s) {
    measure(s, "envelope encode", [&] { return EncodeAttachement(source, encoded); });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("envelope_decode", [&](benchmark::State& s) {
    std::filesystem::remove(workFolder / "decoded.bin");
    measure(s, "envelope decode", [&] { return DecodeAttachement(encoded, workFolder / "decoded.bin"); });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_upload", [&](benchmark::State& s) {
    measure(s, "upload", [&] { return loggedInManager()->getRootNode()->uploadSubFile(source, "big.bin") != nullptr; });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_download", [&](benchmark::State& s) {
    std::filesystem::remove(workFolder / "downloaded.bin");
    measure(s, "download", [&] {
      auto manager = loggedInManager();
      auto entry = manager->getRootNode()->findChildNodeByPath("big.bin");
      return entry && entry->download(workFolder / "downloaded.bin", false);
    });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const bool same =
      std::system(("cmp -s '" + source.string() + "' '" + (workFolder / "downloaded.bin").string() + "'").c_str()) == 0;
  dovecot.reset();
  work.reset();

  std::map<std::string, Figures> byName(results.begin(), results.end());
  auto rate = [&](const std::string& name) {
    const Figures& f = byName[name];
    return f.seconds > 0 ? static_cast<double>(fileMiB) * 1048576 / 1e6 / f.seconds : 0.0;
  };
  const double limit = 64 + 2.0 * splitSize;
  std::printf("IMAP (Dovecot on loopback): file %zu MiB, part size %d MiB, downloaded file identical: %s\n", fileMiB,
              splitSize, same ? "yes" : "NO");
  std::printf("upload   %7.1f MB/s = %5.1f %% of envelope encode %7.1f MB/s; peak RSS %6.1f MiB (limit %.0f)\n",
              rate("upload"), 100 * rate("upload") / rate("envelope encode"), rate("envelope encode"),
              byName["upload"].peakRssMiB, limit);
  std::printf("download %7.1f MB/s = %5.1f %% of envelope decode %7.1f MB/s; peak RSS %6.1f MiB (limit %.0f)\n",
              rate("download"), 100 * rate("download") / rate("envelope decode"), rate("envelope decode"),
              byName["download"].peakRssMiB, limit);
  for (const char* name : {"envelope encode", "upload", "envelope decode", "download"}) {
    const Figures& f = byName[name];
    std::printf("%-16s %6.2f s wall, CPU %6.2f s Kestro + %6.2f s Dovecot\n", name, f.seconds, f.cpuSeconds,
                f.dovecotCpuSeconds);
  }
  return same ? 0 : 1;
}
