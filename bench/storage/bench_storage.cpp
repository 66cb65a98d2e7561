// Upload and download MB/s of a 256 MiB file through kestro-mailservice on loopback,
// next to envelope-only encode and decode MB/s, with the peak resident memory of each.
// Each measurement runs in a child process of its own, so its peak resident memory is
// its own (wait4). Usage: bench_storage [--size-mib N] [--split-size N]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_setup.h"
#include "ostrel/envelope.h"
#include "storage/dir_node.h"
#include "tests/support/local_service.h"

namespace {

using namespace kestro;
using bench::ChildFigures;

// Overridden by --size-mib. It is both the size of the generated source file and the byte count
// behind every MB/s figure.
std::size_t fileMiB = 256;
// Overridden by --split-size. It is passed to each manager as the part size and also enters the
// printed memory limit.
int splitSize = DEFAULT_SPLIT_SIZE;
// Global so that the lambdas run in forked children can reach it. It is started before any
// benchmark and stopped only after the file comparison.
std::unique_ptr<testing::LocalService> service;
// Each measurement is recorded by name, including failed ones, for the summary printed after the
// benchmarks.
std::vector<std::pair<std::string, ChildFigures>> results;

// Each call builds a new manager and logs in. Because it is called inside the measured work, login
// time is part of the upload and download times.
std::unique_ptr<NodeManager> loggedInManager() { return bench::loggedInManager(service->endpoints(), splitSize); }

// Every iteration forks a new child, and the reported time is the child's wall clock for the work
// alone. For 256 MiB: 268435456 / 1e6 = 268.4 MB, so 2 s gives 134.2 MB/s. Zero seconds, as when
// the child never sent its figure, gives 0 rather than dividing by zero.
void measure(benchmark::State& state, const std::string& name, const std::function<bool()>& work) {
  for (auto _ : state) {
    const ChildFigures figures = bench::inChild(work);
    // Even after the error the counters are still set and the figures are still recorded.
    if (!figures.ok) state.SkipWithError((name + " failed").c_str());
    state.SetIterationTime(figures.seconds);
    const double megabytes = static_cast<double>(fileMiB) * 1048576 / 1e6;
    state.counters["MB/s"] = figures.seconds > 0 ? megabytes / figures.seconds : 0;
    state.counters["peak_RSS_MiB"] = figures.peakRssMiB;
    state.counters["client_CPU_s"] = figures.cpuSeconds;
    results.emplace_back(name, figures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The `i + 1 < argc` bound guarantees that a flag's value exists. A flag in the last position is
  // ignored, and unparsable numbers throw from stoul or stoi.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mib") == 0) fileMiB = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--split-size") == 0) splitSize = std::stoi(argv[i + 1]);
  }
  const bench::WorkFolder work;
  const std::filesystem::path& workFolder = work.path();
  // The source file is written before any child is forked, so every measurement reads the same
  // bytes.
  bench::writePseudoRandomFile(workFolder / "source.bin", fileMiB);
  testing::LocalServiceOptions options;
  options.extraArgs = {"--max-body-mib", "64"};
  service = std::make_unique<testing::LocalService>(options);

  const auto source = workFolder / "source.bin";
  const auto encoded = workFolder / "encoded.zip";
  // Benchmarks run in registration order: decode reads the archive that encode wrote, and download
  // looks up the big.bin that upload stored. Filtering out the earlier benchmark makes the later
  // one fail.
  benchmark::RegisterBenchmark("envelope_encode", [&](benchmark::State& s) {
    measure(s, "envelope encode", [&] { return EncodeAttachement(source, encoded); });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("envelope_decode", [&](benchmark::State& s) {
    // This runs in the parent before the child, so the decode always writes to an absent path.
    std::filesystem::remove(workFolder / "decoded.bin");
    measure(s, "envelope decode", [&] { return DecodeAttachement(encoded, workFolder / "decoded.bin"); });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("upload", [&](benchmark::State& s) {
    // Upload counts as success when uploadSubFile returns a non-null node.
    measure(s, "upload", [&] { return loggedInManager()->getRootNode()->uploadSubFile(source, "big.bin") != nullptr; });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("download", [&](benchmark::State& s) {
    std::filesystem::remove(workFolder / "downloaded.bin");
    measure(s, "download", [&] {
      auto manager = loggedInManager();
      auto entry = manager->getRootNode()->findChildNodeByPath("big.bin");
      // A missing big.bin yields false rather than a crash.
      return entry && entry->download(workFolder / "downloaded.bin", false);
    });
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // cmp -s exits with 0 only for identical files. A download that failed or never ran leaves no
  // file, so the result is "NO" and the exit code is 1.
  const bool same = std::system(("cmp -s '" + source.string() + "' '" + (workFolder / "downloaded.bin").string() + "'").c_str()) == 0;
  service.reset();

  // operator[] on a missing name inserts default figures with zero seconds, so rate then yields 0.
  std::map<std::string, ChildFigures> byName(results.begin(), results.end());
  auto rate = [&](const std::string& name) {
    const ChildFigures& f = byName[name];
    return f.seconds > 0 ? static_cast<double>(fileMiB) * 1048576 / 1e6 / f.seconds : 0.0;
  };
  // For example, --split-size 10 gives a limit of 84 MiB. The limit is only printed beside the
  // peak and is not enforced.
  const double limit = 64 + 2.0 * splitSize;
  std::printf("file %zu MiB, part size %d MiB, downloaded file identical: %s\n", fileMiB, splitSize, same ? "yes" : "NO");
  std::printf("upload   %7.1f MB/s = %5.1f %% of envelope encode %7.1f MB/s; peak RSS %6.1f MiB (limit %.0f)\n",
              rate("upload"), 100 * rate("upload") / rate("envelope encode"), rate("envelope encode"),
              byName["upload"].peakRssMiB, limit);
  std::printf("download %7.1f MB/s = %5.1f %% of envelope decode %7.1f MB/s; peak RSS %6.1f MiB (limit %.0f)\n",
              rate("download"), 100 * rate("download") / rate("envelope decode"), rate("envelope decode"),
              byName["download"].peakRssMiB, limit);
  // Only the byte-for-byte comparison decides the exit code; the rates do not.
  return same ? 0 : 1;
}
