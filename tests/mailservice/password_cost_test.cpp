// An unknown user name costs the mail store as much hashing as a wrong password, whatever
// cost the service was given, so that answer times do not tell which users exist.

#include <gtest/gtest.h>

#include <chrono>

#include "mailservice/mail_store.h"
#include "tests/support/scratch_folder.h"

namespace kestro::mailservice {
namespace {

TEST(PasswordCost, AnUnknownUserCostsWhatAWrongPasswordCosts) {
  using Clock = std::chrono::steady_clock;
  for (int iterations : {1000, 300000}) {
    kestro::testing::ScratchFolder scratch;
    MailStore store(scratch / "mailbox.sqlite3", iterations);
    store.upsertAccount("alice", "alice-password", iterations);
    Clock::duration unknown{}, wrong{};
    // Taken in turns, so that a busy machine slows both alike.
    const int rounds = iterations > 100000 ? 3 : 30;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      EXPECT_FALSE(store.authenticate("nobody", "guess"));
      unknown += Clock::now() - start;
      start = Clock::now();
      EXPECT_FALSE(store.authenticate("alice", "guess"));
      wrong += Clock::now() - start;
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The two differ by the look-up alone; a hash of another cost differs by a factor of three or more.
    EXPECT_LT(ms(unknown), 2 * ms(wrong) + 40) << iterations << " rounds";
    EXPECT_LT(ms(wrong), 2 * ms(unknown) + 40) << iterations << " rounds";
  }
}

}  // namespace
}  // namespace kestro::mailservice
