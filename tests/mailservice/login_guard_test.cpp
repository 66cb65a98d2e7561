// What guards the login: failed logins held back for a growing while without keeping the
// real user out, user names escaped in the log, sessions that do not pile up, and accounts
// whose passwords never show in the process list.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/mailservice/service_fixture.h"
#include "tests/support/scratch_folder.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Each call uses a fresh client, so no cookies carry over between attempts.
WireAnswer postLogin(const LocalService& service, const std::string& user, const std::string& password) {
  WireClient client(service.endpoints());
  return client.post(service.endpoints().loginUrl,
                     "Passwd=" + formEncode(password) + "&continue=x&Email=" + formEncode(user),
                     "application/x-www-form-urlencoded");
}

// Refused logins also answer 200, so acceptance is told only by the continuation link.
bool accepted(const WireAnswer& answer) { return answer.body.find("CheckCookie?continue=") != std::string::npos; }

TEST(LoginThrottle, FailedLoginsHoldTheNameBackForAWhileAndThenTheRightPasswordGetsIn) {
  LocalService service(twoAccounts());
  for (int i = 0; i < 5; ++i) {
    WireAnswer refused = postLogin(service, "alice", "guess " + std::to_string(i));
    EXPECT_EQ(refused.status, 200);
    EXPECT_FALSE(accepted(refused));
  }
  // "Alice" counts against the same name as "alice", making a sixth failure.
  EXPECT_FALSE(accepted(postLogin(service, "Alice", "one guess too many")));
  // Now even the right password waits, and is not checked while it does.
  WireAnswer held = postLogin(service, "alice", "alice-password");
  EXPECT_EQ(held.status, 429);
  EXPECT_FALSE(accepted(held));
  // The header name is matched in lower case.
  EXPECT_EQ(held.header("retry-after"), "1");
  // Other names are not held back by alice's failures.
  EXPECT_TRUE(accepted(postLogin(service, "bob", "bob password, with = and %")));

  // Polls every 100 ms for up to 10 seconds until the hold ends.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool gotIn = false;
  while (!gotIn && std::chrono::steady_clock::now() < deadline) {
    WireAnswer answer = postLogin(service, "alice", "alice-password");
    gotIn = accepted(answer);
    if (!gotIn) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gotIn);
  // A login from here cleared the count, and this address is now alice's own.
  for (int i = 0; i < 8; ++i) postLogin(service, "alice", "guess again");
  EXPECT_TRUE(accepted(postLogin(service, "alice", "alice-password")));
}

// A newline inside a user name is written as the escape "\x0a", so no line can begin with a forged
// timestamp. The ESC byte is never written raw.
TEST(LoginLog, UserNamesCannotWriteLinesOfTheirOwn) {
  ScratchFolder scratch;
  auto options = twoAccounts();
  options.extraArgs = {"--log-file", (scratch / "service.log").string()};
  {
    LocalService service(options);
    postLogin(service, "eve\n2026-01-01 00:00:00.000 info login accepted for user root", "x");
    postLogin(service, "mallory\x1b[2J", "x");
  }
  std::ifstream in(scratch / "service.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str().find("\n2026-01-01"), std::string::npos);
  EXPECT_NE(log.str().find("eve\\x0a2026-01-01"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find('\x1b'), std::string::npos);
}

// Returns -1 if opening, preparing or stepping fails. sqlite3_finalize and sqlite3_close accept
// null, so both run on every path.
std::int64_t sessionRows(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::int64_t rows = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// The session-idle value is 1 second; after 2.1 seconds, the next login leaves only its own
// session row.
TEST(LoginSessions, ExpiredSessionsLeaveTheDatabase) {
  auto options = twoAccounts();
  options.extraArgs = {"--session-idle", "1"};
  LocalService service(options);
  signedIn(service, "alice", "alice-password");
  signedIn(service, "bob", "bob password, with = and %");
  const auto database = service.dataDir() / "mailbox.sqlite3";
  ASSERT_EQ(sessionRows(database), 2);
  // Sessions count whole seconds: these two are over a second idle after two more.
  std::this_thread::sleep_for(2100ms);
  signedIn(service, "alice", "alice-password");
  EXPECT_EQ(sessionRows(database), 1);
}

// Sets an environment variable for the services a test starts, and removes it again.
class ScopedVariable {
 public:
  // Only the pointer is kept, so name must outlive the object, as a string literal does. On
  // destruction the variable is unset, whatever it held before.
  ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Accounts, ComeFromAPrivateFileAndFromTheEnvironment) {
  ScratchFolder scratch;
  // The file has a comment line, CRLF endings, a blank line and a password with colons, so a line
  // is split at its first colon only.
  const auto file = scratch.write("accounts", "# team accounts\r\ncarol:carol's pass: with colon\r\n\r\ndave:dave-password\n");
  ::chmod(file.c_str(), 0600);
  ScopedVariable variable("KESTRO_ACCOUNTS", "erin:erin password\nfrank:frank,password");
  LocalServiceOptions options;
  // Accounts are cleared, so every login below comes from the file or the environment, whose
  // entries are separated by newlines.
  options.accounts = {};
  options.extraArgs = {"--accounts-file", file.string()};
  LocalService service(options);
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"carol", "carol's pass: with colon"}, {"dave", "dave-password"}, {"erin", "erin password"},
           {"frank", "frank,password"}}) {
    WireClient client(service.endpoints());
    EXPECT_TRUE(client.login(user, password)) << user;
  }
}

// The same file is rewritten for each case. Group or other access to the file, a line with no
// colon, or a name with a blank must each make the start throw.
TEST(Accounts, AFileOthersMayReadOrABrokenLineStopsTheStart) {
  ScratchFolder scratch;
  const struct {
    const char* what;
    std::string content;
    unsigned mode;
  } cases[] = {
      {"readable by the group", "carol:pass\n", 0640},
      {"readable by everyone", "carol:pass\n", 0644},
      {"writable by the group", "carol:pass\n", 0620},
      {"a line without a password", "carol:pass\ndave\n", 0600},
      {"a user name with a blank", "carol smith:pass\n", 0600},
  };
  for (const auto& c : cases) {
    const auto file = scratch.write("accounts", c.content);
    ::chmod(file.c_str(), c.mode);
    LocalServiceOptions options;
    options.extraArgs = {"--accounts-file", file.string()};
    EXPECT_THROW(LocalService{options}, std::runtime_error) << c.what;
  }
}

}  // namespace
}  // namespace kestro::testing
