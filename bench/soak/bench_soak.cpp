// Soak: two workers, each a stream of kestro-cli runs (as two cron jobs or two computers
// on one account would start them), do a few hundred mixed operations on shared folders
// of one store while kestro-mailservice is restarted every few seconds on the same ports.
// Each worker keeps a model of its own files (folder, name, bytes) and checks every
// listing and download against it; a run that failed is followed by a look at where its
// file is now. At the end every modelled file is downloaded and compared.
//
// Usage: bench_soak [--ops N] [--restart-every SECONDS] [--page-size N] [--seed N]
// Figures go to standard output; the exit status is 1 when a file was lost or wrong.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/service_endpoints.h"
#include "tests/cli_e2e/cli_runner.h"

namespace {

using kestro::ServiceEndpoints;
using kestro::testing::CliRun;
using Clock = std::chrono::steady_clock;

// Used both as alice's account password when the service starts and as the password passed to each
// CLI run.
constexpr const char* PASSWORD = "alice-password";
// Four folders shared by both workers; worker 0 creates them before the worker threads start.
const std::vector<std::string> FOLDERS{"/S0", "/S1", "/S2", "/S3"};

// Binds port 0 on loopback and reads the port the OS gave. The socket is closed, so the port is
// free now but not reserved; Service takes two such ports once and reuses them at every restart.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(address.sin_port);
}

// Returns the value between `"name":"` and the next unescaped quote, a backslash making the
// following character literal: `"ca_file":"a\"b"` gives a"b. A missing key gives an empty string.
std::string jsonField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  std::string value;
  for (std::size_t i = start; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return value;
}

// kestro-mailservice on fixed loopback ports and one data folder, so that a restart
// comes back where the runs expect it.
class Service {
 public:
  // The ports are fixed at construction, so every restart listens where the CLI runs expect it.
  Service(std::filesystem::path dataDir, int pageSize)
      : dataDir_(std::move(dataDir)), port_(freePort()), pagesPort_(freePort()), pageSize_(pageSize) {}
  ~Service() { stop(); }

  // Starts the binary in a child and waits for its first stdout line, from which the endpoints are
  // taken.
  void start() {
    std::vector<std::string> args{KESTRO_MAILSERVICE_BIN, "--port", std::to_string(port_), "--pages-port",
                                  std::to_string(pagesPort_), "--bind", "127.0.0.1", "--data", dataDir_.string(),
                                  "--page-size", std::to_string(pageSize_), "--account",
                                  std::string("alice:") + PASSWORD, "--password-iterations", "1000",
                                  "--log-file", (dataDir_.parent_path() / "service.log").string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program, except the copy dup2 makes on
    // stdout, which does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
      // The child gets SIGTERM when the thread that forked it ends, so an ended soak leaves no
      // service behind.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipeFds[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent drops the write end so read sees end of file if the child exits before announcing
    // itself.
    close(pipeFds[1]);
    std::string line;
    char buffer[1024];
    // Reads until a newline arrives; each wait lasts up to 60 s, and a timeout or end of file
    // throws.
    while (line.find('\n') == std::string::npos) {
      pollfd pfd{pipeFds[0], POLLIN, 0};
      if (poll(&pfd, 1, 60000) <= 0) throw std::runtime_error("the service did not start");
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the service ended before announcing itself");
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    // Workers call endpoints() during restarts, so the pid and endpoints are replaced under the
    // lock.
    std::lock_guard guard(lock_);
    pid_ = pid;
    endpoints_.loginUrl = jsonField(line, "login_url");
    endpoints_.mailUrl = jsonField(line, "mail_url");
    endpoints_.mailDomain = jsonField(line, "mail_domain");
    endpoints_.caFile = jsonField(line, "ca_file");
  }

  // Swaps pid_ for -1 under the lock, so a second call, such as the destructor's after main's
  // stop(), does nothing. waitpid reaps the child before start() can run again.
  void stop() {
    pid_t pid;
    {
      std::lock_guard guard(lock_);
      pid = pid_;
      pid_ = -1;
    }
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  ServiceEndpoints endpoints() {
    std::lock_guard guard(lock_);
    return endpoints_;
  }

 private:
  std::filesystem::path dataDir_;
  int port_;
  int pagesPort_;
  int pageSize_;
  std::mutex lock_;
  pid_t pid_ = -1;
  ServiceEndpoints endpoints_;
};

// Reads the whole file as bytes; a missing file reads as empty.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Atomic because both worker threads add to these counters.
struct Totals {
  std::atomic<int> runs{0}, failedRuns{0}, listingMismatches{0}, contentMismatches{0}, lostFiles{0},
      brokenOffMoves{0}, duplicateEntries{0}, unconfirmedPuts{0}, downloadsCompared{0}, downloadsFailed{0};
  std::atomic<long> runMillis{0};
};

class Worker {
 public:
  // Each worker has its own scratch folder with up/ and down/ subfolders, its own config file and
  // its own seed.
  Worker(int id, Service& service, std::filesystem::path scratch, Totals& totals, unsigned seed)
      : id_(id), service_(service), scratch_(std::move(scratch)), totals_(totals), random_(seed) {
    std::filesystem::create_directories(scratch_ / "up");
    std::filesystem::create_directories(scratch_ / "down");
  }

  // Prepends the config and the current endpoints to every command, so a run after a restart uses
  // the newest announcement. It times each run and counts a nonzero exit as a failure.
  CliRun cli(std::vector<std::string> arguments) {
    const ServiceEndpoints endpoints = service_.endpoints();
    std::vector<std::string> full{"--config",      (scratch_ / "kestro.ini").string(),
                                  "--login-url",   endpoints.loginUrl,
                                  "--mail-url",    endpoints.mailUrl,
                                  "--mail-domain", endpoints.mailDomain,
                                  "--ca-file",     endpoints.caFile,
                                  "--user",        "alice"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const auto began = Clock::now();
    CliRun run = kestro::testing::runCli(full, std::string(PASSWORD), scratch_);
    totals_.runMillis += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    ++totals_.runs;
    if (run.exitStatus != 0) ++totals_.failedRuns;
    return run;
  }

  // The names `ls` shows in a folder (each row ends with the name); nothing when it failed.
  std::optional<std::multiset<std::string>> list(const std::string& folder) {
    CliRun run = cli({"ls", folder});
    // nullopt tells a failed run apart from an empty folder.
    if (run.exitStatus != 0) return std::nullopt;
    std::multiset<std::string> names;
    std::istringstream rows(run.out);
    for (std::string row; std::getline(rows, row);) {
      // The name is whatever follows the last double space in a row; the multiset keeps a name
      // that is listed twice countable.
      const std::size_t at = row.rfind("  ");
      if (at != std::string::npos) names.insert(row.substr(at + 2));
    }
    return names;
  }

  void step() {
    // A choice of 0–29 puts, 30–49 moves, 50–59 renames, 60–69 removes, 70–84 gets, and 85–99
    // checks a random folder. With fewer than 3 modelled files the worker always puts.
    const int choice = std::uniform_int_distribution<int>(0, 99)(random_);
    if (choice < 30 || model_.size() < 3) return put();
    auto it = model_.begin();
    // Picks a modelled file uniformly.
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, model_.size() - 1)(random_));
    const std::string name = it->first;
    if (choice < 50) return move(name);
    if (choice < 60) return rename(name);
    if (choice < 70) return remove(name);
    if (choice < 85) return get(name);
    return checkFolder(FOLDERS[std::uniform_int_distribution<std::size_t>(0, FOLDERS.size() - 1)(random_)]);
  }

  // Downloads every modelled file and checks every folder once more.
  void finalCheck() {
    // Iterates a copy because get erases a lost file from model_, which would break a loop over
    // model_ itself.
    for (const auto& [name, file] : std::map(model_)) get(name);
    for (const auto& folder : FOLDERS) checkFolder(folder);
  }

  std::size_t files() const { return model_.size(); }

 private:
  struct File {
    std::string folder;
    std::string bytes;
  };

  // Draws until the folder differs from `other`. With "" any folder is accepted; with one folder
  // excluded, each draw ends the loop with a chance of 3 in 4.
  std::string pick(const std::string& other) {
    std::string folder;
    do folder = FOLDERS[std::uniform_int_distribution<std::size_t>(0, FOLDERS.size() - 1)(random_)];
    while (folder == other);
    return folder;
  }

  void put() {
    // Names carry the worker id and a counter, e.g. worker 1's third name is w1-3.bin, so the two
    // workers never collide and checkFolder can recognise its own files.
    const std::string name = "w" + std::to_string(id_) + "-" + std::to_string(++counter_) + ".bin";
    // Between 1 and 200,000 random bytes.
    std::string bytes(std::uniform_int_distribution<std::size_t>(1, 200000)(random_), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random_());
    std::ofstream(scratch_ / "up" / name, std::ios::binary) << bytes;
    const std::string folder = pick("");
    CliRun run = cli({"put", (scratch_ / "up" / name).string(), "--to", folder});
    // The local copy is removed whatever the outcome; the model keeps the bytes for later
    // comparison.
    std::filesystem::remove(scratch_ / "up" / name);
    if (run.exitStatus == 0) {
      model_[name] = {folder, bytes};
      return;
    }
    // Stored or not: look. An entry without its data cannot be there (data goes first).
    if (auto where = locate(name)) {
      model_[name] = {*where, bytes};
    } else {
      ++totals_.unconfirmedPuts;
    }
  }

  void move(const std::string& name) {
    // A reference, so a successful move updates the folder in place.
    File& file = model_[name];
    const std::string target = pick(file.folder);
    CliRun run = cli({"mv", file.folder + "/" + name, target});
    if (run.exitStatus == 0) {
      file.folder = target;
      return;
    }
    settle(name, run);
  }

  void rename(const std::string& name) {
    // A copy, because the erase below destroys the entry.
    File file = model_[name];
    const std::string newName = "w" + std::to_string(id_) + "-" + std::to_string(++counter_) + ".bin";
    CliRun run = cli({"rename", file.folder + "/" + name, newName});
    if (run.exitStatus == 0) {
      model_.erase(name);
      model_[newName] = file;
      return;
    }
    // A run can fail after the rename took effect; finding the new name in any folder means it
    // did.
    if (locate(newName)) {
      model_.erase(name);
      model_[newName] = file;
      return;
    }
    settle(name, run);
  }

  void remove(const std::string& name) {
    File file = model_[name];
    CliRun run = cli({"rm", file.folder + "/" + name});
    // The entry is kept only when the run failed and the file is still listed somewhere.
    if (run.exitStatus == 0 || !locate(name)) model_.erase(name);
  }

  void get(const std::string& name) {
    const File& file = model_[name];
    const std::filesystem::path back = scratch_ / "down" / name;
    // Removing any earlier download first keeps a stale file from being compared.
    std::filesystem::remove(back);
    CliRun run = cli({"get", file.folder + "/" + name, "--to", (scratch_ / "down").string()});
    if (run.exitStatus == 0) {
      ++totals_.downloadsCompared;
      if (readFile(back) != file.bytes) {
        ++totals_.contentMismatches;
        std::cerr << "content differs: " << file.folder << "/" << name << "\n";
      }
    } else if (++totals_.downloadsFailed; !locate(name)) {
      ++totals_.lostFiles;
      std::cerr << "lost: " << file.folder << "/" << name << "\n" << run.err;
      model_.erase(name);
    }
    std::filesystem::remove(back);
  }

  // Every file of this worker that the model puts in `folder` is listed there once, and
  // no other file of this worker is.
  void checkFolder(const std::string& folder) {
    auto names = list(folder);
    if (!names) return;
    // In the second pass only names with this worker's prefix are checked, since the other
    // worker's files share these folders.
    const std::string mine = "w" + std::to_string(id_) + "-";
    for (const auto& [name, file] : model_) {
      const std::size_t shown = names->count(name);
      // A modelled file in this folder must appear exactly once: a count of 0 means missing, 2 a
      // duplicate.
      if (file.folder == folder && shown != 1) {
        ++totals_.listingMismatches;
        std::cerr << "listed " << shown << " times: " << folder << "/" << name << "\n";
      }
    }
    for (const auto& name : *names) {
      if (name.rfind(mine, 0) == 0 && (!model_.count(name) || model_[name].folder != folder)) {
        ++totals_.listingMismatches;
        std::cerr << "not expected in " << folder << ": " << name << "\n";
      }
    }
  }

  // After a failed move: where is the file now?
  void settle(const std::string& name, const CliRun& run) {
    // If the file is listed anywhere, the model follows it there.
    if (auto where = locate(name)) {
      model_[name].folder = *where;
      return;
    }
    // Out of its old folder and not in a new one: the run must have said so.
    ++totals_.brokenOffMoves;
    // The run's stderr must contain the doctor message, or "(NOT REPORTED)" is added; either way
    // the file leaves the model.
    std::cerr << "moved out but not in: " << name
              << (run.err.find("moved out but not in: run the doctor") == std::string::npos ? " (NOT REPORTED)" : "")
              << "\n";
    model_.erase(name);
  }

  // The one folder that lists `name`, once the service answers again (a run started
  // while it was away fails at its login and changes nothing).
  std::optional<std::string> locate(const std::string& name) {
    // Retries the whole sweep every 500 ms until all four listings succeed, so a listing taken
    // during a restart is never read as absence.
    while (true) {
      std::vector<std::string> found;
      bool complete = true;
      for (const auto& folder : FOLDERS) {
        auto names = list(folder);
        if (!names) {
          complete = false;
          break;
        }
        // Each listing of the name adds its folder, so a name shown twice, in one folder or in
        // two, counts as a duplicate.
        for (std::size_t i = 0; i < names->count(name); ++i) found.push_back(folder);
      }
      if (!complete) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
      if (found.size() > 1) ++totals_.duplicateEntries;
      if (found.empty()) return std::nullopt;
      // With duplicates, the first folder in FOLDERS order wins.
      return found.front();
    }
  }

  int id_;
  Service& service_;
  std::filesystem::path scratch_;
  Totals& totals_;
  std::mt19937 random_;
  // The files this worker believes it has, by name; only this worker's thread touches it.
  std::map<std::string, File> model_;
  int counter_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int operations = 300;
  double restartEvery = 8.0;
  int pageSize = 3;
  unsigned seed = 1;
  // Options come in pairs and an unknown one exits with 2; a trailing lone argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--ops") operations = std::stoi(argv[i + 1]);
    else if (option == "--restart-every") restartEvery = std::stod(argv[i + 1]);
    else if (option == "--page-size") pageSize = std::stoi(argv[i + 1]);
    else if (option == "--seed") seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else {
      std::cerr << "usage: bench_soak [--ops N] [--restart-every SECONDS] [--page-size N] [--seed N]\n";
      return 2;
    }
  }

  // mkdtemp fills in the XXXXXX in place; the folder holds the service data, its log and the
  // worker folders.
  char pattern[] = "/tmp/kestro-soak-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::filesystem::path scratch = pattern;
  std::filesystem::create_directories(scratch / "service");
  Service service(scratch / "service", pageSize);
  service.start();
  Totals totals;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int id = 0; id < 2; ++id)
    workers.push_back(std::make_unique<Worker>(id, service, scratch / ("worker" + std::to_string(id)), totals, seed + id));
  // The folders are made before any worker thread or restart begins.
  for (const auto& folder : FOLDERS) workers[0]->cli({"mkdir", folder});

  const auto began = Clock::now();
  // A budget shared by both workers. The post-decrement lets a step run only while the old value
  // was positive, so exactly `operations` steps run across both workers, e.g. 300 in all.
  std::atomic<int> left{operations};
  // The service is started and stopped by this thread only: its child gets SIGTERM when
  // the thread that forked it ends.
  std::vector<std::thread> threads;
  // Counts workers still stepping; the restart loop ends when it reaches 0.
  std::atomic<int> running{2};
  for (auto& worker : workers) {
    threads.emplace_back([&left, &running, &worker] {
      while (left-- > 0) worker->step();
      --running;
    });
  }
  int restarts = 0;
  // Each round waits restartEvery seconds in 50 ms slices, leaving early once both workers finish.
  // It then stops the service, leaves it down for 1.5 s and starts it again.
  while (running > 0) {
    const auto until = Clock::now() + std::chrono::duration<double>(restartEvery);
    while (running > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running == 0) break;
    service.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the service is away this long
    service.start();
    ++restarts;
  }
  for (auto& thread : threads) thread.join();
  // Soak time excludes the final check, which runs against the last started service.
  const double soakSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& worker : workers) worker->finalCheck();

  std::size_t files = 0;
  for (auto& worker : workers) files += worker->files();
  std::printf("soak: %d operations from 2 workers in %.0f s, %d service restarts (every %.1f s, 1.5 s away), "
              "page size %d\n",
              operations, soakSeconds, restarts, restartEvery, pageSize);
  // The average guards against zero runs.
  std::printf("  kestro-cli runs:        %d (%.2f s each on average), %d ended with a failure\n", totals.runs.load(),
              totals.runs ? totals.runMillis / 1000.0 / totals.runs : 0.0, totals.failedRuns.load());
  std::printf("  files at the end:       %zu, each downloaded once more\n", files);
  std::printf("  downloads compared:     %d byte for byte; %d download runs failed\n", totals.downloadsCompared.load(),
              totals.downloadsFailed.load());
  std::printf("  content mismatches:     %d\n", totals.contentMismatches.load());
  std::printf("  files lost:             %d\n", totals.lostFiles.load());
  std::printf("  listing mismatches:     %d\n", totals.listingMismatches.load());
  std::printf("  duplicate entries seen: %d\n", totals.duplicateEntries.load());
  std::printf("  broken-off moves:       %d (left for the doctor)\n", totals.brokenOffMoves.load());
  std::printf("  uploads not stored:     %d (failed runs whose file is nowhere)\n", totals.unconfirmedPuts.load());
  service.stop();
  std::error_code ignored;
  // KESTRO_SOAK_KEEP set to any value keeps the scratch folder.
  if (std::getenv("KESTRO_SOAK_KEEP")) std::printf("  scratch kept in %s\n", scratch.c_str());
  else std::filesystem::remove_all(scratch, ignored);
  // Only content mismatches, lost files and listing mismatches fail the soak; duplicates,
  // broken-off moves and unstored uploads are only reported.
  return totals.contentMismatches || totals.lostFiles || totals.listingMismatches ? 1 : 0;
}
