// Kestro over a far line: the local kestro-mailservice behind the latency relay, 25 ms
// each way (a 50 ms round trip). Measures, through the storage layer a user drives:
//   put of 50 small files, get of 20 small files, listing a folder of 1,000 entries,
//   put and get of a 64 MiB file on a 100 Mbit/s line of the same delay,
// and prints round trips per operation (time / round trip) beside the floor, with the
// connections the relay saw, next to the figures in baseline.txt (the code before
// connections were kept alive).
// Usage: bench_latency [--write-baseline] [--skip-large] [--baseline FILE] [--delay-ms ONE_WAY_MS]
// (with a delay of 0 the figures are per millisecond instead of per round trip)
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_manager.h"
#include "storage/temporary_file.h"
#include "tests/support/latency_relay.h"
#include "tests/support/local_service.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

// A round trip of 50 ms unless --delay-ms gives another one-way delay (0 shows what the
// same work costs on loopback: the time that is not round trips).
auto ONE_WAY = std::chrono::microseconds(25000);
double ROUND_TRIP_S = 0.050;
constexpr std::uint64_t LINE_BITS = 100'000'000;
constexpr int SMALL_PUTS = 50;
constexpr int SMALL_GETS = 20;
constexpr int LISTED = 1000;
constexpr int PAGE = 50;
constexpr std::size_t LARGE_MIB = 64;

struct Row {
  std::string name;
  double seconds = 0;
  std::size_t connections = 0;
  double units = 1;      // files or pages the figure is divided by
  std::string unit;      // "file", "page", "" for a rate row
  double floor = 0, goal = 0;
  double lineBytes = 0;  // rate rows: bytes moved
};

// The endpoints of `service` with the port of the relay in place of the service's own.
ServiceEndpoints throughRelay(ServiceEndpoints endpoints, int servicePort, int relayPort) {
  const std::string from = ":" + std::to_string(servicePort) + "/", to = ":" + std::to_string(relayPort) + "/";
  for (std::string* url : {&endpoints.loginUrl, &endpoints.mailUrl}) {
    std::size_t at = url->find(from);
    if (at == std::string::npos) throw std::runtime_error("no port in " + *url);
    url->replace(at, from.size(), to);
  }
  return endpoints;
}

int portOf(const std::string& url) {
  std::size_t hostStart = url.find("://") + 3;
  std::size_t colon = url.find(':', hostStart);
  return std::stoi(url.substr(colon + 1));
}

std::unique_ptr<NodeManager> loggedIn(const ServiceEndpoints& endpoints) {
  auto manager = std::make_unique<NodeManager>(gmailAccountFactory(endpoints));
  if (!manager->login("alice", "alice-password", std::nullopt)) throw std::runtime_error("login refused");
  return manager;
}

void writeRandom(const std::filesystem::path& path, std::size_t bytes, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(std::min<std::size_t>(bytes, 1 << 20), '\0');
  std::uint64_t state = seed * 2654435761u + 88172645463325252ull;
  for (std::size_t written = 0; written < bytes;) {
    for (char& c : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    std::size_t take = std::min(block.size(), bytes - written);
    out.write(block.data(), static_cast<std::streamsize>(take));
    written += take;
  }
}

double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, std::pair<double, std::size_t>> readBaseline(const std::string& path) {
  std::map<std::string, std::pair<double, std::size_t>> figures;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    double seconds = 0;
    std::size_t connections = 0;
    if (std::getline(fields, name, '\t') && fields >> seconds >> connections) figures[name] = {seconds, connections};
  }
  return figures;
}

std::string figure(const Row& row, double seconds) {
  char text[64];
  if (row.unit.empty())
    std::snprintf(text, sizeof text, "%5.1f %% of line", 100 * row.lineBytes * 8 / LINE_BITS / seconds);
  else
    std::snprintf(text, sizeof text, "%5.2f RT/%s", seconds / ROUND_TRIP_S / row.units, row.unit.c_str());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool writeBaseline = false, skipLarge = false;
  std::string baselinePath = KESTRO_LATENCY_BASELINE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-baseline") == 0) writeBaseline = true;
    else if (std::strcmp(argv[i], "--skip-large") == 0) skipLarge = true;
    else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) baselinePath = argv[++i];
    else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) {
      ONE_WAY = std::chrono::microseconds(static_cast<long long>(std::atof(argv[++i]) * 1000));
      ROUND_TRIP_S = std::max(2e-6 * static_cast<double>(ONE_WAY.count()), 1e-3);
    }
  }
  TemporaryFile marker("kestro-latency-", "");
  const std::filesystem::path work = marker.path();
  marker.remove();
  std::filesystem::create_directory(work);

  testing::LocalServiceOptions options;
  options.pageSize = PAGE;
  options.extraArgs = {"--max-body-mib", "64"};
  testing::LocalService service(options);
  const ServiceEndpoints direct = service.endpoints();
  const int servicePort = portOf(direct.mailUrl);
  testing::LatencyRelay line({servicePort, 0, ONE_WAY, 0});
  const ServiceEndpoints far = throughRelay(direct, servicePort, line.port());

  std::vector<Row> rows;
  auto connectionsDuring = [&](testing::LatencyRelay& relay, const std::function<void()>& work, Row& row) {
    const std::size_t before = relay.connectionsAccepted();
    row.seconds = timed(work);
    row.connections = relay.connectionsAccepted() - before;
  };

  // Put of small files into a listed folder.
  {
    for (int i = 0; i < SMALL_PUTS; ++i) writeRandom(work / ("small" + std::to_string(i) + ".bin"), 2000 + i, i);
    auto manager = loggedIn(far);
    auto folder = manager->getRootNode()->makeSubDir("small");
    if (!folder) throw std::runtime_error("no folder for the small files");
    folder->getChildren();
    Row row;
    row.name = "put of 50 small files";
    row.units = SMALL_PUTS, row.unit = "file", row.floor = 2, row.goal = 2.5;
    connectionsDuring(line, [&] {
      for (int i = 0; i < SMALL_PUTS; ++i)
        if (!folder->uploadSubFile(work / ("small" + std::to_string(i) + ".bin")))
          throw std::runtime_error("a small upload failed");
    }, row);
    rows.push_back(row);
  }
  // Get of small files, the folder listed first (not counted).
  {
    auto manager = loggedIn(far);
    auto folder = manager->getRootNode()->findChildNodeByPath("small");
    auto files = folder ? folder->getSubFiles() : std::vector<std::shared_ptr<FileNode>>{};
    if (files.size() < SMALL_GETS) throw std::runtime_error("the small files are not listed");
    std::filesystem::create_directory(work / "got");
    Row row;
    row.name = "get of 20 small files";
    row.units = SMALL_GETS, row.unit = "file", row.floor = 3, row.goal = 3.5;
    connectionsDuring(line, [&] {
      for (int i = 0; i < SMALL_GETS; ++i)
        if (!files[i]->download(work / "got" / files[i]->getName(), false))
          throw std::runtime_error("a small download failed");
    }, row);
    rows.push_back(row);
  }
  // Listing of a folder of 1,000 entries (made on loopback, listed through the line).
  {
    auto maker = loggedIn(direct);
    auto folder = maker->getRootNode()->makeSubDir("thousand");
    if (!folder) throw std::runtime_error("no folder for the entries");
    folder->getChildren();
    for (int i = 0; i < LISTED; ++i)
      if (!folder->makeSubDir("entry" + std::to_string(i))) throw std::runtime_error("an entry was not made");
    auto manager = loggedIn(far);
    auto listed = std::dynamic_pointer_cast<DirNode>(manager->getRootNode()->findChildNodeByPath("thousand"));
    if (!listed) throw std::runtime_error("the folder of entries is not listed");
    Row row;
    row.name = "listing 1,000 entries";
    row.units = std::ceil(double(LISTED) / PAGE), row.unit = "page", row.floor = 1, row.goal = 1.3;
    std::size_t count = 0;
    connectionsDuring(line, [&] { count = listed->getChildren().size(); }, row);
    if (count != LISTED) throw std::runtime_error("listed " + std::to_string(count) + " entries");
    rows.push_back(row);
  }
  // A 64 MiB file each way on a 100 Mbit/s line.
  if (!skipLarge) {
    testing::LatencyRelay capped({servicePort, 0, ONE_WAY, LINE_BITS});
    const ServiceEndpoints cappedEnds = throughRelay(direct, servicePort, capped.port());
    writeRandom(work / "large.bin", LARGE_MIB << 20, 99);
    auto manager = loggedIn(cappedEnds);
    auto root = manager->getRootNode();
    root->getChildren();
    Row put;
    put.name = "put of a 64 MiB file";
    put.unit = "", put.goal = 80, put.lineBytes = double(LARGE_MIB << 20);
    connectionsDuring(capped, [&] {
      if (!root->uploadSubFile(work / "large.bin")) throw std::runtime_error("the large upload failed");
    }, put);
    rows.push_back(put);
    auto reader = loggedIn(cappedEnds);
    auto entry = std::dynamic_pointer_cast<FileNode>(reader->getRootNode()->findChildNodeByPath("large.bin"));
    if (!entry) throw std::runtime_error("the large file is not listed");
    Row get;
    get.name = "get of a 64 MiB file";
    get.unit = "", get.goal = 80, get.lineBytes = put.lineBytes;
    connectionsDuring(capped, [&] {
      if (!entry->download(work / "large.out", false)) throw std::runtime_error("the large download failed");
    }, get);
    if (std::system(("cmp -s '" + (work / "large.bin").string() + "' '" + (work / "large.out").string() + "'").c_str()) != 0)
      throw std::runtime_error("the large file came back different");
    rows.push_back(get);
  }
  std::filesystem::remove_all(work);

  if (writeBaseline) {
    std::ofstream out(baselinePath);
    out << "# name\tseconds connections (bench_latency --write-baseline)\n";
    for (const Row& row : rows) out << row.name << '\t' << row.seconds << ' ' << row.connections << '\n';
  }
  // The kept figures were taken on the 50 ms line; beside another line they mean nothing.
  const auto baseline = ONE_WAY == std::chrono::microseconds(25000) ? readBaseline(baselinePath)
                                                                    : decltype(readBaseline(baselinePath)){};
  std::printf("round trip %.0f ms; large file line %.0f Mbit/s\n", ROUND_TRIP_S * 1000, LINE_BITS / 1e6);
  std::printf("%-24s | %-32s | %-32s | %-12s\n", "operation", "before (s, conns, figure)", "now (s, conns, figure)",
              "floor / goal");
  for (const Row& row : rows) {
    std::string before = "-";
    if (auto found = baseline.find(row.name); found != baseline.end()) {
      char text[96];
      std::snprintf(text, sizeof text, "%6.2f %4zu %s", found->second.first, found->second.second,
                    figure(row, found->second.first).c_str());
      before = text;
    }
    char now[96], aim[48];
    std::snprintf(now, sizeof now, "%6.2f %4zu %s", row.seconds, row.connections, figure(row, row.seconds).c_str());
    if (row.unit.empty()) std::snprintf(aim, sizeof aim, ">= %.0f %%", row.goal);
    else std::snprintf(aim, sizeof aim, "%.0f / <= %.1f", row.floor, row.goal);
    std::printf("%-24s | %-32s | %-32s | %-12s\n", row.name.c_str(), before.c_str(), now, aim);
  }
  return 0;
}
