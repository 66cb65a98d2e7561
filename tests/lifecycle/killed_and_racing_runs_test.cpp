// kestro-cli runs that die in the middle of an upload, and runs that share one resume
// journal at the same moment, against kestro-mailservice. A gated proxy holds a run's
// request at a chosen point (known from what the service stored and what the journal
// holds), so the kill lands at the same place on every run of the test.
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

}  // namespace
}  // namespace kestro
