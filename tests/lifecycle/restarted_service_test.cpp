// kestro-mailservice stopped and started again on the same database and port while a
// client holds a kept-alive connection to it, or while a kestro-cli upload is on its way.
#include "tests/lifecycle/lifecycle_fixture.h"

namespace kestro {
namespace {

using testing::GatedProxy;

struct NextRequestCase {
  const char* name;
  // The work after the restart, on the session that kept its connection; gives whether
  // it succeeded. `bytes` is the content of /kept.txt, stored before.
  std::function<bool(Lifecycle&, NodeManager&, const std::string& bytes)> work;
  std::size_t sends;  // messages it stores
};

void PrintTo(const NextRequestCase& c, std::ostream* out) { *out << c.name; }

class KeptConnection : public Lifecycle, public ::testing::WithParamInterface<NextRequestCase> {
 public:
  using Lifecycle::local;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnection,
    ::testing::Values(
        NextRequestCase{"Listing",
                        [](Lifecycle&, NodeManager& session, const std::string&) {
                          return session.getSession()->getMessagesByQuery("subject:kestro1: [p:0 ", true).size() == 1;
                        },
                        0},
        NextRequestCase{"Send",
                        [](Lifecycle& test, NodeManager& session, const std::string&) {
                          const auto path = static_cast<KeptConnection&>(test).local("up/new.txt");
                          writeBytes(path, "sent after the restart");
                          return session.getRootNode()->uploadSubFile(path, std::nullopt) != nullptr;
                        },
                        2},
        NextRequestCase{"Download",
                        [](Lifecycle& test, NodeManager& session, const std::string& bytes) {
                          const auto path = static_cast<KeptConnection&>(test).local("kept-back.txt");
                          NodePtr kept = session.getRootNode()->findChildNodeByPath("kept.txt");
                          return kept && kept->download(path, false) && readBytes(path) == bytes;
                        },
                        0}),
    [](const auto& info) { return std::string(info.param.name); });

// The service restarts between two requests of one session: it stops at once although
// the session keeps an idle connection to it (kept alive for ten minutes here), the next
// request finds that connection closed, opens a new one to the restarted service (the
// session lives in the service's database), and does its work once.
TEST_P(KeptConnection, TheNextRequestReachesTheRestartedService) {
  testing::LocalServiceOptions options;
  options.extraArgs = {"--keep-alive", "600"};
  startLogged(options);
  const std::string bytes = randomBytes(20000, 61);
  put("kept.txt", bytes, "/");
  auto session = run();
  ASSERT_EQ(session->getRootNode()->getChildren().size(), 1u);  // the connection now kept

  service_->restartOnSamePorts();
  EXPECT_EQ(occurrences(readBytes(serviceLog()), "info stopped"), 1u)
      << "the service did not stop on its own: the kept connection held it";
  const std::size_t before = sendsStored();
  EXPECT_TRUE(GetParam().work(*this, *session, bytes));
  EXPECT_EQ(sendsStored() - before, GetParam().sends);
}

constexpr std::size_t FILE_SIZE = 3 * 1048576 + 524288;  // four parts of 1 MiB
constexpr std::size_t PARTS = 4;

// A put whose third part is on its way while the service restarts: the part reaches the
// restarted service, and the same run stores the file whole, each part once.
TEST_F(Lifecycle, AnUploadGoesOnThroughARestartOfTheService) {
  startLogged();
  const std::string bytes = randomBytes(FILE_SIZE, 62);
  writeBytes(local("up/big.bin"), bytes);

  GatedProxy proxy;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool restarted = false;
  proxy.setGate([&](int) {
    if (journaled().empty() || sendsStored() != 2) return true;
    std::unique_lock lock(mutex);
    if (held) return true;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return restarted; });
    return true;  // on to the restarted service
  });
  const testing::CliProcess put = startInBackground("put", {"--proxy", proxy.address(), "put", local("up/big.bin").string()});
  {
    std::unique_lock lock(mutex);
    const bool reached = changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; });
    lock.unlock();
    if (reached) service_->restartOnSamePorts();
    lock.lock();
    restarted = true;
    changed.notify_all();
    ASSERT_TRUE(reached);
  }
  const CliRun ran = testing::waitCli(put);
  EXPECT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
  EXPECT_EQ(rootEntries(), (std::map<std::string, int>{{"big.bin", 1}}));
  expectOneCopyOfEachPart(1, PARTS);
  expectDownloadsAs("/big.bin", bytes);
  EXPECT_TRUE(journaled().empty());
}

}  // namespace
}  // namespace kestro
