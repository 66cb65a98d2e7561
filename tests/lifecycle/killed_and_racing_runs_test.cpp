// kestro-cli runs that die in the middle of an upload, and runs that share one resume
// journal at the same moment, against kestro-mailservice. A gated proxy holds a run's
// request at a chosen point (known from what the service stored and what the journal
// holds), so the kill lands at the same place on every run of the test.
#include <sys/wait.h>

#include <future>

#include "commands/file_commands.h"
#include "tests/lifecycle/lifecycle_fixture.h"

namespace kestro {
namespace {

using testing::GatedProxy;

// 3.5 MiB of random bytes: an envelope of four 1 MiB parts.
constexpr std::size_t FILE_SIZE = 3 * 1048576 + 524288;
constexpr std::size_t PARTS = 4;

struct KillCase {
  const char* name;
  std::size_t partsStored;  // parts the service holds when the run dies
  const char* what;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledPut : public Lifecycle, public ::testing::WithParamInterface<KillCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledPut,
    ::testing::Values(KillCase{"BeforeTheFirstPart", 0, "the journal row is made, the first part is on its way"},
                      KillCase{"AfterTwoParts", 2, "two parts stored, the third on its way"},
                      KillCase{"BeforeTheEntry", PARTS, "every part stored, the entry on its way"}),
    [](const auto& info) { return std::string(info.param.name); });

// A put killed (SIGKILL) while its next request is on the way; the same put again
// resumes, stores one entry, and leaves nothing for the doctor.
TEST_P(KilledPut, TheSamePutAgainResumesAndLeavesNothingBehind) {
  SCOPED_TRACE(GetParam().what);
  startLogged();
  const std::string bytes = randomBytes(FILE_SIZE, 41);
  writeBytes(local("up/big.bin"), bytes);

  const std::size_t k = GetParam().partsStored;
  GatedProxy proxy;
  HoldingGate gate([&] { return !journaled().empty() && sendsStored() == k; });
  proxy.setGate([&](int connection) { return gate(connection); });
  const testing::CliProcess put = startInBackground("killed", {"--proxy", proxy.address(), "put", local("up/big.bin").string()});
  const bool held = waitUntil([&] { return gate.held(); });
  kill(put.pid, SIGKILL);
  const CliRun killed = testing::waitCli(put);
  gate.release();
  ASSERT_TRUE(held) << killed.out << killed.err;
  ASSERT_EQ(killed.exitStatus, 128 + SIGKILL);
  ASSERT_EQ(sendsStored(), k);

  const std::size_t before = sendsStored();
  const CliRun again = ok({"put", local("up/big.bin").string()});
  const std::string said = again.out + again.err;
  EXPECT_NE(said.find("Resuming the broken-off upload: " + std::to_string(k) + " part(s) are stored already."),
            std::string::npos)
      << said;
  EXPECT_EQ(sendsStored() - before, PARTS - k + 1) << "the missing parts and the entry";
  EXPECT_EQ(rootEntries(), (std::map<std::string, int>{{"big.bin", 1}}));
  expectOneCopyOfEachPart(1, PARTS);
  expectDownloadsAs("/big.bin", bytes);
  EXPECT_TRUE(journaled().empty());
  expectTheDoctorFindsNothing();
}

struct RaceCase {
  const char* name;
  bool sameFile;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class TwoPutsOneJournal : public Lifecycle, public ::testing::WithParamInterface<RaceCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, TwoPutsOneJournal,
                         ::testing::Values(RaceCase{"SameFileSameTarget", true}, RaceCase{"TwoFiles", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two puts started together from one kestro.ini folder, so one kestro_resume.db. Each
// finishes without a journal error; no name holds two entries, no part of one upload is
// stored twice, and every stored entry downloads as its local file.
TEST_P(TwoPutsOneJournal, BothEndWellAndNothingIsStoredTwice) {
  startLogged();
  const std::string first = randomBytes(FILE_SIZE, 51);
  const std::string second = GetParam().sameFile ? first : randomBytes(FILE_SIZE, 52);
  writeBytes(local("up/big.bin"), first);
  writeBytes(local("up/other.bin"), second);
  const std::string secondPath = local(GetParam().sameFile ? "up/big.bin" : "up/other.bin").string();

  const testing::CliProcess a = startInBackground("a", {"put", local("up/big.bin").string()});
  const testing::CliProcess b = startInBackground("b", {"put", secondPath});
  const CliRun ranA = testing::waitCli(a);
  const CliRun ranB = testing::waitCli(b);
  for (const CliRun* ran : {&ranA, &ranB}) {
    EXPECT_EQ(ran->err.find("database is locked"), std::string::npos) << ran->err;
    EXPECT_EQ(ran->err.find("upload journal"), std::string::npos) << ran->err;
  }
  EXPECT_EQ(ranA.exitStatus, 0) << ranA.out << ranA.err;

  const std::map<std::string, int> entries = rootEntries();
  for (const auto& [name, count] : entries) EXPECT_EQ(count, 1) << "entries named " << name;
  if (GetParam().sameFile) {
    // The later run either stores its copy under a free name, as a put after a put does,
    // or says the name is taken; never a second entry of the same name.
    EXPECT_EQ(entries.count("big.bin"), 1u);
    for (const auto& [name, count] : entries) expectDownloadsAs("/" + name, first);
    expectOneCopyOfEachPart(entries.size(), PARTS);
  } else {
    EXPECT_EQ(ranB.exitStatus, 0) << ranB.out << ranB.err;
    EXPECT_EQ(entries, (std::map<std::string, int>{{"big.bin", 1}, {"other.bin", 1}}));
    expectDownloadsAs("/big.bin", first);
    expectDownloadsAs("/other.bin", second);
    expectOneCopyOfEachPart(2, PARTS);
  }
  EXPECT_TRUE(journaled().empty());
  expectTheDoctorFindsNothing();
}


// The window's uploads go through the command engine's UploadFileCmd, on a session that
// shares kestro_resume.db with kestro-cli (both keep it beside kestro.ini).
struct WindowRaceCase {
  const char* name;
  bool windowFirst;  // the window's upload starts first, else the put does
};

void PrintTo(const WindowRaceCase& c, std::ostream* out) { *out << c.name; }

class WindowAndPutOneJournal : public Lifecycle, public ::testing::WithParamInterface<WindowRaceCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, WindowAndPutOneJournal,
                         ::testing::Values(WindowRaceCase{"WindowFirst", true}, WindowRaceCase{"PutFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first upload of one file to one target is held on its second part; the second
// starts meanwhile and is let run until it ends or waits for the target's lock. The
// first then goes on. The later one stores its copy under the next free name and says
// so; no name holds two entries and no part of one upload is stored twice.
TEST_P(WindowAndPutOneJournal, TheLaterTakesTheNextFreeNameAndNothingIsStoredTwice) {
  const bool windowFirst = GetParam().windowFirst;
  startLogged();
  const std::string bytes = randomBytes(FILE_SIZE, 61);
  writeBytes(local("up/big.bin"), bytes);
  const std::filesystem::path journal = resumeJournalFor(configPath());

  GatedProxy proxy;
  HoldingGate gate([&] { return !journaled().empty() && sendsStored() == 1; }, HoldingGate::OnRelease::PassOn);
  proxy.setGate([&](int connection) { return gate(connection); });

  // The window's session, and its upload as the window queues it: the name it chose
  // from the folder it had listed, in which big.bin was not there yet.
  std::unique_ptr<NodeManager> window = windowFirst ? windowSession(proxy.address()) : windowSession();
  const auto windowUpload = [&] {
    UploadFileCmd upload(UploadFileParams{window->getRootNode(), local("up/big.bin"), "big.bin", {}}, {});
    return upload.Execute();
  };

  std::future<bool> windowDone;
  testing::CliProcess put;
  if (windowFirst) {
    windowDone = std::async(std::launch::async, windowUpload);
    ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
    put = startInBackground("put", {"put", local("up/big.bin").string()});
  } else {
    put = startInBackground("put", {"--proxy", proxy.address(), "put", local("up/big.bin").string()});
    const bool held = waitUntil([&] { return gate.held(); });
    if (!held) gate.release();
    ASSERT_TRUE(held) << testing::waitCli(put).err;
    windowDone = std::async(std::launch::async, windowUpload);
  }
  const auto secondEnded = [&] {
    if (!windowFirst) return windowDone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(put.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == put.pid;
  };
  EXPECT_TRUE(waitUntil([&] { return secondEnded() || someoneWaitsForALockOn(journal.string() + ".lock"); }));
  gate.release();
  const bool windowUploaded = windowDone.get();
  const CliRun ranPut = testing::waitCli(put);

  EXPECT_TRUE(windowUploaded);
  EXPECT_EQ(ranPut.exitStatus, 0) << ranPut.out << ranPut.err;
  EXPECT_EQ(rootEntries(), (std::map<std::string, int>{{"big (1).bin", 1}, {"big.bin", 1}}));
  expectOneCopyOfEachPart(2, PARTS);
  const std::string renamed = "Remote file <big.bin> exists, rename to <big (1).bin>.";
  if (windowFirst) {
    EXPECT_NE((ranPut.out + ranPut.err).find(renamed), std::string::npos) << ranPut.out << ranPut.err;
  } else {
    EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(), renamed), log_.lines.end());
  }
  expectDownloadsAs("/big.bin", bytes);
  expectDownloadsAs("/big (1).bin", bytes);
  EXPECT_TRUE(journaled().empty());
  expectTheDoctorFindsNothing();
}

}  // namespace
}  // namespace kestro
