// Time to resume an upload that broke off at 90 % of its parts, against uploading the
// same file whole, through kestro-mailservice on loopback. The resume re-encodes the
// whole file (the stored parts are hashed, not sent) and sends the missing tenth; the
// re-encode alone is timed too. The broken first run is not timed (it ends in the
// client's retries). Usage: bench_resume [--size-mib N] [--split-size N] [--percent P]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bench/support/bench_setup.h"
#include "ostrel/envelope.h"
#include "storage/data_node.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/part_files.h"
#include "storage/upload_journal.h"
#include "tests/support/local_service.h"

namespace {

using namespace kestro;
using bench::secondsOf;

std::size_t fileMiB = 256;
int splitSize = DEFAULT_SPLIT_SIZE;
int percent = 90;
std::filesystem::path workFolder;

std::unique_ptr<NodeManager> loggedInManager(const testing::LocalService& service) {
  return bench::loggedInManager(service.endpoints(), splitSize, workFolder / "kestro_resume.db");
}

std::unique_ptr<testing::LocalService> serviceRun(std::optional<std::uint64_t> failSendsAfter) {
  testing::LocalServiceOptions options;
  options.dataDir = workFolder / "service";
  options.extraArgs = {"--max-body-mib", "64"};
  if (failSendsAfter) options.extraArgs.insert(options.extraArgs.end(), {"--fail-sends-after", std::to_string(*failSendsAfter)});
  return std::make_unique<testing::LocalService>(options);
}

// The envelope's part count, from an encode that keeps nothing.
std::uint64_t partCount(const std::filesystem::path& source, std::uint64_t partSize) {
  std::uint64_t size = 0;
  EncodeAttachementToSink(source, [&size](const std::uint8_t*, std::size_t length) { size += length; });
  return countParts(size, partSize);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mib") == 0) fileMiB = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--split-size") == 0) splitSize = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--percent") == 0) percent = std::stoi(argv[i + 1]);
  }
  const bench::WorkFolder work;
  workFolder = work.path();
  const auto source = workFolder / "source.bin";
  bench::writePseudoRandomFile(source, fileMiB);

  const std::uint64_t partSize = SPLIT_SIZE_UNIT * static_cast<std::uint64_t>(splitSize);
  const std::uint64_t parts = partCount(source, partSize);
  const std::uint64_t stored = parts * static_cast<std::uint64_t>(percent) / 100;

  // Re-encoding and hashing every part, as a resume does, without any network.
  const double reencode = secondsOf([&] {
    std::string part;
    EncodeAttachementToSink(source, [&](const std::uint8_t* data, std::size_t length) {
      while (length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, partSize - part.size());
        part.append(reinterpret_cast<const char*>(data), piece);
        data += piece;
        length -= piece;
        if (part.size() == partSize) {
          sha256Of(part);
          part.clear();
        }
      }
    });
    if (!part.empty()) sha256Of(part);
  });

  {  // The first run breaks off after `stored` parts.
    auto service = serviceRun(stored);
    auto manager = loggedInManager(*service);
    try {
      manager->getRootNode()->uploadSubFile(source, "big.bin");
      std::cerr << "the first run did not break off\n";
      return 1;
    } catch (const GmailException&) {
    }
  }

  auto service = serviceRun(std::nullopt);
  std::shared_ptr<FileNode> resumed;
  const double resume = secondsOf([&] { resumed = loggedInManager(*service)->getRootNode()->uploadSubFile(source, "big.bin"); });
  std::shared_ptr<FileNode> whole;
  const double upload = secondsOf([&] { whole = loggedInManager(*service)->getRootNode()->uploadSubFile(source, "whole.bin"); });
  if (!resumed || !whole) {
    std::cerr << "an upload failed\n";
    return 1;
  }

  const double megabytes = static_cast<double>(fileMiB) * 1048576 / 1e6;
  std::printf("file %zu MiB, %llu parts of %d MiB, broken off after %llu parts (%d %%)\n", fileMiB,
              static_cast<unsigned long long>(parts), splitSize, static_cast<unsigned long long>(stored), percent);
  std::printf("upload whole:            %7.2f s  (%6.1f MB/s), %zu parts sent\n", upload, megabytes / upload,
              whole->getDataNode()->partsSent());
  std::printf("resume:                  %7.2f s  (%6.1f MB/s of the file), %zu parts stored already, %zu sent\n",
              resume, megabytes / resume, resumed->getDataNode()->partsAlreadyStored(),
              resumed->getDataNode()->partsSent());
  std::printf("  of it re-encode+hash:  %7.2f s  (no network)\n", reencode);
  std::printf("resume / whole:          %7.2f\n", resume / upload);
  service.reset();
  return 0;
}
